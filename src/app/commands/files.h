// The file finders' commands: `find_large_files` lists the largest files of a
// drive or of a folder the person chooses and `find_duplicate_files` the
// files of equal content in the person's folders or a chosen one, both
// reporting "files://progress" while they walk; `stop_file_search` asks a
// running search to stop; `delete_found_files` sends chosen files of the last
// list to the Recycle Bin, always keeping one copy of a duplicate group.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc.h"
#include "app/router.h"
#include "base/records/file_tools.h"

namespace app_lib::commands::files {

inline constexpr std::string_view kSizeRefused = "That is not one of the sizes offered.";
inline constexpr std::string_view kAlreadyRunning =
    "This search is already running: wait for it, or stop it.";
inline constexpr std::string_view kNotADrive = "That is not one of this computer's drives.";
inline constexpr std::string_view kNotLocal = "That is not a folder on this computer.";
inline constexpr std::string_view kNotOwnDrive = "Only a folder on this computer's own drives is looked in.";
inline constexpr std::string_view kProtectedRefused =
    "Nothing in Windows, Program Files or Corvantis's own folders is deleted from here, so they are not "
    "looked "
    "in.";
inline constexpr std::string_view kNotATool = "That is not one of Performance's file tools.";
inline constexpr std::string_view kNotListedIds = "Those are not files on this list.";
inline constexpr std::string_view kNoLongerListed = "It is no longer on the list. Look again first.";
inline constexpr std::string_view kEveryCopyChosen = "Every copy was chosen: one is always kept.";
inline constexpr std::string_view kKeptCopyChanged =
    "The copy kept is no longer as it was listed, so the others were kept too. Look again first.";
inline constexpr std::string_view kNoUserFolders =
    "Windows did not say where your folders are: choose a folder instead.";
inline constexpr std::string_view kDuplicatePickerTitle = "Choose a folder to look in for duplicate files";
inline constexpr std::uint64_t kDuplicateMinBytes = 102400;
inline constexpr std::string_view kLargePickerTitle = "Choose a folder to look in for large files";
inline constexpr std::size_t kLargeListSize = 200;

// One file tool's flags: running is taken with a compare-and-swap so that a
// tool runs once at a time; stop is cleared when a search starts and read by
// its walk.
struct ToolFlags {
  std::atomic<bool> running = false;
  std::atomic<bool> stop = false;
};

// The flags of "large" and "duplicates"; null for any other word (exact case).
ToolFlags* tool_flags(std::string_view tool);

// Whether `mb` is one of the minimum sizes the page offers (50, 100, 500,
// 1024, 5120).
bool is_offered_size(std::uint64_t mb);

// The copy-keeping check of one duplicate group: the chosen files of the group
// (in its order) when one copy that is not chosen is still a plain file of its
// listed size and time; a refusal when every copy was chosen or none kept is
// as listed. Nothing chosen: no files.
std::expected<std::vector<engine::files::FoundFile>, std::string> keep_one_copy(
    const engine::files::DuplicateGroup& group, const std::vector<std::string>& ids);

// Whether each id is 16 hexadecimal digits and there are 1 to 1000 of them.
bool ids_look_listed(const std::vector<std::string>& ids);

// "1 large file" / "3 duplicate copies" and the freed size, as the activity
// line reads: "{} ({}) went to the {trash}", the trash by this computer's name.
std::string deleted_line(std::string_view tool, std::size_t count, std::uint64_t freed_bytes);

// Replaces a tool's shown list (the last answer).
void show_large(std::vector<engine::files::FoundFile> files);
void show_duplicates(std::vector<engine::files::DuplicateGroup> groups);

ipc::Answer find_large_files(ipc::Invoke& call);
ipc::Answer find_duplicate_files(ipc::Invoke& call);
ipc::Answer stop_file_search(ipc::Invoke& call);
ipc::Answer delete_found_files(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::files
