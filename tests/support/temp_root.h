// Points this process's machine folders (data, platform root, tools, the
// service's and the person's runtime folders) into a temporary root, as the
// service's tests run it.
#pragma once

#include <filesystem>

#include "platform/paths.h"

namespace app_lib::test_support {

inline void use_temp_root(const std::filesystem::path& root) {
  auto folders = platform::folders();
  folders.data = root / "data";
  folders.runtime = root / "run-person";
  folders.service_runtime = root / "run";
  folders.root = root / "data" / "platform";
  folders.tools = root / "tools";
  platform::set_folders(folders);
}

}  // namespace app_lib::test_support
