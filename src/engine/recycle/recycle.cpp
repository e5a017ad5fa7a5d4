/*
 * Asks four questions in turn, from the kind of drive through the state of the bin and the user's
 * policy to the setting of that one volume, and returns a refusal text at the first that fails.
 * The move comes last, so a refused file is left untouched.
 */
#include "engine/recycle/recycle.h"

#include <fmt/format.h>

#include "platform/fs/file_care.h"
#include "platform/registry/registry.h"

namespace app_lib::recycle {

namespace care = platform::care;
namespace reg = platform::registry;

namespace {

// A key or value that is missing or cannot be read counts as not set.
bool dword_is_one(std::string_view key_path, std::string_view name) {
  auto key = reg::open_key(reg::Hive::CurrentUser, key_path, reg::Access::Read);
  if (!key) return false;
  auto value = key->read_dword(name);
  return value && *value == 1;
}

}  // namespace

std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
  if (care::drive_kind(folder) != care::DriveKind::fixed) return std::unexpected(std::string(kNoRecycleBin));
  if (!care::recycle_bin_ready(path)) return std::unexpected(std::string(kRecycleBinOff));
  if (dword_is_one(kPolicyKey, "NoRecycleFiles")) return std::unexpected(std::string(kRecycleBinOff));
  // NukeOnDelete is looked up per volume under its GUID; without a GUID this question is skipped.
  if (auto guid = care::volume_guid(folder);
      guid && dword_is_one(std::string(kVolumeKey) + *guid, "NukeOnDelete"))
    return std::unexpected(std::string(kRecycleBinOff));
  if (auto moved = care::move_to_trash(path); !moved) {
    return std::unexpected(
        fmt::format("Windows did not move it to the Recycle Bin (error {:#x}). It may be open in a program.",
                    moved.error().os_code.value_or(1)));
  }
  return {};
}

}  // namespace app_lib::recycle
