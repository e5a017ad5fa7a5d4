// Panics of the desktop app become problems: an exception that nobody caught
// (the terminate handler) is recorded at once with its description, a
// backtrace and the thread's name; a fatal signal leaves a record prepared in
// advance in "error-reports.crash", which the next start takes in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::error_report {

inline constexpr std::string_view kCrashFileName = "error-reports.crash";

struct PanicInfo {
  // The panic's description: what ended the program ("uncaught exception:
  // {what}", "terminate called without an active exception").
  std::string description;
};

// The body of the panic hook: a problem "panic" with the description as its
// message, the current backtrace as its detail and context `thread` (the
// thread's name, or "unnamed"). Recorded only when the store lock is free and
// not broken; otherwise dropped, so a panic inside the store never waits on
// itself. True when it was recorded.
bool record_panic(const PanicInfo& panic);

// The description of the exception that is ending the program now.
std::string terminate_description();

// Takes in the record that a fatal signal left in the data folder's
// "error-reports.crash" (its time is the file's modification time) and empties
// the file.
void take_crash_record(const std::filesystem::path& data_folder);

// Installs the panic hook once per process: takes in an earlier crash record,
// catches the fatal signals with a record prepared for each, and sets a
// terminate handler that records the panic (then the fatal signals write
// nothing more) and then runs the handler that was in place before.
void install_crash_hook(const std::filesystem::path& data_folder);

}  // namespace app_lib::error_report
