// The desktop's application entries: the shortcuts of this computer's
// application menu (the Start menu's Programs folders of the system and of
// the person), each with its desktop file id, its name and the program its
// Exec line starts; and the desktop's own record of which applications the
// person used lately (the shell's application state), by desktop file id.
//
// The menu's folders are the "applications" folders of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share, read below CORVANTIS_HOST_ROOT when that is
// set) and the person's, beside the program's per-person data folder
// ($XDG_DATA_HOME/applications). The record is the shell's
// "gnome-shell/application_state" file beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::platform::application_entries {

struct Entry {
  // The desktop file id: the file's path below its applications folder with
  // "/" turned into "-" ("kde-konsole.desktop").
  std::string id;
  std::string name;  // Name=; empty when the entry has none
  std::string exec;  // Exec= as written
  // The program the Exec line starts, as the session finds it (a bare name in
  // the folders of $PATH), with its links followed; empty when it is not there.
  std::string program;
};

// A program as the session starts it (a bare name in the folders of $PATH,
// else /usr/local/bin:/usr/bin:/bin), its links followed; empty when it is
// not there.
std::string program_path(std::string_view program);

// The menu's folders, the system's first (least important first) and the
// person's last, so that a later entry of an id stands for it.
std::vector<std::filesystem::path> folders();

// The application entries in the folder and its subfolders down to 4 levels
// below it, in the order of their paths. Files that cannot be read, are larger
// than 1 MiB, or are no application, are left out; a folder that cannot be
// listed has none.
std::vector<Entry> entries_below(const std::filesystem::path& folder);

// The desktop's record of use: (desktop file id, last seen in Unix seconds)
// of each application the shell's state file lists with a time; none when
// there is no such file.
std::vector<std::pair<std::string, std::int64_t>> shell_app_use();

// Reads the shell's state file: each <application id="..." last-seen="N"/>
// element with a number of seconds above 0.
std::vector<std::pair<std::string, std::int64_t>> read_app_state(std::string_view text);

}  // namespace app_lib::platform::application_entries
