// Where the program lives (its own executable's folder), and the person's
// folders the duplicate finder starts with.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

// The folder of the running executable; nothing when its path cannot be read or
// has no parent.
std::optional<std::filesystem::path> exe_folder();

namespace engine::files {

struct DuplicateFolder {
  std::filesystem::path path;
  bool included = true;
};

// Desktop, Documents, Downloads, Pictures, Videos and Music, in that order; a
// folder the system cannot name is left out; each is marked included.
std::vector<DuplicateFolder> default_duplicate_folders();

}  // namespace engine::files

}  // namespace app_lib
