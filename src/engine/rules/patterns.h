// What both rule matchers share: the answer when a rule fires, and the small
// text rules that turn a rule's patterns and a content's name into what is
// searched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::engine::yara {

// The rule that fired on a content.
struct RuleMatch {
  std::string name;
  std::string description;
  std::string severity;
  std::string threat_type;
  // The ids of the patterns found: string patterns first, then hex patterns,
  // each in the rule's order.
  std::vector<std::string> matched;
  bool operator==(const RuleMatch&) const = default;
};

// The condition of a rule that names none.
inline std::string default_condition() {
  return "any";
}

// The most bytes the callers hand to a matcher: the first 5 MiB of a content.
inline constexpr std::size_t kMaxMatchBytes = 5u << 20;

// The part of the name's last component after its last dot, when the part
// before that dot is not empty; empty otherwise. Not lower-cased.
std::string_view extension_of_name(std::string_view name);

// The extension as the matchers compare it: lower-cased, and empty when the
// name has none or it is not valid UTF-8.
std::string match_extension(std::string_view name);

// The text without any Unicode White_Space character.
std::string strip_whitespace(std::string_view text);

// The bytes a hex pattern stands for, or nothing when the pattern is unusable
// (an odd number of digits, or a character that is not a hex digit).
std::optional<std::vector<std::uint8_t>> hex_pattern_bytes(std::string_view value);

// A pattern's text as it is searched: full Unicode lower-casing, as UTF-8.
std::string needle_of(std::string_view value);

// Each UTF-16 code unit of the UTF-8 text as two bytes, low byte first.
std::string utf16le_of(std::string_view utf8);

// ASCII letters and digits.
inline bool is_word_byte(std::uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

inline std::uint8_t ascii_lower_byte(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') ? b + 32 : b;
}

// Whether the extension guard admits the (already lower-cased) extension.
bool extension_admitted(std::span<const std::string> targets, std::string_view extension);

}  // namespace app_lib::engine::yara
