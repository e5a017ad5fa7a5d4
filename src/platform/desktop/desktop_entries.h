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
#include <map>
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

// The Exec line written for a command line: each word quoted as the desktop
// entry rules want.
std::string exec_line_for(std::string_view command_line);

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
// ---- The computer's autostart entries, as the desktop reads them ----

// The keys of a desktop entry file's [Desktop Entry] group (a key given twice
// keeps its first value; localised keys such as Name[de] are kept as they are).
std::map<std::string, std::string, std::less<>> entry_keys(std::string_view text);

// The system's autostart folders, most important first: each folder of
// $XDG_CONFIG_DIRS (else /etc/xdg, read below CORVANTIS_HOST_ROOT when that is
// set) with "autostart" added.
std::vector<std::filesystem::path> system_autostart_folders();

// One autostart entry in force: the person's file, or a system file that no
// file of the person's of the same name hides.
struct AutostartEntry {
  std::string file_name;             // "tool.desktop"
  std::filesystem::path path;        // the person's file when there is one, else the system file
  std::filesystem::path system_path; // the system file of that name; empty when there is none
  bool person = false;               // a file of the person's is in force
  std::string name;                  // Name=, else the file name without ".desktop"
  std::string exec;                  // Exec= as written
  // Hidden=true, or X-GNOME-Autostart-enabled=false: the desktop starts
  // nothing for it.
  bool enabled = true;
  // A system entry switched off for the person: their file of the same name
  // says Hidden=true and only hides it.
  bool hides_system = false;
};

// The entries in force that this desktop starts ($XDG_CURRENT_DESKTOP against
// OnlyShowIn and NotShowIn), the person's first, then the system's, each in
// file-name order. Files that cannot be read, or hold no Exec line, are not
// entries; a folder that cannot be listed has none.
std::vector<AutostartEntry> autostart_entries();

// Switches an entry the desktop's way. A system entry: off writes the
// person's copy of it with Hidden=true, on removes that copy. The person's own
// entry: X-GNOME-Autostart-enabled is set in the file itself, and Hidden=true
// written too (every desktop reads it) where no system entry of that name
// would then count as hidden; switching on takes Hidden out. Every other line
// stays.
std::expected<void, std::string> switch_autostart(const AutostartEntry& entry, bool on);

// Whether the person's autostart entry `{name}.desktop` is there and switched
// on: removing the file turns it off.
bool autostart_on(std::string_view name);
// The system's autostart entry `{name}.desktop` in force for the person (not
// hidden by a file of theirs), when there is one.
std::optional<std::filesystem::path> system_autostart(std::string_view name);

// The program of an Exec line: its first word (after "env" and its
// assignments), unquoted, without field codes.
std::string exec_program(std::string_view exec);

// A program as the session starts it: a path is looked at as it stands, a
// bare name in the folders of $PATH (else /usr/local/bin:/usr/bin:/bin).
bool program_exists(std::string_view program);

std::expected<void, std::string> write_url_handler(std::string_view scheme, std::string_view product,
                                                   const std::filesystem::path& program);

}  // namespace app_lib::platform::desktop_entries
