// Rule matching: every case runs through the reference matcher and through the
// compiled multi-pattern matcher in both of its automaton forms, which must
// give the same answer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/records/rules.h"
#include "engine/rules/compiled.h"
#include "engine/rules/patterns.h"
#include "engine/rules/reference.h"
#include "engine/script_text/script_text.h"

namespace app_lib::engine::yara {
namespace {

// Fails the test but goes on with an empty list when the text does not parse, as a function with a
// result cannot use ASSERT. The streamed error() is evaluated only on failure, so it is not asked
// of a good result.
std::vector<YaraRule> rules_from(std::string_view text) {
  auto rules = read_rule_file(text);
  EXPECT_TRUE(rules) << rules.error().display();
  return rules ? *rules : std::vector<YaraRule>{};
}

// The answer of every matcher form, which must agree: the reference, and the
// compiled matcher with its automaton as a byte table, a class table and
// sorted children.
std::optional<RuleMatch> match_all(const std::vector<YaraRule>& rules, std::string_view name,
                                   std::string_view data) {
  // The reference sets the expected answer. The comparisons below take in the whole RuleMatch,
  // with the ids found, and not just the rule's name.
  const auto expected = reference::match_rules(rules, name, bytes_of(data));
  const auto table = CompiledRules::compile(rules);
  CompiledRules::Options sparse_options;
  // Options steer the form of the automaton: this one forces sorted children. Below, a limit of 0
  // cells leaves no room for a byte table, so the class table is used.
  sparse_options.automaton.force_sparse = true;
  const auto sparse = CompiledRules::compile(rules, sparse_options);
  CompiledRules::Options class_options;
  class_options.automaton.max_byte_table_cells = 0;
  const auto classes = CompiledRules::compile(rules, class_options);
  EXPECT_EQ(table.match(name, bytes_of(data)), expected) << name;
  EXPECT_EQ(classes.match(name, bytes_of(data)), expected) << name;
  EXPECT_EQ(sparse.match(name, bytes_of(data)), expected) << name;
  return expected;
}

struct Case {
  const char* what;
  std::string name;
  std::string data;
  // Empty when no rule may fire on the data.
  std::optional<std::string> fires;  // the rule's name
};

// Parses the rules once and runs each case through match_all, so a single case checks both the
// expected rule and the agreement of the matcher forms. Only the name is compared here; tests that
// care about the ids call match_all themselves.
void check(std::string_view rules_text, const std::vector<Case>& cases) {
  const auto rules = rules_from(rules_text);
  for (const Case& c : cases) {
    const auto got = match_all(rules, c.name, c.data);
    EXPECT_EQ(got ? std::optional<std::string>(got->name) : std::nullopt, c.fires) << c.what;
  }
}

// The members that follow the name, without braces or outer commas; rule() puts those in.
constexpr std::string_view kHead = R"("description":"d","severity":"high","threat_type":"T")";

// Builds one rule as JSON, with the body's members after the common ones. The name and body are
// pasted in unescaped, so they must already be valid JSON. Doubled braces are how fmt writes a
// single one.
std::string rule(std::string_view name, std::string_view body) {
  // An empty body needs its own form, or a comma would be left before the closing brace and the
  // text would not parse.
  if (body.empty()) return fmt::format(R"({{"name":"{}",{}}})", name, kHead);
  return fmt::format(R"({{"name":"{}",{},{}}})", name, kHead, body);
}

TEST(RuleMatching, ConditionsGroupsAndTelltales) {
  // "all" spans strings and byte patterns together. Hex digits may be in either case and have
  // blanks between them. 0xCF and 0xEF differ only in the bit that lower-casing sets, so a search
  // in lower-cased bytes could confuse them. Three digits make no whole bytes: "abc" is not read
  // as 0A BC, and since "all" needs it, the rule cannot fire.
  check(
      "[" +
          rule(
              "Both",
              R"("condition":"all","strings":[{"id":"s","value":"alpha"}],"hex_patterns":[{"id":"h","value":"DE AD be ef"}])") +
          "," +
          rule(
              "Odd",
              R"("condition":"all","strings":[{"id":"s","value":"odd"}],"hex_patterns":[{"id":"h","value":"abc"}])") +
          "]",
      {{"string and bytes", "f", "alpha \xDE\xAD\xBE\xEF", "Both"},
       {"string only", "f", "alpha", std::nullopt},
       {"bytes are compared raw, not lower-cased", "f", "alpha \xDE\xAD\xBE\xCF", std::nullopt},
       {"odd hex never fires", "f", "odd \x0a\xbc", std::nullopt}});

  // The string itself is found, but with no groups the condition is false and not true for want of
  // anything to check.
  check("[" + rule("NoGroups", R"("condition":"all_groups","strings":[{"id":"a","value":"x"}])") + "]",
        {{"all_groups without groups", "f", "x", std::nullopt}});

  // Within a group one pattern is enough; across groups each must have one. Two finds in group "a"
  // do not make up for none in "b".
  check("[" + rule("Groups", R"("condition":"all_groups","strings":[
            {"id":"a1","value":"apple","group":"a"},{"id":"a2","value":"apricot","group":"a"},
            {"id":"b1","value":"banana","group":"b"},{"id":"b2","value":"berry","group":"b"}])") +
            "]",
        {{"one of each group", "f", "apple berry", "Groups"},
         {"both of one group", "f", "apple apricot", std::nullopt}});

  // Once a rule has a telltale, finding ordinary patterns is not enough, even under the default
  // "any". The telltale alone is.
  check("[" +
            rule("Tell",
                 R"("strings":[{"id":"t","value":"secret","telltale":true},{"id":"o","value":"plain"}])") +
            "]",
        {{"ordinary pattern alone", "f", "plain", std::nullopt}, {"telltale alone", "f", "secret", "Tell"}});
}

TEST(RuleMatching, WithinWantsEveryGroupAndATelltaleInOneStretch) {
  // Longer than the 20 that "within" allows, so phrases on either side of it cannot share a
  // stretch.
  const std::string gap(30, '.');
  // "apple berry seed" takes 16 characters and fits in 20. In UTF-16LE the same phrases take 32
  // bytes and still fire, so the limit must not be applied to the raw byte length of the wide
  // form. In the case of the later stretch the first "apple" is too far off, but "berry seed
  // apple" fits: the matcher has to go on past the first find of each pattern.
  check("[" + rule("Near", R"("condition":"all_groups","within":20,"strings":[
            {"id":"a","value":"apple","group":"a","wide":true},{"id":"b","value":"berry","group":"b","wide":true},
            {"id":"t","value":"seed","telltale":true,"wide":true}])") +
            "]",
        {{"all three together", "f", "apple berry seed", "Near"},
         {"the telltale far off", "f", "apple berry " + gap + " seed", std::nullopt},
         {"a group far off", "f", "apple " + gap + " berry seed", std::nullopt},
         {"a later stretch holds them all", "f", "apple " + gap + " berry seed apple", "Near"},
         {"spread in UTF-16LE", "f", utf16le_of("apple " + gap + " berry seed"), std::nullopt},
         {"together in UTF-16LE", "f", utf16le_of("seed apple berry"), "Near"}});
  // Without it the phrases may stand anywhere, as rule files without the key
  // have always read.
  check("[" + rule("Anywhere", R"("condition":"all_groups","strings":[
            {"id":"a","value":"apple","group":"a"},{"id":"b","value":"berry","group":"b"}])") +
            "]",
        {{"far apart", "f", "apple " + gap + gap + " berry", "Anywhere"}});
}

TEST(RuleMatching, ARuleMayReadAWebPageAsItsReaderSeesIt) {
  // Reads the bytes of the file and is kept to "hta", so on the other page types below only the
  // second rule is in play.
  const std::string script =
      rule("Script", R"("strings":[{"id":"e","value":"eval("}],"target_extensions":["hta"])");
  // "visible_text" makes the rule search what a reader of the page would see. The key works only
  // for web pages; for other names the content is searched unchanged.
  const std::string page =
      rule("Page", R"("visible_text":true,"condition":"all","strings":[{"id":"a","value":"apple pie"}])");
  // Inline tags vanish without leaving a gap, a line break with its indentation becomes one blank,
  // and character references are decoded: both 112 and hexadecimal 70 are "p". The bodies of
  // scripts and styles, comments and attributes are no visible text. The .txt cases show the other
  // side: there the tags split the phrase, and the comment counts.
  check("[" + script + "," + page + "]",
        {{"split by inline markup", "a.hta", "<p>ap<b>ple</b> pie</p>", "Page"},
         {"split by a line break in the source", "a.html", "<p>apple\n   pie</p>", "Page"},
         {"written as character references", "a.htm", "<p>a&#112;&#x70;le&nbsp;pie</p>", "Page"},
         {"hidden by a soft hyphen", "a.xhtml", "<p>ap&shy;ple pie</p>", "Page"},
         {"inside a script body", "a.html", "<script>var s = 'apple pie';</script>", std::nullopt},
         {"inside a style body", "a.html", "<style>/* apple pie */</style>", std::nullopt},
         {"inside a comment", "a.html", "<!-- apple pie -->", std::nullopt},
         {"inside an attribute", "a.html", "<p title=\"apple pie\">x</p>", std::nullopt},
         {"the script rule still reads the script body", "a.hta", "<script>eval(s)</script><p>apple pie</p>",
          "Script"},
         {"a text file is read as it stands", "a.txt", "ap<b>ple</b> pie", std::nullopt},
         {"a text file with the phrase", "a.txt", "<!-- apple pie -->", "Page"},
         {"a web page in UTF-16LE", "a.html", "\xFF\xFE" + utf16le_of("<i>apple</i> pie"), "Page"}});
  // The first rule in the list that fires answers, whichever text it reads.
  check("[" + page + "," + script + "]",
        {{"both fire", "a.hta", "<script>eval(s)</script><p>apple pie</p>", "Page"}});
  // A rule without the key reads the page's bytes, as rule files always have.
  check("[" + rule("Bytes", R"("strings":[{"id":"a","value":"apple pie"}])") + "]",
        {{"inside a comment", "a.html", "<!-- apple pie -->", "Bytes"},
         {"split by inline markup", "a.html", "ap<b>ple</b> pie", std::nullopt}});
}

TEST(RuleMatching, CaseWideWordsAndCounts) {
  // "at_most" is a further demand on top of the condition: "note" must be found, and "ransom" may
  // occur twice at most. Case does not matter, and plain and UTF-16 occurrences go into one sum,
  // so two plain and one wide make 3 and hold the rule back.
  check("[" +
            rule("Count", R"("strings":[{"id":"s","value":"note"}],"at_most":{"value":"ransom","times":2})") +
            "]",
        {{"three times in mixed case", "f", "note RANSOM Ransom ransom", std::nullopt},
         {"twice", "f", "note ransom RaNsOm", "Count"},
         {"UTF-16 forms are counted too", "f", "note ransom ransom" + utf16le_of("RANSOM"), std::nullopt},
         {"counted without overlap", "f", "note ransomransom", "Count"}});

  // "wide" adds the UTF-16LE form and keeps the plain one. Both are found in capitals, so the wide
  // form is compared without regard to case too.
  check("[" + rule("Wide", R"("strings":[{"id":"p","value":"PowerShell","wide":true}])") + "]",
        {{"capitals", "f", "run POWERSHELL now", "Wide"},
         {"UTF-16LE", "f", utf16le_of("powershell"), "Wide"},
         {"UTF-16LE in capitals", "f", utf16le_of("POWERSHELL"), "Wide"}});

  check("[" + rule("Narrow", R"("strings":[{"id":"p","value":"powershell"}])") + "]",
        {{"UTF-16LE needs wide", "f", utf16le_of("powershell"), std::nullopt}});

  // A whole word must not touch a letter on either side. The underscore does not count as part of
  // a word, unlike in regular expressions. A failed occurrence does not settle the matter: in
  // "iexplore iex" the search has to go on to the second one.
  check("[" + rule("Word", R"("strings":[{"id":"w","value":"iex","word":true,"wide":true}])") + "]",
        {{"call", "f", "x = iex(cmd)", "Word"},
         {"underscores are no word characters", "f", "a_iex_b", "Word"},
         {"inside a longer word", "f", "iexplore", std::nullopt},
         {"a later occurrence qualifies", "f", "iexplore iex", "Word"},
         {"wide whole word", "f", utf16le_of("a iex b"), "Word"},
         {"wide inside a word", "f", utf16le_of("aiexb"), std::nullopt}});

  // The two sides are lower-cased differently. The pattern's capital umlaut becomes C3 A4, while
  // C3 84 in the content stays as it is, so the capital form in a file is not found.
  check("[" + rule("NonAscii", R"("strings":[{"id":"u","value":"ÄRGER"}])") + "]",
        {{"pattern is lower-cased fully", "f", "\xc3\xa4rger", "NonAscii"},
         {"content is lower-cased for ASCII only", "f", "\xc3\x84RGER", std::nullopt}});
}

TEST(RuleMatching, GuardsOrderAndEmptyPatterns) {
  // Entries are compared without regard to case with the part after the last dot of the file name.
  // They have to be written without a dot: ".txt" does not equal "txt", so here "notes.txt" is
  // kept out.
  check("[" + rule("Ext", R"("strings":[{"id":"s","value":"x"}],"target_extensions":["PS1",".txt"])") + "]",
        {{"capital entry admits", "C:\\a\\run.ps1", "x", "Ext"},
         {"last extension counts", "run.ps1.txt", "x", std::nullopt},
         {"an entry with a dot never matches", "notes.txt", "x", std::nullopt},
         {"a folder's dot is no extension", "dir.ps1/file", "x", std::nullopt}});

  // The limit is inclusive: 1023 + 1 bytes are admitted at 1024, and one more is not. The last
  // case holds 5242879 + 1 = 5242880 bytes, exactly the limit of "Big", since the size looked at
  // is that of the content handed in.
  check("[" + rule("Small", R"("strings":[{"id":"s","value":"x"}],"max_file_size":1024)") + "," +
            rule("Big", R"("strings":[{"id":"s","value":"y"}],"max_file_size":5242880)") + "]",
        {{"1024 bytes", "f", std::string(1023, 'a') + "x", "Small"},
         {"1025 bytes", "f", std::string(1024, 'a') + "x", std::nullopt},
         {"the first 5 MiB of a larger file", "f", std::string(5242879, 'a') + "y", "Big"}});

  check("[" + rule("A", R"("strings":[{"id":"s","value":"shared"}])") + "," +
            rule("B", R"("strings":[{"id":"s","value":"shared"}])") + "]",
        {{"the first in the list wins", "f", "shared", "A"}});

  // Nothing but blanks leaves a pattern of no bytes, which is found anywhere, even in empty
  // content. That differs from an odd number of digits, which is never found.
  check("[" + rule("EmptyHex", R"("hex_patterns":[{"id":"h","value":" \t "}])") + "]",
        {{"empty hex is found in empty content", "f", "", "EmptyHex"}});
  // The empty text fires here, and the case after it shows that the same text as a whole word does
  // not.
  check("[" + rule("EmptyText", R"("strings":[{"id":"s","value":""}])") + "," +
            rule("EmptyWord", R"("strings":[{"id":"s","value":"","word":true}])") + "]",
        {{"empty text is found", "f", "", "EmptyText"}});
  check("[" + rule("EmptyWord", R"("strings":[{"id":"s","value":"","word":true}])") + "]",
        {{"an empty whole word is never found", "f", "abc", std::nullopt}});
  // With "ascii" off and "wide" not set, there is no form to look for in raw bytes. Script text is
  // already decoded, so there the flags are not consulted and the plain form is searched.
  check("[" + rule("NoForms", R"("strings":[{"id":"s","value":"x","ascii":false}])") + "]",
        {{"neither form searched", "f.txt", "x", std::nullopt},
         {"script text is searched plainly", "f.js", "x", "NoForms"}});
  check("[" + rule("Bare", "") + "]", {{"a rule without patterns", "f", "anything", std::nullopt}});
}

TEST(RuleMatching, ScriptsAreSearchedInTheirCodeText) {
  // The extension decides whether content is taken as a script; if so, its comments do not count
  // and UTF-16 is decoded first. Since iex runs a string as code, a script that uses it is
  // searched as raw bytes, and the word in its comment counts again.
  check("[" + rule("Cmd", R"("strings":[{"id":"s","value":"certutil","wide":true}])") + "]",
        {{"in a comment", "a.bat", "rem certutil -decode\r\n", std::nullopt},
         {"in code", "a.bat", "certutil -decode\r\n", "Cmd"},
         {"UTF-16 script is decoded", "a.ps1", utf16le_of("certutil x"), "Cmd"},
         {"not a script: raw bytes", "a.txt", "rem certutil", "Cmd"},
         {"a script that runs text is searched raw", "a.ps1", "iex 'x' # certutil", "Cmd"}});

  // A UTF-16 script whose decoded text holds the bytes of the UTF-16 form of
  // "ab" (a, NUL, b, NUL): searched as code text, only the plain form counts.
  const std::string nul_pair("a\0b\0", 4);
  const std::string utf16_script = "\xFF\xFE" + utf16le_of("x; '" + nul_pair + "'");
  // Makes sure that the NUL bytes survive decoding. Without them the text would hold a plain "ab",
  // and the check below would test something else.
  ASSERT_EQ(script_text::code_text("js", bytes_of(utf16_script)), "x; '" + nul_pair + "'");
  // "x" lets the rule fire and a single counted "ab" stops it. In the decoded script the letters
  // are parted by NULs and only the plain form is counted, so the count is 0. The same characters
  // in a .txt file are the UTF-16 form, so the count is 1.
  check("[" + rule("Count", R"("strings":[{"id":"s","value":"x"}],"at_most":{"value":"ab","times":0})") + "]",
        {{"script text: UTF-16 forms are not counted", "a.js", utf16_script, "Count"},
         {"raw bytes: the UTF-16 form is counted", "a.txt", "x; '" + nul_pair + "'", std::nullopt}});

  // 2F 2F is "//", the start of the comment itself, which a search in the code text would miss.
  check("[" + rule("Hex", R"("hex_patterns":[{"id":"h","value":"2f2f"}])") + "]",
        {{"hex patterns see the raw bytes of a script", "a.js", "x // c", "Hex"}});
}

// A script's code text is made only when an atom of some admitted rule is in
// its bytes. Rules that can fire with no atom found are never passed over:
// those a content's bytes or an empty pattern fire, needles without an atom,
// counts of zero, UTF-16 scripts, and scripts searched as raw bytes.
TEST(RuleMatching, TheScriptPrePassNeverSkipsARuleThatCanFire) {
  // A rule file of one rule, for the sets that need no second one.
  const auto one = [](std::string_view name, std::string_view body) { return "[" + rule(name, body) + "]"; };
  struct Set {
    std::string rules;
    std::vector<Case> cases;
  };
  const std::vector<Set> sets = {
      {one("Empty", R"("strings":[{"id":"e","value":""}])"),
       {{"an empty pattern fires on any script", "a.js", "var x = 1;", "Empty"}}},
      {"[" + rule("Text", R"("strings":[{"id":"s","value":"mimikatz"}])") + "," +
           rule("Bytes", R"("hex_patterns":[{"id":"h","value":"7b 7d"}])") + "]",
       {{"no atom: the byte patterns still fire", "a.js", "function f() {}", "Bytes"},
        {"no atom and no bytes", "a.js", "var x = 1;", std::nullopt},
        {"the atom in code", "a.js", "mimikatz(); {}", "Text"},
        {"the atom only in a comment", "a.js", "x(); // mimikatz", std::nullopt}}},
      {one("Accent", R"("strings":[{"id":"s","value":"\u00e9t\u00e9"}])"),
       {{"a needle of no ASCII", "a.js", "var s = '\xC3\xA9t\xC3\xA9';", "Accent"},
        {"a needle of no ASCII, in a comment", "a.js", "x /* \xC3\xA9t\xC3\xA9 */", std::nullopt}}},
      {one("Blanks", R"("strings":[{"id":"s","value":"   "}])"),
       {{"a needle of blanks meets a blanked comment", "a.js", "x/**/;", "Blanks"}}},
      {one("Short", R"("strings":[{"id":"s","value":"ab"}])"),
       {{"a needle shorter than any atom", "a.bat", "ab\r\n", "Short"}}},
      {one("Across", R"("strings":[{"id":"s","value":"alpha    omega"}])"),
       {{"a needle across a blanked comment", "a.js", "alpha/**/omega", "Across"},
        {"its atoms, but apart", "a.js", "alpha; omega", std::nullopt}}},
      {one("Zero", R"("strings":[{"id":"s","value":"payload"}],"at_most":{"value":"signed","times":0})"),
       {{"a count of zero: the word only in a comment", "a.ps1", "payload # signed", "Zero"},
        {"a count of zero: the word in code", "a.ps1", "payload; signed", std::nullopt}}},
      {one("Wide", R"("strings":[{"id":"s","value":"invoke-shell","wide":true}])"),
       {{"UTF-16 with a mark is decoded", "a.ps1", "\xFF\xFE" + utf16le_of("invoke-shell x"), "Wide"},
        {"UTF-16 without a mark", "a.js", utf16le_of("invoke-shell();"), "Wide"},
        {"UTF-16 big-endian", "a.vbs", std::string("\xFE\xFF\0i\0n\0v\0o\0k\0e\0-\0s\0h\0e\0l\0l", 26),
         "Wide"},
        {"a script that runs text is searched raw, wide forms too", "a.ps1",
         "iex $x; " + utf16le_of("invoke-shell"), "Wide"},
        {"a zero byte: searched raw", "a.js", std::string("x;\0", 3) + utf16le_of("invoke-shell"), "Wide"}}},
      {one("Words", R"("strings":[{"id":"s","value":"format","word":true}])"),
       {{"a whole word in code", "a.bat", "format c:\r\n", "Words"},
        {"inside a longer word", "a.bat", "reformat c:\r\n", std::nullopt}}},
      {one("Guarded", R"("max_file_size":4,"strings":[{"id":"e","value":""}])"),
       {{"a rule the size guard keeps out", "a.js", "var x;", std::nullopt}}},
  };
  // Going through check() also holds each of these answers against the reference matcher.
  for (const Set& set : sets) check(set.rules, set.cases);
}

TEST(RuleMatching, NestedPatternsCostTheContentLength) {
  // 2,000 patterns "a", "aa", ... nested in each other all end at every byte
  // of a run of "a": looked at one by one there, they took minutes per file.
  // The ceilings only catch such a hang (it took 40 s even at -O3).
  auto nested = [](bool word) {
    YaraRule rule{
        .name = word ? "Words" : "Nested", .description = "d", .severity = "high", .threat_type = "T"};
    // "all" forces the matcher to find all 2,000 patterns before it can answer; with whole words,
    // one is enough.
    rule.condition = word ? "any" : "all";
    // Pattern number i is i letters long, so each is a prefix and a suffix of all the longer ones.
    // Together they hold 2000 * 2001 / 2 = 2,001,000 bytes.
    for (std::size_t i = 1; i <= 2000; ++i) {
      rule.strings.push_back({.id = "p" + std::to_string(i), .value = std::string(i, 'a'), .word = word});
    }
    return std::vector<YaraRule>{rule};
  };
  auto timed = [](const std::vector<YaraRule>& rules, const std::string& data, double ceiling) {
    // Compiled before the clock starts, so that the ceiling measures the match alone.
    const auto compiled = CompiledRules::compile(rules);
    const auto start = std::chrono::steady_clock::now();
    auto got = compiled.match("f", bytes_of(data));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), ceiling);
    return got;
  };

  const auto all = timed(nested(false), std::string(5u << 20, 'a'), 20.0);
  ASSERT_TRUE(all) << "every nested pattern is found";
  // The ids come in the order of the rule's patterns, so the last is the longest one.
  EXPECT_EQ(all->matched.size(), 2000u);
  EXPECT_EQ(all->matched.back(), "p2000");

  // Whole words need each occurrence looked at until one stands alone.
  const auto words = timed(nested(true), "a " + std::string(256u << 10, 'a') + " aaa", 60.0);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->matched, (std::vector<std::string>{"p1"}));
}

// A large rule set beside a few rules kept to some extensions and sizes, one
// of them with a short needle: contents of each kind admit another set of
// rules, each needing nearly every needle. With the budget of what the
// automata made for them may take at its least (what the whole one takes),
// they stay within about twice the rule set's own, and a found needle of a
// rule that does not admit the content fires nothing.
TEST(RuleMatching, ContentsOfManyKindsStayWithinTheAutomataBudget) {
  std::string text = "[";
  // Hides the function of the same name, because the guards have to follow the strings here. The
  // text starts as "[", so a size above 1 means that a rule is already there and a comma is due.
  const auto rule = [&](const std::string& name, const std::string& value, const std::string& guards) {
    if (text.size() > 1) text += ",";
    text += R"({"name":")" + name +
            R"(","description":"d","severity":"high","threat_type":"T","strings":[{"id":"a","value":")" +
            value + R"("}])" + guards + "}";
  };
  // Kind k is kept to the extension "e" + k and to 4096 << k bytes, from 4096 for the first up to
  // 131072 for the last. So each of these extensions admits its own rule and the unguarded long
  // ones.
  for (int k = 0; k < 6; ++k) {
    rule("Kind" + std::to_string(k), "kind needle " + std::to_string(k) + "!",
         R"(,"target_extensions":["e)" + std::to_string(k) + R"("],"max_file_size":)" +
             std::to_string(4096 << k));
  }
  rule("Short", "chr(", R"(,"target_extensions":["vbs"])");
  for (int k = 0; k < 300; ++k)
    rule("Long" + std::to_string(k), "long needle #" + std::to_string(1000 + k), "");
  text += "]";
  CompiledRules::Options options;
  // No extra room for automata made for a kind of content, which puts the final check under the
  // tightest setting.
  options.subset_bytes = 0;
  const auto compiled = CompiledRules::compile(rules_from(text), options);
  // Has to be read before the first match: the matches below may make further automata, and the
  // last check compares the total with this starting figure.
  const std::size_t own = compiled.automaton_bytes();

  for (int k = 0; k < 6; ++k) {
    const std::string name = "f.e" + std::to_string(k);
    // Its own rule fires; another kind's needle is found but its rule does
    // not admit the file; one of the long needles fires its rule.
    auto got = compiled.match(name, bytes_of("x kind needle " + std::to_string(k) + "! y"));
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(got->name, "Kind" + std::to_string(k));
    // The needle of the next kind, wrapping from 5 to 0. Its rule wants another extension, so the
    // find must come to nothing.
    EXPECT_FALSE(compiled.match(name, bytes_of("x kind needle " + std::to_string((k + 1) % 6) + "! y")));
    // Needle 1207 belongs to rule 207, as the numbers start at 1000. The foreign needle beside it
    // must neither fire nor get in the way.
    got = compiled.match(name,
                         bytes_of("x long needle #1207 kind needle " + std::to_string((k + 1) % 6) + "!"));
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(got->name, "Long207");
    // Past its size limit the file admits only the long rules.
    EXPECT_FALSE(compiled.match(
        name, bytes_of(std::string(8192 << k, ' ') + "kind needle " + std::to_string(k) + "!")));
  }
  const auto short_one = compiled.match("f.vbs", bytes_of("x = chr(65)"));
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->name, "Short");
  // Two and a half times the starting figure, so 1,000,000 bytes may grow to 2,500,000.
  // Multiplying first keeps the half, which integer division of 5 by 2 would drop.
  EXPECT_LE(compiled.automaton_bytes(), own * 5 / 2);
}

TEST(RuleMatching, MatchListsTheFoundIdsInOrder) {
  // Under the default "any" one find would be enough to fire, but the match still lists the others
  // that were found.
  const auto rules = rules_from(
      "[" +
      rule("R",
           R"("strings":[{"id":"s1","value":"one"},{"id":"s2","value":"two"},{"id":"s3","value":"three"}],
      "hex_patterns":[{"id":"h1","value":"21"},{"id":"h2","value":"7e"}])") +
      "]");
  const auto got = match_all(rules, "f", "three one !");
  ASSERT_TRUE(got);
  // The ids follow the rule and not the content: "three" stands first in the data, yet s1 comes
  // before s3, and byte patterns come after strings. 21 is "!", which is there; 7E is "~", which
  // is not, so h2 is left out.
  EXPECT_EQ(*got, (RuleMatch{"R", "d", "high", "T", {"s1", "s3", "h1"}}));
}

}  // namespace
}  // namespace app_lib::engine::yara
