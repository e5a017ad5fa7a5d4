// Errors of the JSON reader and of the record readers built on it. The texts are
// the system's own: "missing field `x`", "invalid type: null, expected a string"
// and the rest, with " at line L column C" when the error was found in text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/shared.h"

namespace app_lib::json {

// The parsed JSON value. Its objects keep their keys in ascending byte order.
using Value = nlohmann::json;

struct Error {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the error has no place in a text
  std::size_t column = 0;  // 1-based byte column within the line

  bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when it has a place.
  std::string display() const;
  bool operator==(const Error&) const = default;
};

// Outside text as an error quotes it inside double quotes: cut to
// `text::kQuotedChars` characters ("…" after a cut), with backslash escapes for
// quotes, backslashes and control characters.
std::string quoted(std::string_view text);

// What a reader found where it expected something else, as error texts name it.
namespace found {
std::string null();
std::string boolean(bool v);
std::string unsigned_integer(std::uint64_t v);
std::string signed_integer(std::int64_t v);
std::string floating(double v);
std::string string(std::string_view v);
inline std::string sequence() {
  return "sequence";
}
inline std::string map() {
  return "map";
}
inline std::string bytes() {
  return "byte array";
}
inline std::string unit() {
  return "unit value";
}
// Describes a parsed value by its kind.
std::string of(const Value& v);
}  // namespace found

Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_type(std::string_view what_found, std::string_view expected);
Error invalid_value(std::string_view what_found, std::string_view expected);
Error invalid_length(std::size_t count, std::string_view expected);
Error unknown_variant(std::string_view word, std::span<const std::string_view> accepted);
Error custom(std::string message);

}  // namespace app_lib::json
