// The detection rule files of the rule engine: a JSON array of `YaraRule`
// objects per file. Only the records and the reading of one file's text are
// here; loading the folder and matching content belong to the rule engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::yara {

// A cap on how often a word may occur in the content for the rule to match.
struct AtMost {
  std::string value;
  std::uint64_t times = 0;
  bool operator==(const AtMost&) const = default;
};

// One text pattern, searched without regard to case.
struct StringPattern {
  std::string id;
  std::string value;
  bool ascii = true;  // search the UTF-8 bytes
  bool wide = false;  // also search the UTF-16LE form
  std::optional<std::string> group;
  bool word = false;      // the match must stand alone between non-alphanumerics
  bool telltale = false;  // at least one telltale pattern must be found
  bool operator==(const StringPattern&) const = default;
};

// One byte pattern given as hexadecimal digits (white space ignored).
struct HexPattern {
  std::string id;
  std::string value;
  bool operator==(const HexPattern&) const = default;
};

struct YaraRule {
  std::string name;
  std::string description;
  std::string severity;
  std::string threat_type;
  std::vector<StringPattern> strings;
  std::vector<HexPattern> hex_patterns;
  std::string condition = "any";               // "any", "all" or "all_groups"; other texts act as "any"
  std::uint64_t max_file_size = 0;             // 0: no limit
  std::vector<std::string> target_extensions;  // without the dot; empty: every file
  std::optional<AtMost> at_most;
  // With "all_groups" (and telltales): a phrase of every group, and a
  // telltale, must stand inside one stretch of this many characters of the
  // text; none: anywhere in it.
  std::optional<std::uint64_t> within;
  // A web page is judged by the text a reader sees (no markup, scripts or
  // styles); false: by its bytes, as every other content.
  bool visible_text = false;
  bool operator==(const YaraRule&) const = default;
};

// Rule files larger than this are refused unread.
inline constexpr std::size_t kMaxRuleFileBytes = 8u << 20;

// Reads the text of one rule file: all or nothing, one bad rule refuses the
// whole file. Nesting is bounded by the reader's depth limit.
inline codec::Result<std::vector<YaraRule>> read_rule_file(std::string_view text) {
  json::Limits limits;
  limits.max_bytes = kMaxRuleFileBytes;
  return codec::from_text<std::vector<YaraRule>>(text, limits);
}

}  // namespace app_lib::engine::yara

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::yara::AtMost> {
  using T = app_lib::engine::yara::AtMost;
  static constexpr std::string_view name = "AtMost";
  static constexpr auto fields = std::tuple{field("value", &T::value), field("times", &T::times)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::yara::StringPattern> {
  using T = app_lib::engine::yara::StringPattern;
  static constexpr std::string_view name = "StringPattern";
  // `group`, `word` and `telltale` are written only when set, as the built-in
  // rule file has them.
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("value", &T::value),
                                            field(
                                                "ascii", &T::ascii, kDefault, +[] { return true; }),
                                            field("wide", &T::wide, kDefault),
                                            field("group", &T::group, kOmitEmpty),
                                            field("word", &T::word, kOmitEmpty),
                                            field("telltale", &T::telltale, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::yara::HexPattern> {
  using T = app_lib::engine::yara::HexPattern;
  static constexpr std::string_view name = "HexPattern";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("value", &T::value)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::yara::YaraRule> {
  using T = app_lib::engine::yara::YaraRule;
  static constexpr std::string_view name = "YaraRule";
  static constexpr auto fields =
      std::tuple{field("name", &T::name),
                 field("description", &T::description),
                 field("severity", &T::severity),
                 field("threat_type", &T::threat_type),
                 field("strings", &T::strings, kDefault),
                 field("hex_patterns", &T::hex_patterns, kOmitEmpty),
                 field(
                     "condition", &T::condition, kDefault, +[] { return std::string("any"); }),
                 field("max_file_size", &T::max_file_size, kDefault),
                 field("target_extensions", &T::target_extensions, kDefault),
                 field("at_most", &T::at_most, kOmitEmpty),
                 field("within", &T::within, kOmitEmpty),
                 field("visible_text", &T::visible_text, kOmitEmpty)};
};
