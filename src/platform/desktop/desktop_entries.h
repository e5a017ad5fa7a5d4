// The desktop's own entries for the app: the XDG autostart entry that starts
// the program when the person signs in, and the x-scheme-handler entry that
// makes the desktop start the program with a link of the app's URL scheme.
// They live in the XDG folders beside the program's per-person folders: the
// applications folder next to the app data folder and the autostart folder and
// mimeapps.list next to the configuration folder (so tests that point the
// program's folders at a temporary folder get temporary entries too).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::desktop_entries {

struct Places {
  std::filesystem::path applications;  // $XDG_DATA_HOME/applications
  std::filesystem::path autostart;     // $XDG_CONFIG_HOME/autostart
  std::filesystem::path mimeapps;      // $XDG_CONFIG_HOME/mimeapps.list
};
Places places();

// One argument of an Exec line, quoted as the desktop entry rules want (and
// "%" doubled), ready to be written into the entry's file.
std::string exec_argument(std::string_view arg);

// Splits a command line of the form "\"{program}\" arg arg" (or an unquoted
// program) into the program and its blank-separated arguments.
std::vector<std::string> split_command_line(std::string_view command_line);

// Writes "{name}.desktop" in the autostart folder with the command line as
// its Exec line.
std::expected<void, std::string> write_autostart(std::string_view name, std::string_view command_line);
// Removes it; a missing entry is no error.
std::expected<void, std::string> remove_autostart(std::string_view name);
// The Exec line of the entry, when there is one.
std::optional<std::string> autostart_exec(std::string_view name);

// Writes "{scheme}-url-handler.desktop" in the applications folder, whose Exec
// line starts the program with the link, and names it the default handler of
// "x-scheme-handler/{scheme}" in mimeapps.list (other lines are kept; a list
// that is there but cannot be read, or is over 1 MiB, is left as it is and the
// failure answered; a list that is a link is changed where the link points).
std::expected<void, std::string> write_url_handler(std::string_view scheme, std::string_view product,
                                                   const std::filesystem::path& program);

}  // namespace app_lib::platform::desktop_entries
