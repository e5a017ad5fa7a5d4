// Loading the rules folder: which files are read, how bad files are skipped
// and logged, what a minimal rule means, reloads, and the poisoned lock.
#include "engine/rules/engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/bytes.h"
#include "engine/rules/builtin.h"
#include "engine/temp_folder.h"
#include "net/api/log_capture.h"

namespace app_lib::engine::yara {
namespace {

using testing::TempFolder;

// An array holding one rule with no "condition", so content with "needle" anywhere in it is enough
// to fire it. The square brackets are needed: the reader refuses a bare object.
constexpr std::string_view kOneRule =
    R"([{"name":"One","description":"d","severity":"high","threat_type":"T","strings":[{"id":"s","value":"needle"}]}])";

// An engine over a folder that holds only the given files (the built-in file
// is written first, then removed, and its marker kept, so it is not written
// again on the next creation).
std::shared_ptr<YaraEngine> engine_with(const TempFolder& folder,
                                        std::initializer_list<std::pair<std::string, std::string>> files) {
  // This first engine is made only for what creation leaves in the folder, and the result is
  // dropped. Removing the built-in file before the second engine loads makes rule_count() equal to
  // the rules in the given files.
  YaraEngine::create(folder.path());
  std::filesystem::remove(folder / kDefaultRulesFile);
  for (const auto& [name, text] : files) folder.write(name, text);
  // The rules come in through load_rules, which therefore has to run after the files are written.
  // Callers that check messages set up their LogCapture before this helper, or the lines of the
  // load would be lost.
  auto engine = std::make_shared<YaraEngine>(folder.path());
  load_rules(*engine);
  return engine;
}

// All five files hold the same valid rule, so a count of 1 shows that four were passed over for
// their name or place alone. "upper.JSON" fails because the case of the extension counts, and
// ".json" because std::filesystem sees no extension in a name that merely starts with a dot.
TEST(RuleLoading, OnlyJsonFilesOfTheFolderItselfLoad) {
  TempFolder folder;
  api::LogCapture log;
  auto engine = engine_with(folder, {{"upper.JSON", std::string(kOneRule)},
                                     {".json", std::string(kOneRule)},
                                     {"sub/inner.json", std::string(kOneRule)},
                                     {"notes.txt", std::string(kOneRule)},
                                     {"good.json", std::string(kOneRule)}});
  EXPECT_EQ(engine->rule_count(), 1u);
  // starting() hands back the messages with the given prefix cut off, so they can be compared
  // whole. They are searched for, which leaves room for other info lines in the same capture.
  const auto info = log.starting("info app_lib::engine::yara ");
  EXPECT_NE(std::find(info.begin(), info.end(), "Loaded 1 rules from " + (folder / "good.json").string()),
            info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "YARA engine loaded 1 rules total"), info.end());
  // The subfolder is listed but not read as a rule file: its name has no
  // ".json" extension.
  EXPECT_TRUE(log.starting("warning app_lib::engine::yara ").empty());
}

TEST(RuleLoading, BadFilesAreSkippedWholeAndLogged) {
  struct Case {
    const char* what;
    std::string text;
    std::string warning;  // the start of the warning, or empty when the file loads
    // Stays 0 for a refused file, so a file with one good and one bad rule must add nothing.
    std::size_t rules = 0;
  };
  // Members without their braces: closed as they are they make a valid rule, and a case can append
  // one more member to see what it changes.
  const std::string head = R"("name":"A","description":"d","severity":"high","threat_type":"T")";
  // Text that is not UTF-8 stops at reading, the other refused texts at parsing, hence the two
  // messages. An empty array is a file that loads with 0 rules, an unknown key is passed over, and
  // a rule may be written as an array of its values in order. In the case of two rules the second
  // has a string without a "value", which costs the first its place too.
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kOneRule), "Failed to parse rule file "},
      {"one object", "{" + head + "}", "Failed to parse rule file "},
      {"empty array", "[]", "", 0},
      {"text after the array", "[] x", "Failed to parse rule file "},
      {"null size", "[{" + head + R"(,"max_file_size":null}])", "Failed to parse rule file "},
      {"negative size", "[{" + head + R"(,"max_file_size":-1}])", "Failed to parse rule file "},
      {"name twice", "[{" + head + R"(,"name":"B"}])", "Failed to parse rule file "},
      {"one bad rule of two", "[{" + head + "},{" + head + R"(,"strings":[{"id":"x"}]}])",
       "Failed to parse rule file "},
      {"unknown key", "[{" + head + R"(,"author":"me"}])", "", 1},
      {"array form", R"([["A","d","high","T"]])", "", 1},
      {"invalid UTF-8", "[\"\xFF\"]", "Failed to read rule file "},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    api::LogCapture log;
    auto engine = engine_with(folder, {{"r.json", c.text}});
    EXPECT_EQ(engine->rule_count(), c.rules) << c.what;
    const auto warnings = log.starting("warning app_lib::engine::yara ");
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.what;
      const auto info = log.starting("info app_lib::engine::yara ");
      EXPECT_NE(std::find(info.begin(), info.end(),
                          fmt::format("Loaded {} rules from {}", c.rules, (folder / "r.json").string())),
                info.end())
          << c.what;
    } else {
      // Ends the test on a miss, so that warnings[0] below is not read from an empty list.
      ASSERT_EQ(warnings.size(), 1u) << c.what;
      EXPECT_TRUE(warnings[0].starts_with(c.warning + (folder / "r.json").string() + ": ")) << warnings[0];
    }
  }
}

TEST(RuleLoading, FilesPastTheRuleSetLimitsAreRefusedWhole) {
  const std::string head = R"("name":"Big","severity":"high","threat_type":"T")";
  // Checks the wording of each warning and returns the names of the refused files. It uses EXPECT
  // throughout because the ASSERT macros return without a value, which a lambda returning a vector
  // cannot do.
  auto refused = [](const api::LogCapture& log, const TempFolder& folder, std::string_view what) {
    std::vector<std::string> names;
    for (const std::string& w : log.starting("warning app_lib::engine::yara ")) {
      // Appending an empty name to the path adds the trailing separator, so what follows this
      // start is the bare file name.
      const std::string start = "Failed to load rule file " + (folder / "").string();
      EXPECT_TRUE(w.starts_with(start)) << w;
      EXPECT_NE(w.find(": the rule set would be too large ("), std::string::npos) << w;
      EXPECT_TRUE(
          w.ends_with(fmt::format(" bytes of {} with this file, at most {})", what,
                                  what == "patterns" ? kMaxRuleSetPatternBytes : kMaxRuleSetFileBytes)))
          << w;
      // The search for the colon begins after the folder, so a colon in the path itself, as after
      // a drive letter, does no harm. A message ending in "big.json: the rule set would be ..."
      // gives "big.json".
      names.push_back(w.substr(start.size(), w.find(':', start.size()) - start.size()));
    }
    return names;
  };

  {  // One pattern longer than the whole set may hold; the other file loads.
    TempFolder folder;
    api::LogCapture log;
    // One byte over the limit in a single pattern, so this file is refused whatever was read
    // before it, and its name can be checked.
    const std::string huge(kMaxRuleSetPatternBytes + 1, 'q');
    auto engine = engine_with(
        folder, {{"good.json", std::string(kOneRule)},
                 {"big.json",
                  "[{" + head + R"(,"description":"d","strings":[{"id":"s","value":")" + huge + R"("}]}])"}});
    EXPECT_EQ(refused(log, folder, "patterns"), std::vector<std::string>{"big.json"});
    EXPECT_EQ(engine->rule_count(), 1u);
    EXPECT_TRUE(match_rules(*engine, "f", bytes_of("a needle")));
  }
  {  // Three files of 6 MiB: the one read last would pass 16 MiB.
    TempFolder folder;
    api::LogCapture log;
    // The bulk sits in the description, which is no pattern, so only the limit on file bytes is
    // met: two files make 12 MiB, a third would make 18. Which one comes last depends on the
    // folder's listing, so the number of refusals is checked and not the name.
    const std::string file = "[{" + head + R"(,"description":")" + std::string(6u << 20, 'd') + R"("}])";
    auto engine = engine_with(folder, {{"a.json", file}, {"b.json", file}, {"c.json", file}});
    EXPECT_EQ(refused(log, folder, "rule files").size(), 1u);
    EXPECT_EQ(engine->rule_count(), 2u);
  }
}

// The built-in rules fit the rule set's budget and load before any other
// file, so a file that would use up the budget loses its place, never them.
TEST(RuleLoading, TheBuiltInRulesLoadFirstInsideTheBudget) {
  const std::string builtin_text = default_rules_text();
  const auto builtin = read_rule_file(builtin_text);
  ASSERT_TRUE(builtin);
  const std::uint64_t builtin_patterns = CompiledRules::pattern_bytes(*builtin);
  // Keeps the built-in rules under a sixteenth of each limit, so that nearly all of both is left
  // for other files.
  EXPECT_LT(builtin_text.size(), kMaxRuleSetFileBytes / 16);
  EXPECT_LT(builtin_patterns, kMaxRuleSetPatternBytes / 16);

  // Patterns that fill the budget up to the last byte the built-ins need.
  const std::string big =
      R"([{"name":"Big","description":"d","severity":"high","threat_type":"T","strings":[)"
      R"({"id":"s","value":")" +
      std::string(kMaxRuleSetPatternBytes - builtin_patterns + 1, 'q') + R"("}]}])";
  const auto big_rules = read_rule_file(big);
  ASSERT_TRUE(big_rules);
  // These two checks hold up the rest of the test. The file must fit when alone, or it would be
  // refused in whatever order the files load; together with the built-ins it must not fit. If the
  // built-ins take B bytes of a limit P, the value has P - B + 1 bytes and the sum is at least P +
  // 1.
  ASSERT_LE(CompiledRules::pattern_bytes(*big_rules), kMaxRuleSetPatternBytes);
  ASSERT_GT(CompiledRules::pattern_bytes(*big_rules) + builtin_patterns, kMaxRuleSetPatternBytes);

  // However the folder lists them, each of these files alone would leave no
  // room for the built-ins.
  TempFolder folder;
  // Unlike in engine_with, the built-in file stays in the folder here.
  YaraEngine::create(folder.path());
  // Kept in ascending order, because the sorted list of refused files is compared with it.
  const std::vector<std::string> names = {"0big.json", "1big.json", "a.json", "big.json", "zbig.json"};
  for (const std::string& name : names) folder.write(name, big);
  api::LogCapture log;
  auto engine = std::make_shared<YaraEngine>(folder.path());
  load_rules(*engine);
  const auto hit = match_rules(*engine, "eicar.com", bytes_of(kEicarText));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->name, "EICAR.TestFile");
  std::vector<std::string> refused;
  const std::string start = "Failed to load rule file " + (folder / "").string();
  for (const std::string& w : log.starting("warning app_lib::engine::yara ")) {
    ASSERT_TRUE(w.starts_with(start)) << w;
    EXPECT_NE(w.find(": the rule set would be too large ("), std::string::npos) << w;
    refused.push_back(w.substr(start.size(), w.find(':', start.size()) - start.size()));
  }
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, names);
}

TEST(RuleLoading, AMinimalRuleTakesItsDefaults) {
  const auto rules = read_rule_file(
      R"([{"name":"A","description":"d","severity":"s","threat_type":"t","strings":[{"id":"i","value":"v"}]},
          {"name":"B","description":"d","severity":"s","threat_type":"t","max_file_size":0}])");
  ASSERT_TRUE(rules);
  const YaraRule& a = (*rules)[0];
  EXPECT_EQ(a.condition, "any");
  // Rules that leave the key out fire on non-empty content, so 0 means no size limit. The second
  // rule writes the 0 out, which must be accepted as well.
  EXPECT_EQ(a.max_file_size, 0u);
  EXPECT_TRUE(a.target_extensions.empty());
  EXPECT_FALSE(a.at_most);
  EXPECT_TRUE(a.hex_patterns.empty());
  const StringPattern& p = a.strings[0];
  EXPECT_TRUE(p.ascii);
  EXPECT_FALSE(p.wide || p.word || p.telltale || p.group);

  TempFolder folder;
  auto engine = engine_with(
      folder, {{"r.json", R"([{"name":"Bare","description":"d","severity":"s","threat_type":"t"}])"}});
  // A rule without patterns counts as loaded but does not fire: "any" of no patterns is false.
  EXPECT_EQ(engine->rule_count(), 1u);
  EXPECT_FALSE(match_rules(*engine, "x.txt", bytes_of("anything")));
}

TEST(RuleLoading, SameNamesLoadInOrderAndReloadsForgetRemovedFiles) {
  TempFolder folder;
  const std::string first =
      R"([{"name":"Dup","description":"first","severity":"s","threat_type":"t","strings":[{"id":"s","value":"needle"}]}])";
  const std::string second =
      R"([{"name":"Dup","description":"second","severity":"s","threat_type":"t","strings":[{"id":"s","value":"needle"}]},
          {"name":"Other","description":"d","severity":"s","threat_type":"t"}])";
  auto engine = engine_with(folder, {{"a.json", first}, {"b.json", second}});
  // Names are no keys: both rules called "Dup" are kept, beside "Other".
  ASSERT_EQ(engine->rule_count(), 3u);
  const auto snapshot = engine->snapshot();
  ASSERT_TRUE(snapshot);
  // Either file may be listed first, and both begin with a "Dup" that fires on this content. So
  // the hit is compared with the head of the loaded list and not with a fixed description.
  const auto hit = match_rules(*engine, "f", bytes_of("a needle"));
  ASSERT_TRUE(hit);
  // The one loaded first is tried first.
  EXPECT_EQ(hit->description, (*snapshot)->rules()[0].description);

  std::filesystem::remove(folder / "b.json");
  // The count returned is that of the new list. A reload that added to the old one would give 4.
  EXPECT_EQ(reload_rules(*engine), 1u);
  // A worker that took the old snapshot still holds all of it.
  EXPECT_EQ((*snapshot)->size(), 3u);
}

TEST(RuleLoading, AFolderThatCannotBeListedLeavesNoRules) {
  TempFolder folder;
  auto engine = engine_with(folder, {{"a.json", std::string(kOneRule)}});
  ASSERT_EQ(engine->rule_count(), 1u);
  // The engine still holds its one rule at this point, so the 0 below shows that a failed listing
  // empties the list instead of leaving the old one in force.
  std::filesystem::remove_all(folder.path());
  load_rules(*engine);
  EXPECT_EQ(engine->rule_count(), 0u);
}

TEST(RuleLoading, APoisonedLockKeepsTheRulesButAnswersNothing) {
  TempFolder folder;
  auto engine = engine_with(folder, {{"a.json", std::string(kOneRule)}});
  // Taken before the lock is poisoned, since snapshot() gives nothing afterwards.
  const auto before = engine->snapshot();
  try {
    (void)engine->slot().with([](RuleSnapshot&) { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
  // An exception that leaves the function run under the lock poisons it. From then on the engine
  // answers as if it had no rules, without throwing, and a further load does not bring it back.
  EXPECT_EQ(engine->rule_count(), 0u);
  EXPECT_FALSE(match_rules(*engine, "f", bytes_of("needle")));
  folder.write("b.json", std::string(kOneRule));
  load_rules(*engine);
  EXPECT_FALSE(engine->snapshot());
  // The list itself was not replaced.
  EXPECT_EQ((*before)->size(), 1u);
}

}  // namespace
}  // namespace app_lib::engine::yara
