// The service's own log, "update-service.log": the update service, the
// protection pipe and the protection host write one line per event,
// "{time} [{pid}] {message}" with the UTC time in whole seconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace app_lib::update_service {

inline constexpr std::string_view kLogFileName = "update-service.log";
// Past this size the log starts over.
inline constexpr std::uintmax_t kLogMostBytes = 1048576;

// Sets the folder of the log, once per process (later calls change nothing).
// Until it is set the log is kept in the machine data folder, where this
// host's service keeps its data.
void set_log_folder(const std::filesystem::path& folder);
// Forgets the folder set, so that the log is kept in the machine data folder
// again until the next set_log_folder: for a program that runs many runners in
// one process, as the test program does.
void forget_log_folder();

// Appends one line; a log over 1 MiB is emptied first. The file is made (and
// an older one narrowed to) 0600, its owner's alone. The message is written
// as the program's log writes text: line breaks and other control characters
// as "\n", "\r", "\t", "\xHH" or "\uHHHH" and bytes that are not UTF-8 as
// "\xHH", so one call is one line. Never fails (errors are dropped).
void log_line(std::string_view message);

}  // namespace app_lib::update_service
