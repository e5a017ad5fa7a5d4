#include "platform/system/folders.h"


#include "platform/system/paths.h"

namespace app_lib {

namespace fs = std::filesystem;

std::optional<fs::path> exe_folder() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

namespace paths {

std::expected<std::filesystem::path, std::string> program_data(std::string_view name) {
  const auto machine = platform::folders().data;
  if (machine.empty()) return std::unexpected(std::string("this computer has no machine data folder"));
  auto folder = machine / std::filesystem::path(std::string(name));
  if (auto made = platform::make_private_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

}  // namespace paths

namespace known_folders {

std::vector<std::filesystem::path> user_folders() {
  using platform::KnownFolder;
  std::vector<std::filesystem::path> out;
  for (KnownFolder which : {KnownFolder::Desktop, KnownFolder::Documents, KnownFolder::Downloads,
                            KnownFolder::Pictures, KnownFolder::Videos, KnownFolder::Music}) {
    if (auto path = platform::known_folder(which)) out.push_back(*path);
  }
  return out;
}

}  // namespace known_folders

}  // namespace app_lib
