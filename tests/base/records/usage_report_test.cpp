// The usage report answer.
#include <gtest/gtest.h>

#include "base/records/location.h"
#include "base/records/read_errors.h"
#include "base/records/usage_report.h"

namespace app_lib::engine::usage {
namespace {

TEST(UsageReportRecords, WrittenText) {
  // Empty optionals in this report are written as null and empty lists as `[]`; no key is dropped.
  // The `{}` given for the totals sets all seven times to 0.
  const UsageReport empty{true,         false,        std::nullopt, UsageRange::Week, "day", {}, {},
                          std::nullopt, std::nullopt, {},           std::nullopt};
  EXPECT_EQ(
      codec::to_text(empty),
      R"({"supported":true,"counting":false,"since":null,"range":"week","by":"day","bars":[],)"
      R"("totals":{"in_use_ms":0,"idle_ms":0,"screen_off_ms":0,"locked_ms":0,"away_ms":0,"asleep_ms":0,)"
      R"("not_running_ms":0},"first_use":null,"last_use":null,"apps":[],"internet_from":null})");

  // The numbers 1 to 8 are all different, so two fields swapped in the record's table would show
  // in the text. The two memory figures are left empty and must appear as null between 4 and 5.
  UsageAppRow row{"p1", "Editor", ProgramKind::StoreApp, std::nullopt, false, 1, 2,
                  3,    4,        std::nullopt,          std::nullopt, 5,     6, 7,
                  8,    true,     std::nullopt,          std::nullopt};
  EXPECT_EQ(
      codec::to_text(row),
      R"({"id":"p1","name":"Editor","kind":"store_app","service":null,"windows_part":false,"front_ms":1,)"
      R"("in_use_ms":2,"cpu_ms":3,"cpu_bg_ms":4,"memory_avg":null,"memory_peak":null,"read_bytes":5,)"
      R"("written_bytes":6,"net_down":7,"net_up":8,"has_folder":true,"running":null,"to_check":null})");
  // `started_at` has to come out as plain digits, not in exponent form, although it is far above
  // 2^53, where a double stops holding every whole number.
  row.running = RunningProcess{4321, "editor.exe", 133500000000000000u};
  row.to_check = ToCheck{"Not opened for a long time.", std::nullopt};
  const std::string text = codec::to_text(row);
  // The search text ends with the row's closing brace, so it also shows that `running` and
  // `to_check` are the last two keys.
  EXPECT_NE(text.find(R"("running":{"pid":4321,"name":"editor.exe","started_at":133500000000000000},)"
                      R"("to_check":{"why":"Not opened for a long time.","last_opened":null}})"),
            std::string::npos);
  // The times are signed 64-bit: -1 is written as it stands and 9223372036854775807, the largest
  // such number, keeps every digit.
  const UsageBar bar{"2025-03-01T08:00:00+01:00", true, {-1, 0, 0, 0, 0, 0, 9223372036854775807}};
  EXPECT_EQ(
      codec::to_text(bar),
      R"({"start":"2025-03-01T08:00:00+01:00","counted":true,"times":{"in_use_ms":-1,"idle_ms":0,)"
      R"("screen_off_ms":0,"locked_ms":0,"away_ms":0,"asleep_ms":0,"not_running_ms":9223372036854775807}})");
}

TEST(UsageReportRecords, RangeWords) {
  // The words are matched exactly, case included: "week" is a range while "Week" and the empty
  // text are refused with the same message.
  const std::pair<const char*, std::optional<UsageRange>> cases[] = {
      {"today", UsageRange::Today}, {"yesterday", UsageRange::Yesterday},
      {"week", UsageRange::Week},   {"month", UsageRange::Month},
      {"Week", std::nullopt},       {"", std::nullopt}};
  for (const auto& [word, want] : cases) {
    auto r = usage_range_from_word(word);
    if (want) {
      EXPECT_EQ(r.value(), *want) << word;
    } else {
      EXPECT_EQ(r.error(), "That is not a period the page offers.") << word;
    }
  }
}

// The location outcome of the request `fleet_located`, put into the request's
// parsed value.
TEST(UsageReportRecords, LocationOutcome) {
  using fleet::locate::Failure;
  using fleet::locate::Outcome;
  using fleet::locate::Reading;
  json::Value request = json::Value::object();
  codec::json_value_field(request, "outcome", Outcome{Failure::NoFix});
  EXPECT_EQ(json::to_text(request), R"({"outcome":{"Err":"no_fix"}})");
  // A second call with the same key replaces the value. The text below holds one `outcome`, and
  // the earlier `Err` is gone.
  codec::json_value_field(request, "outcome",
                          Outcome{Reading{std::nullopt, 48.0, 2.5, std::nullopt, "wifi"}});
  // Keys of a parsed value do not follow the members. 48.0 is the second initializer, yet `lat` is
  // written third: the keys stand in alphabetical order. Empty optionals stay as null.
  EXPECT_EQ(json::to_text(request),
            R"({"outcome":{"Ok":{"accuracy_m":null,"at":null,"lat":48.0,"lon":2.5,"source":"wifi"}}})");
}

// Each record is given together with its array form, in which the position alone tells the fields
// apart. The element order must therefore match the order of the record's fields.
TEST(UsageReportRecords, ReadBackFromObjectAndArray) {
  using records_test::expect_reads_back;
  const UsageBar bar{"2025-03-01T08:00:00+01:00", true, {-1, 0, 0, 0, 0, 0, 9223372036854775807}};
  expect_reads_back(bar, R"(["2025-03-01T08:00:00+01:00",true,[-1,0,0,0,0,0,9223372036854775807]])");
  // Every optional is filled here, in contrast to the written-text test, so the array below has a
  // real value at each place. The nested `running` and `to_check` are arrays too.
  const UsageAppRow row{"p1",
                        "Editor",
                        ProgramKind::StoreApp,
                        "EditorSvc",
                        false,
                        1,
                        2,
                        3,
                        4,
                        10,
                        20,
                        5,
                        6,
                        7,
                        8,
                        true,
                        RunningProcess{4321, "editor.exe", 133500000000000000u},
                        ToCheck{"Not opened for a long time.", "2024-01-01"}};
  expect_reads_back(
      row, R"(["p1","Editor","store_app","EditorSvc",false,1,2,3,4,10,20,5,6,7,8,true,)"
           R"([4321,"editor.exe",133500000000000000],["Not opened for a long time.","2024-01-01"]])");
  // `last_use` is left empty on purpose. In the array it still needs a null in its place, or every
  // later element would move up by one.
  const UsageReport report{true,
                           true,
                           "2025-02-01T00:00:00+00:00",
                           UsageRange::Week,
                           "day",
                           {bar},
                           {1, 2, 3, 4, 5, 6, 7},
                           "2025-03-01T08:00:00+01:00",
                           std::nullopt,
                           {row},
                           "2025-03-01"};
  // The two forms may be mixed: the report and its totals are arrays, while the bar and the row
  // inside it are objects, as `to_text` writes them.
  expect_reads_back(report, R"([true,true,"2025-02-01T00:00:00+00:00","week","day",[)" + codec::to_text(bar) +
                                R"(],[1,2,3,4,5,6,7],"2025-03-01T08:00:00+01:00",null,[)" +
                                codec::to_text(row) + R"(],"2025-03-01"])");
}

}  // namespace
}  // namespace app_lib::engine::usage
