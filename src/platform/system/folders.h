// Where the program lives: its own executable's folder, its private folders in
// the machine data folder, and the person's folders the duplicate finder starts
// with.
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

// Appends one line to the service's log (update_service::log_line). Never
// fails toward the caller.
void service_log_line(std::string_view text);

namespace paths {

// The machine data folder joined with `name`, made the service's private folder
// (owner only; anything else found there is moved aside and logged). The private
// folder's error text is returned unchanged; with no data folder set:
// "Windows did not say where ProgramData is".
std::expected<std::filesystem::path, std::string> program_data(std::string_view name);

}  // namespace paths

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
