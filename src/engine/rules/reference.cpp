#include "engine/rules/reference.h"

#include <set>
#include <string>

#include "engine/script_text/script_text.h"

namespace app_lib::engine::yara::reference {
namespace {

using Bytes = std::string_view;

bool occurs_at(Bytes hay, std::size_t p, Bytes needle) {
  return p + needle.size() <= hay.size() && hay.compare(p, needle.size(), needle) == 0;
}

bool plain_search(Bytes hay, Bytes needle, bool word) {
  if (needle.empty()) return !word;
  if (needle.size() > hay.size()) return false;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(hay[i]); };
  for (std::size_t p = 0; p + needle.size() <= hay.size(); ++p) {
    if (!occurs_at(hay, p, needle)) continue;
    if (!word) return true;
    const std::size_t end = p + needle.size();
    const bool before = p == 0 || !is_word_byte(at(p - 1));
    const bool after = end == hay.size() || !is_word_byte(at(end));
    if (before && after) return true;
  }
  return false;
}

bool wide_search(Bytes hay, Bytes needle, bool word) {
  if (needle.empty()) return !word;
  if (needle.size() > hay.size()) return false;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(hay[i]); };
  const std::size_t m = needle.size();
  for (std::size_t p = 0; p + m <= hay.size(); ++p) {
    if (!occurs_at(hay, p, needle)) continue;
    if (!word) return true;
    const bool before = p < 2 || !(is_word_byte(at(p - 2)) && at(p - 1) == 0);
    const bool after = p + m + 2 > hay.size() || !(is_word_byte(at(p + m)) && at(p + m + 1) == 0);
    if (before && after) return true;
  }
  return false;
}

std::uint64_t count_without_overlap(Bytes hay, Bytes needle) {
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
    if (has_script_text || pattern.ascii) found = plain_search(hay, needle, pattern.word);
    if (!has_script_text && pattern.wide) found = wide_search(hay, utf16le_of(needle), pattern.word) || found;
    if (!found) continue;
    matched.push_back(pattern.id);
    if (pattern.telltale) telltale_found = true;
    if (pattern.group) groups_found.insert(*pattern.group);
  }
  for (const HexPattern& pattern : rule.hex_patterns) {
    const auto bytes = hex_pattern_bytes(pattern.value);
    if (!bytes) continue;
    const Bytes needle(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (plain_search(data, needle, false)) matched.push_back(pattern.id);
  }
  if (matched.empty()) return std::nullopt;

  if (rule.condition == "all") {
    if (matched.size() != rule.strings.size() + rule.hex_patterns.size()) return std::nullopt;
  } else if (rule.condition == "all_groups") {
    std::set<std::string> wanted;
    for (const StringPattern& pattern : rule.strings) {
      if (pattern.group) wanted.insert(*pattern.group);
    }
    if (wanted.empty()) return std::nullopt;
    for (const std::string& group : wanted) {
      if (!groups_found.contains(group)) return std::nullopt;
    }
  }

  bool has_telltales = false;
  for (const StringPattern& pattern : rule.strings) has_telltales = has_telltales || pattern.telltale;
  if (has_telltales && !telltale_found) return std::nullopt;

  if (rule.at_most) {
    const std::string needle = needle_of(rule.at_most->value);
    std::uint64_t count = count_without_overlap(hay, needle);
    if (!has_script_text) count += count_without_overlap(hay, utf16le_of(needle));
    if (count > rule.at_most->times) return std::nullopt;
  }

  return RuleMatch{rule.name, rule.description, rule.severity, rule.threat_type, std::move(matched)};
}

}  // namespace

std::optional<RuleMatch> match_rules(std::span<const YaraRule> rules, std::string_view name,
                                     std::span<const std::uint8_t> data_bytes) {
  const Bytes data(reinterpret_cast<const char*>(data_bytes.data()), data_bytes.size());
  const std::string extension = match_extension(name);
  const std::optional<std::string> script = script_text::code_text(extension, data_bytes);
  std::string hay = script ? *script : std::string(data);
  for (char& c : hay) c = static_cast<char>(ascii_lower_byte(static_cast<std::uint8_t>(c)));

  for (const YaraRule& rule : rules) {
    if (auto hit = try_rule(rule, extension, data, hay, script.has_value())) return hit;
  }
  return std::nullopt;
}

}  // namespace app_lib::engine::yara::reference
