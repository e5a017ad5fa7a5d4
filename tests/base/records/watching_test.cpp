/*
 * Checks the records that report watchers and leftovers, and the views that add a path and a way
 * of removal to them. Two sample records and their exact texts are shared by the tests, which
 * build larger texts by joining or cutting them. The error cases set the three readers side by
 * side, as they differ in whether an enum may be given by number and in how extra elements are
 * reported.
 */
#include "base/records/watching.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using namespace engine::watching;

WatcherReport watcher() {
  return {"w1",
          WatchArea::RemoteAccess,
          WatcherVerdict::NotSafe,
          "Remote tool",
          "Found running",
          "See the screen",
          "Not installed by you",
          false};
}
LeftoverReport leftover() {
  return {"l1", LeftoverKind::BrowserPolicy, "Policy", "A policy", "Forces a home page", Scope::Computer};
}

// The keys stand in the order in which the records are written, because both texts are compared
// whole. The view tests also cut off the last character to add keys, so each text must end with
// its closing brace.
constexpr std::string_view kWatcherText =
    R"({"id":"w1","area":"remote_access","verdict":"not_safe","title":"Remote tool","detail":"Found running",)"
    R"("can":"See the screen","why":"Not installed by you","known":false})";
constexpr std::string_view kLeftoverText =
    R"({"id":"l1","kind":"browser_policy","title":"Policy","detail":"A policy","effect":"Forces a home page",)"
    R"("scope":"computer"})";

TEST(WatchingRecords, ReportWrittenAndRead) {
  EXPECT_EQ(codec::to_text(watcher()), kWatcherText);
  EXPECT_EQ(codec::to_text(leftover()), kLeftoverText);
  const WatchingReport empty{1, "2026-03-02T08:00:00Z", true, {}, {}, {}};
  EXPECT_EQ(
      codec::to_text(empty),
      R"({"version":1,"checked_at":"2026-03-02T08:00:00Z","supported":true,"not_read":[],"watchers":[],"leftovers":[]})");
  // Each list has one element, so a round trip has to carry the nested records and their enums as
  // well.
  const WatchingReport full{1, "t", true, {"certificates"}, {watcher()}, {leftover()}};
  EXPECT_EQ(must_read<WatchingReport>(codec::to_text(full)), full);
  EXPECT_EQ(must_read_buffered<WatchingReport>(value_text(full)), full);
  // The outer report is an array while its watcher and leftover are objects; a reader accepts
  // either form at each level.
  EXPECT_EQ(
      must_read_buffered<WatchingReport>(R"([1,"t",true,["certificates"],[)" + std::string(kWatcherText) +
                                         "],[" + std::string(kLeftoverText) + R"(]])"),
      full);
  // Unknown keys are skipped wherever they stand, at the front or at the end, and with whatever
  // they hold, nested lists included.
  EXPECT_EQ(must_read<WatchingReport>(
                R"({"colour":"red","version":1,"checked_at":"t","supported":true,"not_read":[],)"
                R"("watchers":[],"leftovers":[],"more":{"x":[]}})"),
            (WatchingReport{1, "t", true, {}, {}, {}}));
  // `substr(1)` drops the opening brace, so that the unknown key can be put in front of the known
  // ones.
  EXPECT_EQ(must_read<LeftoverReport>(R"({"color":1,)" + std::string(kLeftoverText.substr(1))), leftover());
}

TEST(WatchingRecords, ReaderErrors) {
  // An enum in buffered content may be a word, a number or a map with one key whose value is null.
  // Numbers count from 0, so 6 is one past the six areas and 3 one past the three verdicts. -1 is
  // not taken for an index at all and fails as a wrong type. Words are matched with their case, so
  // "Check" is unknown.
  const std::pair<std::string, std::string> buffered[] = {
      {R"({"id":"w","area":"traffic","verdict":"safe","title":"t","detail":"d","can":"c","why":"y"})",
       "missing field `known`"},
      {R"({"id":"w","area":"traffic","verdict":"safe","detail":"d","can":"c","why":"y"})",
       "missing field `title`"},
      {R"({"id":"w","area":"traffic","verdict":"unsafe","title":"t","detail":"d","can":"c","why":"y","known":true})",
       "unknown variant `unsafe`, expected one of `not_safe`, `check`, `safe`"},
      {R"({"id":"w","area":"traffic","verdict":"Check","title":"t","detail":"d","can":"c","why":"y","known":true})",
       "unknown variant `Check`, expected one of `not_safe`, `check`, `safe`"},
      {R"(["w",6,2,"t","d","c","y",true])", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"(["w",0,3,"t","d","c","y",true])", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"(["w",0,-1,"t","d","c","y",true])", "invalid type: integer `-1`, expected string or map"},
      {R"(["w",0,{"safe":null,"check":null},"t","d","c","y",true])",
       "invalid value: map, expected map with a single key"},
      {R"(["w",0,{"safe":1},"t","d","c","y",true])", "invalid type: integer `1`, expected unit"},
      {R"(["w",0,true,"t","d","c","y",true])", "invalid type: boolean `true`, expected string or map"},
      {R"(["w",0,2,"t","d","c","y"])", "invalid length 7, expected struct WatcherReport with 8 elements"},
      {R"(["w",0,2,"t","d","c","y",true,1])", "invalid length 9, expected 8 elements in sequence"},
  };
  for (const auto& [text, want] : buffered) EXPECT_EQ(buffered_error<WatcherReport>(text), want) << text;

  // Variant numbers are taken from buffered content only.
  const WatcherReport numbered =
      must_read_buffered<WatcherReport>(R"(["w",5,{"safe":null},"t","d","c","y",true])");
  // Index 5 is the last of the six areas, so this holds only while `ThisApp` stays at the end of
  // the list.
  EXPECT_EQ(numbered.area, WatchArea::ThisApp);
  EXPECT_EQ(numbered.verdict, WatcherVerdict::Safe);
  // The words are ordered `not_safe`, `check`, `safe`, which makes 2 `Safe`. Reordering them would
  // change the meaning of numbered input.
  EXPECT_EQ(must_read_buffered<WatcherReport>(R"(["w",0,2,"t","d","c","y",true])").verdict,
            WatcherVerdict::Safe);
  // The parsed-value reader refuses the very text that the buffered reader has just accepted, and
  // stops at the first number, the area.
  EXPECT_EQ(value_error<WatcherReport>(R"(["w",0,2,"t","d","c","y",true])"),
            "invalid type: integer `0`, expected string or map");
  // The text reader refuses a bare number too, but as a syntax error with a position.
  EXPECT_EQ(text_error<WatcherVerdict>("2"), "expected value at line 1 column 1");
  // The map form with a null is not limited to buffered content; the text reader takes it as well.
  EXPECT_EQ(must_read<WatcherVerdict>(R"({"safe": null})"), WatcherVerdict::Safe);
  // Eight kinds of leftover, numbered 0 to 7, so 8 is the first number refused.
  EXPECT_EQ(buffered_error<LeftoverReport>(R"(["l",8,"t","d","e","user"])"),
            "invalid value: integer `8`, expected variant index 0 <= i < 8");
  EXPECT_EQ(buffered_error<LeftoverReport>(R"(["l",0,"t","d","e",2])"),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");

  // The buffered reader knows the full count and reports 7. The text reader below stops at the
  // first element too many, the 7 at column 22.
  EXPECT_EQ(buffered_error<WatchingReport>(R"([1,"t",true,[],[],[],7])"),
            "invalid length 7, expected 6 elements in sequence");
  EXPECT_EQ(text_error<WatchingReport>(R"([1,"t",true,[],[],[],7])"),
            "trailing characters at line 1 column 22");
  // Column 21 is the last digit of the number, so the range is judged once the whole number is
  // read.
  EXPECT_EQ(
      text_error<WatchingReport>(
          R"({"version":4294967296,"checked_at":"t","supported":true,"not_read":[],"watchers":[],"leftovers":[]})"),
      "invalid value: integer `4294967296`, expected u32 at line 1 column 21");
  EXPECT_EQ(value_error<WatchingReport>(R"("reading")"),
            "invalid type: string \"reading\", expected struct WatchingReport");
}

TEST(WatchingRecords, ViewsAndRemoval) {
  // The words under `by` are not the type names: `CannotRemove` is written as "no". It is also the
  // only one of the four with a field of its own.
  const std::pair<Removal, std::string> removals[] = {
      {{RemoveHere{}}, R"({"by":"here"})"},
      {{RemoveByAdmin{}}, R"({"by":"admin"})"},
      {{CloseInstead{}}, R"({"by":"close"})"},
      {{CannotRemove{"Windows keeps it."}}, R"({"by":"no","why":"Windows keeps it."})"},
  };
  for (const auto& [removal, text] : removals) {
    EXPECT_EQ(codec::to_text(removal), text);
    EXPECT_EQ(must_read_value<Removal>(text), removal);
  }
  EXPECT_EQ(value_error<Removal>(R"({"by":"no"})"), "missing field `why`");
  // The tag need not come first. `why` belongs to another variant and is skipped here like the
  // unknown `extra`.
  EXPECT_EQ(must_read_value<Removal>(R"({"why":"x","by":"here","extra":1})"), Removal{RemoveHere{}});
  // The error builds the variant's name from its word, hence `Removal::No` and not `CannotRemove`.
  // The tag is taken off first, which leaves length 0.
  EXPECT_EQ(value_error<Removal>(R"(["no"])"),
            "invalid length 0, expected struct variant Removal::No with 1 element");
  EXPECT_EQ(value_error<Removal>(R"({"by":1})"), "invalid type: integer `1`, expected variant identifier");

  // The view writes the watcher's fields at its own level, not under a key, and leaves out an
  // empty path and removal. A bare view is therefore the same text as the report.
  WatcherView bare{watcher(), std::nullopt, std::nullopt};
  EXPECT_EQ(codec::to_text(bare), kWatcherText);
  WatcherView full{watcher(), "C:\\tool.exe", Removal{RemoveByAdmin{}}};
  EXPECT_EQ(codec::to_text(full), std::string(kWatcherText.substr(0, kWatcherText.size() - 1)) +
                                      R"(,"path":"C:\\tool.exe","removal":{"by":"admin"}})");
  // Here the removal comes before the path, the reverse of `WatcherView`. The initializers go by
  // position, so the two are easily mixed up.
  LeftoverView left{leftover(), Removal{RemoveHere{}}, std::nullopt};
  const std::string left_text =
      std::string(kLeftoverText.substr(0, kLeftoverText.size() - 1)) + R"(,"removal":{"by":"here"}})";
  EXPECT_EQ(codec::to_text(left), left_text);
  left.path = "HKLM\\x";
  EXPECT_NE(codec::to_text(left).find(R"("removal":{"by":"here"},"path":"HKLM\\x")"), std::string::npos);

  // The view has its own key order, with `not_read` and `supported` after the lists, and no
  // `version`. Its empty list of leftovers is still written.
  const WatchingView view{"t", {bare}, {}, {"proxy"}, false};
  EXPECT_EQ(codec::to_text(view), R"({"checked_at":"t","watchers":[)" + std::string(kWatcherText) +
                                      R"(],"leftovers":[],"not_read":["proxy"],"supported":false})");
}

}  // namespace
}  // namespace app_lib::records_test
