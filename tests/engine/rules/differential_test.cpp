// Holds the compiled multi-pattern matcher to the reference matcher on random
// rule sets and random contents (seeded, small, quick). The alphabets are small
// so that patterns do occur, overlap, touch word boundaries and repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/rules/compiled.h"
#include "engine/rules/reference.h"

namespace app_lib::engine::yara {
namespace {

class Random {
 public:
  explicit Random(std::uint32_t seed) : gen_(seed) {}
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen_); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // Text from a few letters of both cases, a digit, "_", a blank, a zero and
  // one two-byte letter, so case folding, word edges and UTF-16 forms all arise.
  std::string text(std::size_t max_length) {
    static const std::vector<std::string> pieces = {
        "a", "b", "A", "B", "1", "_", " ", std::string(1, '\0'), "\xc3\xa9", "ab", "ba", "aaa"};
    std::string out;
    const std::size_t n = below(max_length + 1);
    for (std::size_t i = 0; i < n; ++i) out += pick(pieces);
    return out;
  }
  std::string utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }

 private:
  std::mt19937 gen_;
};

YaraRule random_rule(Random& r, std::size_t index) {
  YaraRule rule;
  rule.name = "R" + std::to_string(index);
  rule.description = "d";
  rule.severity = "high";
  rule.threat_type = "T";
  static const std::vector<std::string> conditions = {"any", "all", "all_groups", "All", "other"};
  rule.condition = r.pick(conditions);
  const std::size_t strings = r.below(5);
  for (std::size_t k = 0; k < strings; ++k) {
    StringPattern p;
    p.id = "s" + std::to_string(k);
    p.value = r.text(3);
    p.ascii = r.chance(80);
    p.wide = r.chance(40);
    p.word = r.chance(30);
    p.telltale = r.chance(20);
    if (r.chance(50)) p.group = r.chance(50) ? "g1" : "g2";
    rule.strings.push_back(std::move(p));
  }
  const std::size_t hex = r.below(3);
  static const std::vector<std::string> hex_values = {"61",  "6162", "41 42", "00",   "",
                                                      "abc", "zz",   "6 1",   "c3a9", "4100"};
  for (std::size_t k = 0; k < hex; ++k)
    rule.hex_patterns.push_back({"h" + std::to_string(k), r.pick(hex_values)});
  static const std::vector<std::string> counted = {"a", "aa", "aba", "b ", "A"};
  if (r.chance(40)) rule.at_most = AtMost{r.chance(70) ? r.pick(counted) : r.text(2), r.below(4)};
  static const std::vector<std::uint64_t> sizes = {0, 0, 8, 32};
  rule.max_file_size = r.pick(sizes);
  static const std::vector<std::vector<std::string>> extensions = {
      {}, {}, {"txt"}, {"JS", "bat"}, {"ps1"}, {"html", "txt"}};
  rule.target_extensions = r.pick(extensions);
  rule.visible_text = r.chance(30);
  return rule;
}

std::string random_content(Random& r) {
  std::string data = r.text(24);
  if (r.chance(30)) data += r.utf16(r.text(6));
  if (r.chance(20)) data += "# rem '// x\n";
  if (r.chance(20)) data += "<b>" + r.text(3) + "</b>&amp;<!--" + r.text(2) + "-->";
  return data;
}

// The compiled matcher with its automaton as a byte table, a class table and
// sorted children.
struct MatcherForms {
  CompiledRules table, chained, by_class;

  // The sorted-children form also has the least budget for the automata of
  // some contents: past its first, contents are searched with the shared
  // automaton of their needles' length or with the whole one.
  static CompiledRules::Options sparse() {
    CompiledRules::Options options;
    options.automaton.force_sparse = true;
    options.subset_bytes = 0;
    return options;
  }
  static CompiledRules::Options classes() {
    CompiledRules::Options options;
    options.automaton.max_byte_table_cells = 0;
    return options;
  }
  explicit MatcherForms(const std::vector<YaraRule>& rules)
      : table(CompiledRules::compile(rules)),
        chained(CompiledRules::compile(rules, sparse())),
        by_class(CompiledRules::compile(rules, classes())) {}

  // Whether every form answers `expected` for the content.
  ::testing::AssertionResult answer(std::string_view name, std::span<const std::uint8_t> bytes,
                                    const std::optional<RuleMatch>& expected) const {
    for (const auto& [form, label] : {std::pair{&table, "byte table"}, std::pair{&chained, "sorted children"},
                                      std::pair{&by_class, "class table"}}) {
      if (form->match(name, bytes) != expected)
        return ::testing::AssertionFailure() << "the " << label << " differs";
    }
    return ::testing::AssertionSuccess();
  }
};

TEST(MatcherDifferential, CompiledMatcherAgreesWithTheReference) {
  Random r(20240611);
  static const std::vector<std::string> names = {"f.txt", "f.js", "f.ps1", "f.bat",
                                                 "f.vbs", "f",    "F.TXT", "f.html"};
  // With no checks to spend, the matcher may miss rules but never fire one
  // the reference does not fire.
  CompiledRules::Options starved;
  starved.checks_per_byte = 0;
  starved.checks_allowance = 0;
  std::size_t fired = 0, compared = 0;
  for (int set = 0; set < 300; ++set) {
    std::vector<YaraRule> rules;
    const std::size_t count = 1 + r.below(6);
    for (std::size_t i = 0; i < count; ++i) rules.push_back(random_rule(r, i));
    const MatcherForms forms(rules);
    const auto hungry = CompiledRules::compile(rules, starved);
    for (int sample = 0; sample < 40; ++sample) {
      const std::string data = random_content(r);
      const std::string& name = r.pick(names);
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                data.size());
      const auto expected = reference::match_rules(rules, name, bytes);
      ASSERT_TRUE(forms.answer(name, bytes, expected)) << "set " << set << " sample " << sample;
      if (const auto got = hungry.match(name, bytes)) {
        const auto rule =
            std::find_if(rules.begin(), rules.end(), [&](const YaraRule& x) { return x.name == got->name; });
        ASSERT_TRUE(reference::match_rules(std::span(&*rule, 1), name, bytes))
            << "set " << set << " sample " << sample;
      }
      fired += expected.has_value();
      ++compared;
    }
  }
  // The random sets must exercise both answers, or the comparison says little.
  EXPECT_GT(fired, compared / 10);
  EXPECT_LT(fired, compared - compared / 10);
}

// Long patterns (which the matcher skips ahead for) beside short ones in
// rules kept to some extensions and sizes (whose needles a content is only
// searched for when the rule admits it), in longer contents that hold them.
TEST(MatcherDifferential, LongPatternsAndGuardedRulesAgreeWithTheReference) {
  Random r(20270101);
  static const std::vector<std::string> names = {"f.txt", "f.js", "f.bat", "f.dat", "F.TXT"};
  std::size_t fired = 0, compared = 0;
  for (int set = 0; set < 200; ++set) {
    std::vector<YaraRule> rules;
    std::vector<std::string> values;
    const std::size_t count = 1 + r.below(6);
    for (std::size_t i = 0; i < count; ++i) {
      YaraRule rule = random_rule(r, i);
      // Most rules' patterns grow long; the others keep their short ones.
      if (r.chance(70)) {
        for (StringPattern& p : rule.strings) p.value += "ab" + r.text(4) + "ba" + r.text(4) + "a";
      }
      for (const StringPattern& p : rule.strings) values.push_back(p.value);
      rules.push_back(std::move(rule));
    }
    const MatcherForms forms(rules);
    for (int sample = 0; sample < 30; ++sample) {
      std::string data;
      for (std::size_t piece = r.below(8); piece > 0; --piece) {
        data += r.text(30);
        if (!values.empty() && r.chance(50)) data += r.pick(values);
      }
      const std::string& name = r.pick(names);
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                data.size());
      const auto expected = reference::match_rules(rules, name, bytes);
      ASSERT_TRUE(forms.answer(name, bytes, expected)) << "set " << set << " sample " << sample;
      fired += expected.has_value();
      ++compared;
    }
  }
  EXPECT_GT(fired, compared / 10);
  EXPECT_LT(fired, compared - compared / 10);
}

}  // namespace
}  // namespace app_lib::engine::yara
