// The computer's drives with their space, and for one root how full its drive
// is and which of its top-level folders hold the most in files of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.h"
#include "records/shell_results.h"

namespace app_lib::optimizer {

inline constexpr std::size_t kTopFolders = 15;

std::optional<platform::system_info::DiskSpace> disk_space(const std::filesystem::path& path);

// The folder a root text stands for here: "X:\rest" on drive X's folder, any
// other text as a path of this host.
std::filesystem::path host_folder(std::string_view root);

// One record per drive, in the drive list's order, without top folders.
std::vector<DiskUsage> disk_drives();

// The record for `root`: its drive's space and its 15 fullest top folders.
DiskUsage analyze_disk_usage(std::string_view root);

// The Windows drive's root: SystemDrive when it is two bytes ending in ":",
// else "C:", followed by "\".
std::string system_drive();

}  // namespace app_lib::optimizer
