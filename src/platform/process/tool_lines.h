// The lines of a tool's output or a record file, one at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app_lib::platform {

// Calls `line` with each line of the text, its "\n" and one "\r" before it
// removed; a last line without "\n" counts too.
template <class F>
void each_line(std::string_view text, F&& line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view one = text.substr(0, end);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    line(one);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The text without the lines `drop` says yes to (each handed over as
// `each_line` hands it); the other lines are kept byte for byte. None when no
// line is dropped.
template <class F>
std::optional<std::string> without_lines(std::string_view text, F&& drop) {
  std::string out;
  bool dropped = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view whole = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    std::string_view one = whole.substr(0, end == std::string_view::npos ? whole.size() : whole.size() - 1);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    if (drop(one)) {
      dropped = true;
    } else {
      out.append(whole);
    }
    text.remove_prefix(whole.size());
  }
  if (!dropped) return std::nullopt;
  return out;
}

}  // namespace app_lib::platform
