// Junk files: the loose files and folders of the person's temporary folders and
// the log files of the local temporary folder. The scan lists what is old
// enough and not in use; the clean deletes only chosen entries that it finds
// again inside the temporary folders it works out by itself, never following a
// link and leaving a folder whole when anything in it is new, in use, a link
// or unreadable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/file_tools.h"
#include "base/records/shell_results.h"
#include "platform/fs/file_care.h"

namespace app_lib::optimizer {

using engine::files::CleanupResult;
using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kJunkProgressEvent = "junk://progress";
inline constexpr std::chrono::seconds kJunkAge{86400};
inline constexpr std::chrono::seconds kScanBudget{20};
inline constexpr std::chrono::seconds kCleanBudget{120};
inline constexpr std::chrono::milliseconds kJunkProgressGap{100};

// The person's temporary folders that the variables `names` give, in their
// order: each when set to valid text naming a folder of the person's own that
// no other account may write (a shared /tmp is never one), repeats left out;
// with none left, the person's own fall-back folder alone.
std::vector<std::string> usable_temp_roots(std::initializer_list<std::string_view> names);
// TEMP, then TMP unless it is the same text, as usable_temp_roots gives them.
std::vector<std::string> temp_roots();
// LOCALAPPDATA joined with "Temp", when it is set.
std::vector<std::string> local_temp_roots();

// Recent: last written, or else created, in the future or less than a day ago.
bool is_recent(const platform::care::Entry& entry, platform::fs::FileTime now);

// A log file: an extension of exactly "log" or "old" in any case.
bool is_log_name(std::string_view name);

struct FolderCheck {
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;
  bool recent = false;
  bool in_use = false;
  bool unreadable = false;
  bool out_of_time = false;
};

// Walks the folder with a stack, counting its files; flags what keeps it from
// being deleted whole.
FolderCheck examine_folder(const std::filesystem::path& folder, Deadline deadline);

// Whether any of TEMP, TMP and LOCALAPPDATA is set: then the junk lies in
// those folders alone; otherwise it is looked for in the places where the
// desktop keeps it (`platform::care::junk_places`).
bool temp_variables_set();

JunkScan scan_junk();
// The scan of the given desktop places: the entries each place offers (links,
// our own cache folders and, in a shared temporary folder, other accounts'
// entries left out), a file listed unless recent or in use, a folder listed
// whole unless anything in it is recent, in use, a link or unreadable. A trash
// entry is recent too while its deletion time is, and is never listed without
// a readable deletion time.
JunkScan scan_junk(const std::vector<platform::care::JunkPlace>& places);

// Sends the running totals of a clean (the "junk://progress" event).
using CleanProgress = std::function<void(const CleanupResult&)>;

// Fills this thread's progress slot, replacing a sink already there; the
// first tick may be sent `kJunkProgressGap` after `start`.
void progress_begin(CleanProgress sink, std::chrono::steady_clock::time_point start);
// Offers the totals to this thread's slot; sent at most once per gap.
void progress_tick(const CleanupResult& totals);

// Deletes what was chosen from a scan, as described above; the slot's sink
// gets the final totals once more at the end and the slot is emptied.
CleanupResult clean_junk(const std::vector<std::string>& paths, CleanProgress sink);
// The clean of chosen entries of the given desktop places: only an entry the
// same places offer again is deleted, by the scan's rules; a trash entry's
// info file goes with it.
CleanupResult clean_junk(const std::vector<std::string>& paths, CleanProgress sink,
                         const std::vector<platform::care::JunkPlace>& places);

// Deletes inside a folder (links skipped, recent files left) and counts.
void delete_folder_contents(const std::filesystem::path& folder, CleanupResult& totals);

// Deletes one file unless it is recent or in use, and counts it as cleaned or
// left; true when it is gone.
bool clean_one_file(const std::filesystem::path& path, const platform::care::Entry& entry,
                    platform::fs::FileTime now, CleanupResult& totals);

struct TempRootClean {
  std::size_t tried = 0;
  std::size_t removed = 0;
};

// Empties a temporary folder by the same rules, one level deep: a file goes
// unless it is recent or in use; a link goes as the link itself (never what it
// names) unless it is recent; a folder goes whole only when nothing in it is
// recent, in use, a link, special or unreadable and it is examined within the
// deadline, and is otherwise left whole. Sockets and other special entries are
// neither tried nor counted.
TempRootClean clean_temp_root(const std::filesystem::path& root, Deadline deadline);

}  // namespace app_lib::optimizer
