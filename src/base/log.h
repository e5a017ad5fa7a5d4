// Log writers named after the module paths of their writers
// ("app_lib::startup", "app_lib::engine::scanner"), so every line carries its
// target. All of them write to the sinks of the default logger, and every line
// is one line: control characters in the logged text are escaped.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace app_lib::log {

std::shared_ptr<spdlog::logger> logger(std::string_view target);

// The text with every character that could end or change a log line written
// out: line feed, carriage return and tab as \n, \r and \t, the other C0
// controls, DEL and bytes that are not UTF-8 as \xHH, the C1 controls and the
// line and paragraph separators as \uHHHH. Backslashes stay as they are, so
// Windows paths read as they are written.
std::string escape_controls(std::string_view text);
// The same, appended to `out`: runs that need nothing written out go in whole.
void append_escaped_controls(std::string& out, std::string_view text);

// The formatter of every sink of the program: spdlog's default line with the
// message escaped as escape_controls does.
std::unique_ptr<spdlog::formatter> line_formatter();

// Puts the line formatter on the sinks of every logger there is, and flushes
// the log every second and at once for warnings and errors.
void install();

// Writes out what every logger holds.
void flush();

// While one lives, the lines this thread logs are held by the sinks that can
// hold them (the service's log file) and handed to the system together, in
// one write, once the outermost one ends; other sinks write each line at
// once. For a thread that logs a burst of lines, which would otherwise cost a
// file check and a write each.
class GatheredLines {
 public:
  GatheredLines();
  ~GatheredLines();
  GatheredLines(const GatheredLines&) = delete;
  GatheredLines& operator=(const GatheredLines&) = delete;
};
// Whether the lines this thread logs are being gathered now.
bool gathering_lines();

}  // namespace app_lib::log
