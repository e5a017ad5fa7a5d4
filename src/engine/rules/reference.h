// The reference rule matcher: the rules' meaning written as plainly as it can
// be, one rule after another and one pattern after another, each search a scan
// that compares the needle at every position. The engine matches with the
// multi-pattern matcher (compiled.h); this one is the yardstick that the
// differential test holds it to.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/records/rules.h"
#include "engine/rules/patterns.h"

namespace app_lib::engine::yara::reference {

// The first rule of `rules` that fires on `data` (a content named `name`), or
// nothing.
std::optional<RuleMatch> match_rules(std::span<const YaraRule> rules, std::string_view name,
                                     std::span<const std::uint8_t> data);

// The text a rule's patterns are searched in, made once per content and kept:
// the visible text of a web page for a rule that reads it, else the code text
// of a script, else the content itself; ASCII letters lower-cased.
class SearchedText {
 public:
  SearchedText(std::string_view extension, std::span<const std::uint8_t> data);
  // `decoded` tells whether the text was decoded from the content (then it is
  // searched in its UTF-8 form only).
  const std::string& for_rule(const YaraRule& rule, bool& decoded);

 private:
  std::string extension_;
  std::span<const std::uint8_t> data_;
  std::optional<std::string> content_;
  bool script_ = false;
  bool page_read_ = false;
  std::optional<std::string> visible_;
};

// Whether a rule's phrases stand close enough for its `within` (true for a
// rule without one), in the text the matchers search for a content with this
// extension. The multi-pattern matcher asks this of a rule with `within`
// once everything else of the rule holds.
bool phrases_stand_within(const YaraRule& rule, std::string_view extension,
                          std::span<const std::uint8_t> data);

}  // namespace app_lib::engine::yara::reference
