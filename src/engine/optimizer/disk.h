// The computer's drives with their space, and for one root how full its drive
// is and which of its top-level folders hold the most in files of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/codec_float.h"
#include "base/records/record.h"
#include "base/records/shell_results.h"
#include "platform/devices/system_info.h"

namespace app_lib::optimizer {

inline constexpr std::size_t kTopFolders = 15;

std::optional<platform::system_info::DiskSpace> disk_space(const std::filesystem::path& path);

// The folder a root text stands for here: "X:\rest" on drive X's folder, any
// other text as a path of this host.
std::filesystem::path host_folder(std::string_view root);

// One drive of `get_disk_drives`: its mount point as the system names it
// ("C:\\") and its space; used is total minus free, never below 0, and the
// percentage 0 for a drive of no size.
struct DriveUsage {
  std::string drive;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  double usage_percent = 0;
  bool operator==(const DriveUsage&) const = default;
};

// One record per drive, in the drive list's order.
std::vector<DriveUsage> disk_drives();

// The record for `root`: its drive's space and its 15 fullest top folders.
DiskUsage analyze_disk_usage(std::string_view root);

}  // namespace app_lib::optimizer

template <>
struct app_lib::codec::RecordInfo<app_lib::optimizer::DriveUsage> {
  using T = app_lib::optimizer::DriveUsage;
  static constexpr std::string_view name = "DriveUsage";
  static constexpr auto fields = std::tuple{field("drive", &T::drive), field("total_bytes", &T::total_bytes),
                                            field("used_bytes", &T::used_bytes),
                                            field("free_bytes", &T::free_bytes),
                                            field("usage_percent", &T::usage_percent)};
};
