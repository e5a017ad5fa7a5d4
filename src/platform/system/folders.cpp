#include "platform/system/folders.h"

#include <fmt/format.h>

#include "platform/system/paths.h"
#include "platform/service/service_log.h"

namespace app_lib {

namespace fs = std::filesystem;

std::optional<fs::path> exe_folder() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

void service_log_line(std::string_view text) {
  update_service::log_line(text);
}

namespace paths {

std::expected<fs::path, std::string> program_data(std::string_view name) {
  fs::path data = platform::folders().data;
  if (data.empty()) return std::unexpected(std::string("Windows did not say where ProgramData is"));
  fs::path folder = data / fs::path(std::string(name));
  auto made = platform::make_private_folder(folder, [](const fs::path& from, const fs::path& to) {
    service_log_line(fmt::format("{} was not made by this service; moved to {}", from.string(), to.string()));
  });
  if (!made) return std::unexpected(made.error());
  return folder;
}

}  // namespace paths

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
