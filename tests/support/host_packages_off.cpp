// Every test starts with the host's package sources off, so that what a test
// lists is its own fixture's alone; the readers' tests point the sources at
// fixtures themselves.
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

[[maybe_unused]] const bool kHostPackagesOff = (turn_host_packages_off(), turn_host_settings_off());

}  // namespace
}  // namespace app_lib::test_support
