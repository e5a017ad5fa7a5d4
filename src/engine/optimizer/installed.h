// The programs installed on the computer as the Uninstall keys of the
// computer and of the person describe them, without system components, child
// entries and updates, each listed once (the source read first wins), then
// the packages of this computer's package managers, sorted by name, with when
// the person last started a program file of the program: inside its folder
// (an Uninstall entry) or among the files it installed (a system package).
//
// When the person started what comes from the records of use: the UserAssist
// keys (which name programs by path, by shortcut or by application id, a
// known folder's id standing for its path), the desktop's record of the
// applications used (by desktop file id), and, where the system keeps no
// record, the program's own count of what the person had in front. The
// application ids are those of the menu's shortcuts, the desktop's
// application entries, each with the program its Exec line starts.
//
// The installed-programs page, the software check's fingerprint and the
// company's software report all read this one list.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/lists.h"
#include "platform/registry/registry.h"

namespace app_lib::optimizer {

// The Uninstall keys, in the order they are read.
inline constexpr std::array<std::pair<platform::registry::Hive, std::string_view>, 3> kUninstallRoots = {{
    {platform::registry::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {platform::registry::Hive::LocalMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {platform::registry::Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};
// Calls `each(name, key)` for each sub-key of the key at `path` that opens
// for reading, in the order the key lists them: a sub-key that does not open
// is passed over, and a key that does not open or list has none.
template <class Each>
void each_sub_key(platform::registry::Hive hive, std::string_view path, Each&& each) {
  auto root = platform::registry::open_key(hive, path, platform::registry::Access::Read);
  if (!root) return;
  auto subs = root->sub_keys();
  if (!subs) return;
  for (const std::string& sub : *subs) {
    auto key = root->open(sub, platform::registry::Access::Read);
    if (key) each(sub, *key);
  }
}
inline constexpr std::string_view kUserAssistKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist";

// When the person last started each program file: its path with ASCII
// letters lowered, to the latest time seen.
using LastUsedMap = std::unordered_map<std::string, DateTime>;

// `counted` is the program's own count of when the person last had each
// program in front (as the usage tables keep it), none when not counted.
std::vector<software::InstalledProgram> installed_programs(const LastUsedMap& counted = {});

// The latest time each program file was started, from the records of use,
// the system's and the counted ones.
LastUsedMap last_used_map(const LastUsedMap& counted = {});
// The latest time among the map's paths inside the folder.
std::optional<DateTime> last_used_under(std::string_view folder, const LastUsedMap& map);

// ---- Steps of the listing, pure text work ----

// "20240315" as "2024-03-15"; none for another form or a year before 1990.
std::optional<std::string> install_date(std::string_view text);
// The folder of the file an icon or command text names (up to its ".exe",
// else ".ico"); none when it names neither.
std::optional<std::string> folder_of_file(std::string_view text);
// The program's folder from InstallLocation, else DisplayIcon, else
// UninstallString; none for a drive root, a path without a drive, or the
// Windows folder and what lies in it.
std::optional<std::string> program_folder(const std::optional<std::string>& install_location,
                                          const std::optional<std::string>& display_icon,
                                          const std::optional<std::string>& uninstall_string,
                                          std::string_view windows_folder);
// The program file of a run record's name: a program path as it stands, a
// shortcut's target program, or the program of an application id; none for
// anything else.
std::optional<std::string> run_record_path(const std::string& name,
                                           const std::unordered_map<std::string, std::string>& by_app_id);
// The path of the known folder with this id (the hexadecimal digits between
// the braces, hyphens ignored); none for an id this computer has no folder of.
std::optional<std::string> known_folder_path(std::string_view id);
// A run record's name with a leading "{known folder id}" replaced by the
// folder's path; the name as it stands when the id names no folder.
std::string with_known_folder(std::string name);
// The program file an icon text names (up to its ".exe", the icon index
// left out) when it is a file of this computer.
std::optional<std::string> named_program_file(const std::optional<std::string>& text);
// A UserAssist value's name as stored (ROT13) made readable.
std::string rot13(std::string_view text);
// The last run time kept in a UserAssist value's data (a FILETIME at byte
// 60); none for shorter data, a zero time or one before 2000-01-02.
std::optional<DateTime> user_assist_time(const std::vector<std::uint8_t>& data);

}  // namespace app_lib::optimizer
