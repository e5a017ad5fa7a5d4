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

// While one lives the machine folders are in `root` and the host's package
// sources are off; at its end both are as they were, so the tests after it
// in the same process find neither.
class InTempRoot {
 public:
  explicit InTempRoot(const std::filesystem::path& root) : saved_folders_(platform::folders()) {
    auto folders = saved_folders_;
    folders.data = root / "data";
    folders.runtime = root / "run-person";
    folders.service_runtime = root / "run";
    folders.root = root / "data" / "platform";
    folders.tools = root / "tools";
    platform::set_folders(folders);
    saved_sources_ = turn_host_packages_off();
  }
  ~InTempRoot() {
    platform::set_host_sources(saved_sources_);
    platform::set_folders(saved_folders_);
  }
  InTempRoot(const InTempRoot&) = delete;
  InTempRoot& operator=(const InTempRoot&) = delete;

 private:
  platform::Folders saved_folders_;
  platform::HostSources saved_sources_;
};

}  // namespace app_lib::test_support
