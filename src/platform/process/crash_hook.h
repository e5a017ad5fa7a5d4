// The last word of a process that a fatal signal ends: a record prepared in
// advance is written to a file as the signal arrives, so the next start can
// report the crash. The handler does nothing but write(2) the prepared bytes
// (async-signal-safe), once per process, and then lets the signal end the
// process as it would have. Also the stack of the calling thread as text.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app_lib::platform::crash_hook {

// Opens `file` (created or emptied, mode 0600) and catches the fatal signals.
// `record_for` is called here, once per fatal signal's name ("SIGSEGV",
// "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"), for the bytes to write when that
// signal arrives. Installing again replaces the file and the records.
std::expected<void, IoError> install(const std::filesystem::path& file,
                                     const std::function<std::string(std::string_view signal)>& record_for);

// Puts back the handlers that were there before and closes the file.
void uninstall();

// From now on the handler writes nothing: the fault has been recorded in
// another way already.
void mute();

// The stack of the calling thread, one frame a line, in the platform's form.
std::string backtrace_text();

}  // namespace app_lib::platform::crash_hook
