/*
 * Pins the JSON of the threat log and of the records built on it. A finding and a history entry
 * write the log entry's members and their own in one flat object, so the tests build expected text
 * from a shared piece plus the keys that follow it. Reading is checked from text, from a
 * json::Value and from buffered content, since the forms accepted and the errors given differ
 * between records.
 */
#include "base/records/findings.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using db::DetectionHistoryEntry;
using db::Finding;
using db::FindingState;
using db::FindingSummary;
using db::ReviewsSeen;
using db::ThreatLogEntry;

// Only the action and the source vary. The six fixed values must stay the same as those in
// kRowText, or the comparisons below fail.
ThreatLogEntry row(std::string action, std::optional<std::string> source = std::nullopt) {
  return {"0123456789",      "YARA.Rule",          "C:\\f.exe",
          "medium",          "Suspicious Process", "2025-03-01T08:15:00+00:00",
          std::move(action), std::move(source)};
}

// The six fixed members of row() as written, without braces, so that a test can add further keys
// before closing the object.
constexpr std::string_view kRowText =
    R"("id":"0123456789","name":"YARA.Rule","path":"C:\\f.exe","severity":"medium",)"
    R"("threat_type":"Suspicious Process","detected_at":"2025-03-01T08:15:00+00:00")";

TEST(FindingRecords, WrittenForms) {
  const std::string rowtext(kRowText);
  EXPECT_EQ(codec::to_text(row("reported")), "{" + rowtext + R"(,"action":"reported","source":null})");
  EXPECT_EQ(codec::to_text(row("alerted", "service")),
            "{" + rowtext + R"(,"action":"alerted","source":"service"})");

  // state is kept as text, so the enum value is first turned into its word.
  const Finding f{row("quarantined"), std::string(codec::word_of(FindingState::Quarantined))};
  EXPECT_EQ(codec::to_text(f),
            "{" + rowtext + R"(,"action":"quarantined","source":null,"state":"quarantined"})");
  // By way of a json::Value the keys are sorted, so action moves ahead of id.
  EXPECT_EQ(value_text(f).substr(0, 30), R"({"action":"quarantined","detec)");

  // Each entry is paired with the extra keys it should add. still_there is an optional: unset
  // leaves no key, but false is written. reviewed and in_console are plain flags, and false leaves
  // no key.
  const std::pair<DetectionHistoryEntry, std::string> history[] = {
      {{row("quarantined"), std::nullopt, std::nullopt, false, false}, ""},
      {{row("reported"), false, std::nullopt, false, false}, R"(,"still_there":false)"},
      {{row("alerted"), std::nullopt, "alert", true, true},
       R"(,"review":"alert","reviewed":true,"in_console":true)"},
  };
  for (const auto& [entry, marks] : history) {
    EXPECT_EQ(codec::to_text(entry),
              "{" + rowtext + R"(,"action":")" + entry.action + R"(","source":null)" + marks + "}");
  }

  FindingSummary s{9, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  EXPECT_EQ(
      codec::to_text(s),
      R"({"total":9,"quarantined":1,"needs_action":2,"marked_safe":3,"restored":4,"gone":5,"cleared":6,)"
      R"("blocked_by_windows":7,"alerts_to_review":8,"to_check":0})");
  EXPECT_EQ(value_text(ReviewsSeen{}), R"({"reviewed":[],"waiting_in_console":[]})");
}

TEST(FindingRecords, ThreatLogEntryReading) {
  const std::string rowtext(kRowText);
  EXPECT_EQ(must_read_buffered<ThreatLogEntry>("{" + rowtext + R"(,"action":"reported"})"), row("reported"));
  EXPECT_EQ(must_read_value<ThreatLogEntry>(
                R"(["0123456789","YARA.Rule","C:\\f.exe","medium","Suspicious Process",)"
                R"("2025-03-01T08:15:00+00:00","alerted","svc"])"),
            row("alerted", "svc"));
  // Seven values lack only source. An object may leave that out, but an array may not.
  EXPECT_EQ(
      buffered_error<ThreatLogEntry>(R"(["0123456789","YARA.Rule","C:\\f.exe","medium","Suspicious Process",)"
                                     R"("2025-03-01T08:15:00+00:00","alerted"])"),
      "invalid length 7, expected struct ThreatLogEntry with 8 elements");
  EXPECT_EQ(buffered_error<ThreatLogEntry>("{" + rowtext + "}"), "missing field `action`");
}

TEST(FindingRecords, FindingIsReadOnlyAsAnObject) {
  const std::string rowtext(kRowText);
  const Finding want{row("reported", "db"), "needs_action"};
  EXPECT_EQ(
      must_read_value<Finding>(
          R"({"state":"needs_action","extra":{"a":[1]},"source":"db","action":"reported",)" + rowtext + "}"),
      want);
  EXPECT_EQ(value_error<Finding>("{" + rowtext + R"(,"action":"reported"})"), "missing field `state`");
  EXPECT_EQ(value_error<Finding>("{" + rowtext + R"(,"action":"reported","state":3})"),
            "invalid type: integer `3`, expected a string");
  // The array has all nine values and is still refused: a finding is read from an object alone.
  EXPECT_EQ(value_error<Finding>(R"(["a","b","c","d","e","f","g",null,"gone"])"),
            "invalid type: sequence, expected struct Finding");
  // A second state is caught as soon as its key is read. The first state ends at column 188, and
  // the comma and the quoted key take eight more, giving 196.
  EXPECT_EQ(text_error<Finding>("{" + rowtext + R"(,"action":"reported","state":"gone","state":"gone"})"),
            "duplicate field `state` at line 1 column 196");
  // A second id is reported only at the end of the object: after column 188 the text ,"id":"1"
  // takes nine more and the closing brace is column 198.
  EXPECT_EQ(text_error<Finding>("{" + rowtext + R"(,"action":"reported","state":"gone","id":"1"})"),
            "duplicate field `id` at line 1 column 198");
  // A repeated key that the record does not know is no error.
  EXPECT_EQ(text_error<Finding>("{" + rowtext + R"(,"x":1,"action":"reported","state":"gone","x":2})"),
            "(read)");
  // The findings reply is a list of them.
  auto list = codec::from_value<std::vector<Finding>>(json::Value::array({codec::to_value(want)}));
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->front(), want);
}

TEST(FindingRecords, SummaryAndReviews) {
  // The six counts after the total add up to it: 1+2+0+0+3+1 = 7. The last three members are zero,
  // which is also what they become when the input lacks them.
  const FindingSummary seven{7, 1, 2, 0, 0, 3, 1, 0, 0, 0};
  EXPECT_EQ(
      must_read_buffered<FindingSummary>(
          R"({"total":7,"quarantined":1,"needs_action":2,"marked_safe":0,"restored":0,"gone":3,"cleared":1})"),
      seven);
  EXPECT_EQ(must_read_buffered<FindingSummary>("[7,1,2,0,0,3,1]"), seven);
  EXPECT_EQ(buffered_error<FindingSummary>(
                R"({"total":7,"quarantined":1,"needs_action":2,"marked_safe":0,"restored":0,"gone":3})"),
            "missing field `cleared`");
  // Seven values are enough, but the message names the full ten.
  EXPECT_EQ(buffered_error<FindingSummary>("[7,1,2,0,0,3]"),
            "invalid length 6, expected struct FindingSummary with 10 elements");
  // The eighth value may be left out, but when it is there it must fit a u32.
  EXPECT_EQ(buffered_error<FindingSummary>("[7,1,2,0,0,3,1,4294967296]"),
            "invalid value: integer `4294967296`, expected u32");

  EXPECT_EQ(value_error<ReviewsSeen>(R"({"reviewed":["a"]})"), "missing field `waiting_in_console`");
  EXPECT_EQ(value_error<ReviewsSeen>(R"([["a"]])"),
            "invalid length 1, expected struct ReviewsSeen with 2 elements");
}

}  // namespace
}  // namespace app_lib::records_test
