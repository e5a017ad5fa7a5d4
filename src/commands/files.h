// The large-file finder's commands: `find_large_files` lists the largest files
// of a drive or of a folder the person chooses, reporting "files://progress"
// for the tool "large" while it walks; `stop_file_search` asks a running
// search of a tool to stop.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "lib/ipc.h"
#include "lib/router.h"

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
inline constexpr std::string_view kNotATool = "That is not one of the file tools.";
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

ipc::Answer find_large_files(ipc::Invoke& call);
ipc::Answer stop_file_search(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::files
