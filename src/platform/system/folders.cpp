#include "platform/system/folders.h"


#include "platform/system/paths.h"

namespace app_lib {

namespace fs = std::filesystem;

std::optional<fs::path> exe_folder() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

namespace engine::files {

std::vector<DuplicateFolder> default_duplicate_folders() {
  using platform::KnownFolder;
  std::vector<DuplicateFolder> out;
  for (KnownFolder which : {KnownFolder::Desktop, KnownFolder::Documents, KnownFolder::Downloads,
                            KnownFolder::Pictures, KnownFolder::Videos, KnownFolder::Music}) {
    if (auto path = platform::known_folder(which)) out.push_back({*path, true});
  }
  return out;
}

}  // namespace engine::files

}  // namespace app_lib
