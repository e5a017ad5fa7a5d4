#include "lib/folders.h"

#include <chrono>
#include <fstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/paths.h"

namespace app_lib {

namespace fs = std::filesystem;

std::optional<fs::path> exe_folder() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

void service_log_line(std::string_view text) {
  fs::path data = platform::folders().data;
  if (data.empty()) return;
  std::error_code ec;
  fs::create_directories(data, ec);
  std::ofstream out(data / "update-service.log", std::ios::app | std::ios::binary);
  if (!out) return;
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc = fmt::gmtime(std::chrono::system_clock::to_time_t(now));
  out << fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}+00:00 {}\n", utc, ms, text);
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
