// The lines of a tool's output or a record file, one at a time.
#pragma once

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

}  // namespace app_lib::platform
