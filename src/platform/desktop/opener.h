// Showing files and folders in the person's file manager. The opener program is
// started directly, never through a shell, with the path as one argument.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::platform::opener {

// Starts the file manager on the folder that holds `file`, with the file picked
// out where the file manager can do that; does not wait for it. The system's
// error text when the opener cannot be started.
std::expected<void, std::string> show_file(const std::filesystem::path& file);

// Why a folder did not open.
struct FolderFailure {
  // The opener's own error number; none when it could not be started or did
  // not finish.
  std::optional<int> code;
};

// Opens the folder in the file manager and waits (a few seconds at most) for
// the opener to say whether it did. An opener still running after that wait
// has started the file manager and counts as done.
std::expected<void, FolderFailure> open_folder(const std::filesystem::path& folder);

// The opener program. By default the desktop's "xdg-open", found on the
// program search path; tests put a stand-in program here.
void set_program(std::optional<std::filesystem::path> program);
std::filesystem::path program();

}  // namespace app_lib::platform::opener
