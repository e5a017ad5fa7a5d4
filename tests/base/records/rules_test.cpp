// Rule files: what reads, what the reader refuses, and the written forms.
#include <gtest/gtest.h>

#include "base/records/rules.h"

namespace app_lib::engine::yara {
namespace {

// The reader's message without its place; the places are the reader's own
// business and are tested with it.
std::string rule_file_error(std::string_view text) {
  // Success becomes a fixed word, so a text that reads when it should not fails the comparison
  // with a clear message, and error() is not touched on a result that holds a value.
  auto r = read_rule_file(text);
  return r ? "(read)" : r.error().message;
}

// These four keys are the ones a rule cannot do without. The text must end in its closing brace,
// because the helper further down inserts extra keys just before the last character.
constexpr std::string_view kBare =
    R"({"name":"R","description":"d","severity":"high","threat_type":"Dropper"})";

TEST(RuleFiles, MissingKeysTakeTheirDefaults) {
  auto rules = read_rule_file(std::string("[") + std::string(kBare) + "]");
  ASSERT_TRUE(rules) << rules.error().display();
  ASSERT_EQ(rules->size(), 1u);
  const YaraRule& r = rules->front();
  EXPECT_TRUE(r.strings.empty());
  EXPECT_TRUE(r.hex_patterns.empty());
  EXPECT_EQ(r.condition, "any");
  EXPECT_EQ(r.max_file_size, 0u);
  EXPECT_TRUE(r.target_extensions.empty());
  EXPECT_FALSE(r.at_most);

  auto p = codec::from_text<StringPattern>(R"({"value":"IEX","id":"ps"})");
  ASSERT_TRUE(p);
  // The expected fields are id, value, ascii, wide, group, word and telltale. ascii is the one
  // flag that defaults to true, so a pattern that says nothing about encoding is still looked for
  // as plain text.
  EXPECT_EQ(*p, (StringPattern{"ps", "IEX", true, false, std::nullopt, false, false}));

  // Null where the record allows it, and keys the record does not know.
  auto nulls = read_rule_file(
      R"([{"name":"R","description":"d","severity":"s","threat_type":"t","at_most":null,"x":{"y":[null]},)"
      R"("strings":[{"id":"a","value":"b","group":null,"Word":true}]}])");
  ASSERT_TRUE(nulls) << nulls.error().display();
  EXPECT_FALSE(nulls->front().at_most);
  EXPECT_FALSE(nulls->front().strings.front().group);
  // The file wrote "Word" with a capital. Keys match by exact case, so it counts as unknown and
  // word keeps its default of false.
  EXPECT_FALSE(nulls->front().strings.front().word);
}

TEST(RuleFiles, OneBadValueRefusesTheWholeFile) {
  // Builds a list of two rules, the bare one and a copy with extra keys. The first rule is good,
  // so an error shows that one bad rule costs the whole list.
  const auto with = [](std::string_view extra) {
    std::string text(kBare);
    // The position size() - 1 is that of the closing brace, so the extra text lands inside the
    // object and has to start with its own comma.
    text.insert(text.size() - 1, extra);
    return "[" + std::string(kBare) + "," + text + "]";
  };
  // A negative whole number is a wrong value, while a number with a fraction is a wrong type, even
  // 2.0 which has a whole value. Null is refused for fields that merely have a default: a key may
  // be left out, but not set to null unless the field is nullable. A byte order mark fails before
  // any value is seen.
  const std::pair<std::string, std::string> cases[] = {
      {with(R"(,"max_file_size":null)"), "invalid type: null, expected u64"},
      {with(R"(,"strings":null)"), "invalid type: null, expected a sequence"},
      {with(R"(,"target_extensions":null)"), "invalid type: null, expected a sequence"},
      {with(R"(,"max_file_size":-1)"), "invalid value: integer `-1`, expected u64"},
      {with(R"(,"max_file_size":1.5)"), "invalid type: floating point `1.5`, expected u64"},
      {with(R"(,"at_most":{"value":"w","times":2.0})"), "invalid type: floating point `2.0`, expected u64"},
      {with(R"(,"name":"again")"), "duplicate field `name`"},
      {R"([{"name":"R","description":"d","severity":"s"}])", "missing field `threat_type`"},
      {"\xEF\xBB\xBF[]", "expected value"},
      {std::string(kBare), "invalid type: map, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct YaraRule"},
      {R"([["R","d","s"]])", "invalid length 3, expected struct YaraRule with 12 elements"},
      {with(R"(,"strings":[["id"]])"), "invalid length 1, expected struct StringPattern with 7 elements"},
      {with(R"(,"hex_patterns":[["id"]])"), "invalid length 1, expected struct HexPattern with 2 elements"},
      {with(R"(,"at_most":["w"])"), "invalid length 1, expected struct AtMost with 2 elements"},
      {with(R"(,"at_most":"w")"), "invalid type: string \"w\", expected struct AtMost"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rule_file_error(text), want) << text;

  // The array form may leave off trailing fields that have a default.
  auto short_form = read_rule_file(R"([["R","d","s","t",[["a","b"]]]])");
  // The five elements are name, description, severity, threat_type and strings. The three-element
  // rule in the table fails because threat_type, the fourth, has no default. The inner pattern
  // stops after id and value in the same way.
  ASSERT_TRUE(short_form) << short_form.error().display();
  EXPECT_EQ(short_form->front().condition, "any");
  EXPECT_TRUE(short_form->front().strings.front().ascii);
}

TEST(RuleFiles, SizeAndDepthAreBounded) {
  // The two brackets bring the text to the limit plus 2 bytes. Without the limit it would be a
  // valid empty list, so the size alone causes the refusal.
  std::string big = "[" + std::string(kMaxRuleFileBytes, ' ') + "]";
  EXPECT_EQ(
      read_rule_file(big).error().message,
      fmt::format("the JSON text is {} bytes, over the limit of {} bytes", big.size(), kMaxRuleFileBytes));
  // A value under a key that rules do not know is skipped at any depth,
  // without a stack of calls.
  std::string deep = R"([{"name":"R","description":"d","severity":"s","threat_type":"t","x":)" +
                     std::string(100000, '[') + std::string(100000, ']') + "}]";
  auto read = read_rule_file(deep);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->size(), 1u);
}

TEST(RuleFiles, WrittenForms) {
  // The first pattern sets every optional field, and the second leaves group empty and word and
  // telltale false, so one text shows both outcomes.
  YaraRule rule{"Ransomware.Note",
                "d",
                "critical",
                "Ransomware",
                {{"demand_1", "btc", true, true, "demand", true, true},
                 {"p", "v", true, false, std::nullopt, false, false}},
                {},
                "all_groups",
                1048576,
                {"txt"},
                AtMost{"ransomware", 10}};
  // For the second pattern group, word and telltale are left out, but ascii and wide are written
  // even at their defaults. The empty hex_patterns list is left out as well.
  EXPECT_EQ(
      codec::to_text(rule),
      R"({"name":"Ransomware.Note","description":"d","severity":"critical","threat_type":"Ransomware",)"
      R"("strings":[{"id":"demand_1","value":"btc","ascii":true,"wide":true,"group":"demand","word":true,)"
      R"("telltale":true},{"id":"p","value":"v","ascii":true,"wide":false}],"condition":"all_groups",)"
      R"("max_file_size":1048576,"target_extensions":["txt"],"at_most":{"value":"ransomware","times":10}})");
  // The built-in file is built as values: keys sorted, and no `hex_patterns`
  // or `at_most` key when there are none.
  rule.at_most.reset();
  rule.strings.resize(1);
  EXPECT_EQ(
      json::to_text(codec::to_value(rule)),
      R"({"condition":"all_groups","description":"d","max_file_size":1048576,"name":"Ransomware.Note",)"
      R"("severity":"critical","strings":[{"ascii":true,"group":"demand","id":"demand_1","telltale":true,)"
      R"("value":"btc","wide":true,"word":true}],"target_extensions":["txt"],"threat_type":"Ransomware"})");
  // The sorted, indented text goes back through the reader, which must not depend on key order.
  // Keys that the writer left out have to come back as the same defaults, or the comparison below
  // fails.
  auto back = read_rule_file("[" + json::to_pretty_text(codec::to_value(rule), 2) + "]");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->front(), rule);
}

}  // namespace
}  // namespace app_lib::engine::yara
