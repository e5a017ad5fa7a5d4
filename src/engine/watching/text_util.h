// Small text helpers the watching checks share: ASCII case-blind comparisons
// and trimming, on top of the program's own text functions.
#pragma once

#include <string>
#include <string_view>

#include "base/shared.h"

namespace app_lib::engine::watching::text_util {

inline std::string ascii_lower(std::string_view text) {
  return app_lib::text::ascii_lower(text);
}
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return app_lib::text::equal_ignoring_ascii_case(a, b);
}
inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}
inline bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return ascii_lower(text).find(ascii_lower(part)) != std::string::npos;
}
inline std::string trim(std::string_view text) {
  return std::string(app_lib::text::trim_ascii(text));
}

}  // namespace app_lib::engine::watching::text_util

namespace app_lib::engine::watching {

// The program a command's path names: the last component of a Windows or host
// path (after the last "\" or "/"), the whole text when it has none. The
// checks name the program an entry points at with it, and file names of
// paths the same way.
inline std::string program_of_command(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos || cut + 1 == path.size()) return std::string(path);
  return std::string(path.substr(cut + 1));
}

}  // namespace app_lib::engine::watching
