// The account that owns a folder, looked at without following a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace app_lib::platform {

// The owner's account id of a real folder at `path` (a link, a junction or a
// file is none, and so is a path that cannot be looked at).
std::optional<std::uint32_t> real_folder_owner(const std::filesystem::path& path);

}  // namespace app_lib::platform
