// The producers of problems that belong to the problem reports themselves:
// log records of the program's own modules, and slow answers of the
// protection service. (Panics are in error_report/crash.h.)
//
// The kinds recorded across the program, for one vocabulary of reports:
//   "log"                   error   an error log record of the program's own modules     context `where`
//   "panic"                 error   a panic, or an error log record of "app_lib::panic"  `thread` / `where`
//   "reference"             warning a warning log record that starts with a reference code  `where`
//   "service_slow"          warning a protection-pipe request took 5 s or more           `request`, `seconds`
//   "service_no_answer"     error   a request to the protection service failed           `request`
//   "service_timeout"       error   a protection-pipe request passed 30 s and was refused
//   "service_slow_part"     warning one part of a status answer took 2 s or more          `part`, `seconds`
//   "update_waiting"        warning a downloaded update has waited 3 hours
//   "update_not_installed"  error   an update was not installed
//   "update_failed"         error   an update failed
//   "update_not_fetched"    warning the update service could not fetch an update
//   "screen", "script", "promise", "scan_answer_back", "scan_not_answering": the front end's own
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/problem.h"

namespace spdlog::sinks {
class sink;
}

namespace app_lib::error_report {

enum class LogLevel { Error, Warning, Other };

// What a problem is made of from a log record.
struct LogRecord {
  std::string_view target;  // "app_lib::engine::scanner"
  LogLevel level = LogLevel::Other;
  std::string_view text;  // the formatted message
};

// The problem a log record makes, if any: only records of targets that begin
// with "app_lib", at error or warning level. The text loses a leading line
// prefix of four bracketed groups (as a written log line has). Error records
// become kind "panic" for the target "app_lib::panic" and "log" otherwise,
// except texts that begin with "RANSOMWARE ALERT"; warning records become kind
// "reference" only when they begin with a reference code.
void problem_from_log(const LogRecord& record);

// "CV-" and six characters 0-9 or A-F at the start of the text, followed by a
// blank: the nine-character code.
std::optional<std::string> reference_code(std::string_view text);

// The text without a leading "[...][...][...][...]" line prefix (and one blank
// after it) when it begins with "[" and ten digits or "-" and is longer than
// 13 bytes; otherwise the text unchanged.
std::string_view without_line_prefix(std::string_view text);

// Builds and records the problem of one log record: the message is the text
// after its reference code (if any, which goes into `reference`), context
// `where` the target without its leading "app_lib::".
void record_log_problem(ProblemLevel level, std::string_view kind, std::string_view text,
                        std::string_view target);

// A log sink that hands every record to `problem_from_log`.
std::shared_ptr<spdlog::sinks::sink> problem_log_sink();

// Adds that sink to the default logger and every registered logger that lacks
// it, so the log records of every module feed the problem store. The default
// logger is replaced by one with the same sinks, level and flush level plus
// this sink.
void install_log_source();

// The protection pipe's server, after handling one request: a problem
// "service_slow" when it took 5 seconds or more, except for the requests that
// are slow by nature.
void report_slow_request(std::string_view request, std::uint64_t seconds);

// The protection service, for each timed part of a status answer: a problem
// "service_slow_part" when it took 2 seconds or more.
void report_slow_part(std::string_view part, std::uint64_t seconds);

}  // namespace app_lib::error_report
