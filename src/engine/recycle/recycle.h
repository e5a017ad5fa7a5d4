// Moving one file to the Recycle Bin so that the person can take it back. The
// cases in which the file would be deleted outright instead are refused first,
// each with a sentence that points to quarantine.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::recycle {

inline constexpr std::string_view kNoRecycleBin =
    "This drive has no Recycle Bin, so the file is not deleted from here. Quarantine it instead.";
inline constexpr std::string_view kRecycleBinOff =
    "The Recycle Bin is off for this drive, so the file is not deleted from here. Quarantine it instead.";
inline constexpr std::string_view kPolicyKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
inline constexpr std::string_view kVolumeKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\";

std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& path);

}  // namespace app_lib::recycle
