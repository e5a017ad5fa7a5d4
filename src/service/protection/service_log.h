// The protection service's own log file, protection.log in the service's data
// folder. The service has no window and no console, so every log record of
// the program's own modules (targets "app_lib::...") at Info level or above
// is written there, one line per record, each line handed to the system at
// once so that the file holds everything up to a crash (a thread that
// gathers its lines hands them over together when it stops gathering). Above 4 MiB the file
// is started over. Records of the libraries the program uses are never
// written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace spdlog::sinks {
class sink;
}

namespace app_lib::protection_service::service_log {

inline constexpr std::string_view kFileName = "protection.log";
// A file larger than this is emptied before the next line.
inline constexpr std::uintmax_t kMostBytes = 4194304;
inline constexpr std::string_view kPanicTarget = "app_lib::panic";

// Whether a record of this target and level is written: the target begins
// with "app_lib" and the level is Info or above.
bool enabled(std::string_view target, spdlog::level::level_enum level);

// The level word of a line: ERROR, WARN, INFO, DEBUG or TRACE.
std::string_view level_word(spdlog::level::level_enum level);

// A local time in RFC 3339 form with whole seconds and its offset
// ("2025-03-04T10:20:30+05:30"), or "Z" when the offset is zero.
std::string local_time_text(std::chrono::system_clock::time_point at);

// One line: "{time} {LEVEL} {target}: {message}" and a line feed. Line breaks
// and other control characters in the message are written out, so one record
// is always one line.
std::string line(std::string_view time, spdlog::level::level_enum level, std::string_view target,
                 std::string_view message);
// The same line appended to `out`.
void add_line(std::string& out, std::string_view time, spdlog::level::level_enum level,
              std::string_view target, std::string_view message);

// The sink that writes protection.log in this folder: every record it is
// given that `enabled` lets through is handed to the problem store's hook for
// log records and written as one line, under one lock for all threads.
std::shared_ptr<spdlog::sinks::sink> make_sink(const std::filesystem::path& data_folder);

// Installs the log for the rest of the process: the default logger becomes one
// over this sink alone, at Info level. Only the first call installs a log; a
// later one leaves the log in place. Every call installs the panic hook.
void start(const std::filesystem::path& data_folder);

// Whether `start` installed the log in this process.
bool installed();

// Undoes what `start` did to the log: the default logger it replaced is put
// back, and the next `start` installs the log again (the panic hook stays).
// For a program that starts many services in one process, as the test program
// does.
void uninstall();

// The panic hook's record: one Error record of the target "app_lib::panic"
// with the panic's description, through the installed log.
void panic(std::string_view description);

}  // namespace app_lib::protection_service::service_log
