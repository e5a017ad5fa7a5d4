// Points this process's machine folders (data, platform root, tools, the
// service's and the person's runtime folders) into a temporary root, as the
// service's tests run it. The host's package sources are turned off, so that
// only the root's own records are listed.
#pragma once

#include <filesystem>

#include "platform/devices/host_sources.h"
#include "platform/system/paths.h"

namespace app_lib::test_support {

// Turns the host's package sources off for this process and gives what they
// were.
inline platform::HostSources turn_host_packages_off() {
  const auto saved = platform::host_sources();
  auto sources = saved;
  sources.dpkg.clear();
  sources.flatpak = false;
  sources.apt = false;
  sources.apt_cache.clear();
  platform::set_host_sources(sources);
  return saved;
}

inline void use_temp_root(const std::filesystem::path& root) {
  auto folders = platform::folders();
  folders.data = root / "data";
  folders.runtime = root / "run-person";
  folders.service_runtime = root / "run";
  folders.root = root / "data" / "platform";
  folders.tools = root / "tools";
  platform::set_folders(folders);
  (void)turn_host_packages_off();
}

}  // namespace app_lib::test_support
