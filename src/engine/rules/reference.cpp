/*
 * Tries rules in order on a content by direct searching and answers with the first that fires.
 * match_rules checks size and extension before any text is made; SearchedText then makes the
 * lower-cased text a rule is searched in and keeps it for later rules. String patterns are looked
 * for in that text, hex patterns in the raw bytes. What was found must then meet the rule's
 * condition, telltales, count limit and, last, the window its phrases must share.
 */
#include "engine/rules/reference.h"

#include <algorithm>
#include <set>
#include <string>

#include "engine/script_text/html_text.h"
#include "engine/script_text/script_text.h"

namespace app_lib::engine::yara::reference {
namespace {

using Bytes = std::string_view;

bool occurs_at(Bytes hay, std::size_t p, Bytes needle) {
  return p + needle.size() <= hay.size() && hay.compare(p, needle.size(), needle) == 0;
}

// Calls `place` with the start of every place where the needle stands in the
// text (`wide`: in its UTF-16LE form, the needle given in that form), until
// `place` answers false.
template <class Place>
void each_place(Bytes hay, Bytes needle, bool word, bool wide, Place place) {
  // An empty needle stands once, at 0, even in an empty text, but never as a word.
  if (needle.empty()) {
    if (!word) place(std::size_t{0});
    return;
  }
  if (needle.size() > hay.size()) return;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(hay[i]); };
  const std::size_t m = needle.size();
  // Steps by one byte, so overlapping places count too: "aa" stands in "aaa" at 0 and at 1.
  for (std::size_t p = 0; p + m <= hay.size(); ++p) {
    if (!occurs_at(hay, p, needle)) continue;
    bool stands = true;
    if (word && !wide) {
      // The ends of the text bound a word, and so does any byte but an ASCII letter or digit:
      // "eval" stands in "_eval(" but not in "medieval".
      stands = (p == 0 || !is_word_byte(at(p - 1))) && (p + m == hay.size() || !is_word_byte(at(p + m)));
    } else if (word) {
      // A neighbour here is a two-byte unit: it spoils the word only when its low byte is a letter
      // or digit and its high byte is 0. Fewer than two bytes left on a side count as the end.
      stands = (p < 2 || !(is_word_byte(at(p - 2)) && at(p - 1) == 0)) &&
               (p + m + 2 > hay.size() || !(is_word_byte(at(p + m)) && at(p + m + 1) == 0));
    }
    if (stands && !place(p)) return;
  }
}

bool plain_search(Bytes hay, Bytes needle, bool word) {
  bool found = false;
  // The assignment yields true, so the callback answers false and the search ends at the first
  // place.
  each_place(hay, needle, word, false, [&](std::size_t) { return !(found = true); });
  return found;
}

bool wide_search(Bytes hay, Bytes needle, bool word) {
  bool found = false;
  each_place(hay, needle, word, true, [&](std::size_t) { return !(found = true); });
  return found;
}

std::uint64_t count_without_overlap(Bytes hay, Bytes needle) {
  // Without this return an empty needle would never move p and the loop would not end. For others,
  // "aa" in "aaaa" counts 2.
  if (needle.empty()) return 0;
  std::uint64_t count = 0;
  std::size_t p = 0;
  while (p + needle.size() <= hay.size()) {
    if (occurs_at(hay, p, needle)) {
      ++count;
      p += needle.size();
    } else {
      ++p;
    }
  }
  return count;
}

// One place a phrase of the rule stands: where (in characters of the text),
// its group's number (none: -1) and whether it is a telltale.
struct Place {
  std::size_t at = 0;
  int group = -1;
  bool telltale = false;
};

// Whether one stretch of `rule.within` characters of the text holds a phrase
// of every group and, when the rule has telltales, a telltale.
bool stand_within(const YaraRule& rule, Bytes hay, bool has_script_text) {
  // A rule file may name phrases that stand very often; beyond this many
  // places of one phrase its later ones are not looked at.
  constexpr std::size_t kPlacesOfOnePhrase = 65536;
  std::vector<std::string> groups;
  bool has_telltales = false;
  std::vector<Place> places;
  for (const StringPattern& pattern : rule.strings) {
    has_telltales = has_telltales || pattern.telltale;
    int group = -1;
    if (pattern.group) {
      auto it = std::find(groups.begin(), groups.end(), *pattern.group);
      if (it == groups.end()) it = groups.insert(groups.end(), *pattern.group);
      group = static_cast<int>(it - groups.begin());
    }
    // A phrase with neither a group nor the telltale mark cannot change the answer.
    if (group < 0 && !pattern.telltale) continue;
    const std::string needle = needle_of(pattern.value);
    std::size_t taken = 0;
    auto note = [&](std::size_t divisor) {
      return [&, divisor](std::size_t at) {
        // Wide places are byte offsets, halved so that they count UTF-16 units: byte 20 becomes
        // 10.
        places.push_back({at / divisor, group, pattern.telltale});
        return ++taken < kPlacesOfOnePhrase;
      };
    };
    if (has_script_text || pattern.ascii) each_place(hay, needle, pattern.word, false, note(1));
    taken = 0;
    if (!has_script_text && pattern.wide) each_place(hay, utf16le_of(needle), pattern.word, true, note(2));
  }
  if (groups.empty() && !has_telltales) return true;
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.at < b.at; });

  std::vector<std::size_t> in_window(groups.size(), 0);
  std::size_t groups_in = 0;
  std::size_t telltales_in = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < places.size(); ++last) {
    const Place& place = places[last];
    if (place.group >= 0 && in_window[static_cast<std::size_t>(place.group)]++ == 0) ++groups_in;
    if (place.telltale) ++telltales_in;
    // Drops places too far behind the newest, measured from start to start: with within = 100,
    // places 10 and 109 share a window, 10 and 110 do not. The newest is never dropped, even when
    // within is 0.
    for (; first < last && place.at - places[first].at >= *rule.within; ++first) {
      const Place& gone = places[first];
      if (gone.group >= 0 && --in_window[static_cast<std::size_t>(gone.group)] == 0) --groups_in;
      if (gone.telltale) --telltales_in;
    }
    if (groups_in == groups.size() && (!has_telltales || telltales_in > 0)) return true;
  }
  return false;
}

std::optional<RuleMatch> try_rule(const YaraRule& rule, std::string_view extension, Bytes data, Bytes hay,
                                  bool has_script_text) {
  if (rule.max_file_size != 0 && data.size() > rule.max_file_size) return std::nullopt;
  if (!extension_admitted(rule.target_extensions, extension)) return std::nullopt;

  std::vector<std::string> matched;
  bool telltale_found = false;
  std::set<std::string> groups_found;
  for (const StringPattern& pattern : rule.strings) {
    const std::string needle = needle_of(pattern.value);
    bool found = false;
    // In decoded text the ascii and wide marks are ignored and only the plain form is searched.
    if (has_script_text || pattern.ascii) found = plain_search(hay, needle, pattern.word);
    if (!has_script_text && pattern.wide) found = wide_search(hay, utf16le_of(needle), pattern.word) || found;
    if (!found) continue;
    matched.push_back(pattern.id);
    if (pattern.telltale) telltale_found = true;
    if (pattern.group) groups_found.insert(*pattern.group);
  }
  for (const HexPattern& pattern : rule.hex_patterns) {
    const auto bytes = hex_pattern_bytes(pattern.value);
    // An unusable hex pattern adds no id but still counts in the total below, so a rule holding
    // one can never meet "all".
    if (!bytes) continue;
    const Bytes needle(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (plain_search(data, needle, false)) matched.push_back(pattern.id);
  }
  if (matched.empty()) return std::nullopt;

  // Each pattern adds at most one id, so equal counts mean every pattern was found. A condition
  // other than the two named here needs only the one match already ensured.
  if (rule.condition == "all") {
    if (matched.size() != rule.strings.size() + rule.hex_patterns.size()) return std::nullopt;
  } else if (rule.condition == "all_groups") {
    std::set<std::string> wanted;
    for (const StringPattern& pattern : rule.strings) {
      if (pattern.group) wanted.insert(*pattern.group);
    }
    // Under "all_groups", a rule whose patterns name no group never fires.
    if (wanted.empty()) return std::nullopt;
    for (const std::string& group : wanted) {
      if (!groups_found.contains(group)) return std::nullopt;
    }
  }

  bool has_telltales = false;
  for (const StringPattern& pattern : rule.strings) has_telltales = has_telltales || pattern.telltale;
  if (has_telltales && !telltale_found) return std::nullopt;

  // Exactly `times` occurrences still pass; one more stops the rule. Undecoded content may hold
  // the phrase in either form, so both counts are added.
  if (rule.at_most) {
    const std::string needle = needle_of(rule.at_most->value);
    std::uint64_t count = count_without_overlap(hay, needle);
    if (!has_script_text) count += count_without_overlap(hay, utf16le_of(needle));
    if (count > rule.at_most->times) return std::nullopt;
  }
  // The groups found so far may lie far apart; this demands all of them in one window, whatever
  // the condition says.
  if (rule.within && !stand_within(rule, hay, has_script_text)) return std::nullopt;

  return RuleMatch{rule.name, rule.description, rule.severity, rule.threat_type, std::move(matched)};
}

}  // namespace

SearchedText::SearchedText(std::string_view extension, std::span<const std::uint8_t> data)
    : extension_(extension), data_(data) {}

// The reference points into this object. Each text is made at most once, so a later call does not
// change one handed out before.
const std::string& SearchedText::for_rule(const YaraRule& rule, bool& decoded) {
  auto lowered = [](std::string text) {
    for (char& c : text) c = static_cast<char>(ascii_lower_byte(static_cast<std::uint8_t>(c)));
    return text;
  };
  if (rule.visible_text && script_text::is_web_page(extension_)) {
    // page_read_ is kept apart from visible_ because a page may yield no text; testing visible_
    // alone would read such a page again for each rule.
    if (!page_read_) {
      auto page = script_text::visible_text(extension_, data_);
      visible_ = page ? std::optional<std::string>(lowered(std::move(*page))) : std::nullopt;
      page_read_ = true;
    }
    if (visible_) {
      decoded = true;
      return *visible_;
    }
  }
  if (!content_) {
    const auto script = script_text::code_text(extension_, data_);
    script_ = script.has_value();
    content_ =
        lowered(script ? *script : std::string(reinterpret_cast<const char*>(data_.data()), data_.size()));
  }
  decoded = script_;
  return *content_;
}

bool phrases_stand_within(const YaraRule& rule, std::string_view extension,
                          std::span<const std::uint8_t> data) {
  // Answers for the window alone: the guards, the condition and the count limit are not tested
  // here.
  if (!rule.within) return true;
  SearchedText text(extension, data);
  bool decoded = false;
  const std::string& hay = text.for_rule(rule, decoded);
  return stand_within(rule, hay, decoded);
}

std::optional<RuleMatch> match_rules(std::span<const YaraRule> rules, std::string_view name,
                                     std::span<const std::uint8_t> data_bytes) {
  const Bytes data(reinterpret_cast<const char*>(data_bytes.data()), data_bytes.size());
  const std::string extension = match_extension(name);
  SearchedText text(extension, data_bytes);
  for (const YaraRule& rule : rules) {
    // Guards first, so that no text is made for a content no rule admits.
    if (rule.max_file_size != 0 && data.size() > rule.max_file_size) continue;
    if (!extension_admitted(rule.target_extensions, extension)) continue;
    bool decoded = false;
    const std::string& hay = text.for_rule(rule, decoded);
    if (auto hit = try_rule(rule, extension, data, hay, decoded)) return hit;
  }
  return std::nullopt;
}

}  // namespace app_lib::engine::yara::reference
