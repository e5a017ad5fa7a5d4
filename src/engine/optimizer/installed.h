// The programs installed on the computer as the Uninstall keys of the
// computer and of the person describe them, without system components, child
// entries and updates, sorted by name.
#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "records/lists.h"

namespace app_lib::optimizer {

// The Uninstall keys, in the order they are read.
inline constexpr std::array<std::pair<platform::registry::Hive, std::string_view>, 3> kUninstallRoots = {{
    {platform::registry::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {platform::registry::Hive::LocalMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {platform::registry::Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

std::vector<software::InstalledProgram> installed_programs();

}  // namespace app_lib::optimizer
