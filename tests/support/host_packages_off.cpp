// Every test starts with the host's package sources off, so that what a test
// lists is its own fixture's alone; the readers' tests point the sources at
// fixtures themselves.
#include <cstdlib>

#include "support/temp_root.h"

namespace app_lib::test_support {
namespace {

// Nor are the system's own settings files read (its proxies, browser
// policies and added roots): the tests of their readers name the folder.
bool turn_host_settings_off() {
  auto sources = platform::host_sources();
  sources.system_files.clear();
  platform::set_host_sources(sources);
  return true;
}

// Nor the system's autostart entries (/etc/xdg/autostart, where an entry of a
// removed program would be a leftover of every watching test): the folders
// named instead hold nothing; the tests of the reader name their own, or none
// to read this computer's.
bool turn_host_autostart_off() {
  ::setenv("XDG_CONFIG_DIRS", "/nonexistent/corvantis-tests/xdg", 1);
  return true;
}

// Nor the system's application entries (which name the programs of the
// menu): the tests of their readers name their own folders.
bool turn_host_applications_off() {
  ::setenv("XDG_DATA_DIRS", "/nonexistent/corvantis-tests/share", 1);
  return true;
}

[[maybe_unused]] const bool kHostPackagesOff = (turn_host_packages_off(), turn_host_settings_off(),
                                                turn_host_autostart_off(), turn_host_applications_off());

}  // namespace
}  // namespace app_lib::test_support
