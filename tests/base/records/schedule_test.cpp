/*
 * Checks the scan schedule record from JSON text to validated settings. Reading and writing are
 * tested apart from validation because they apply different rules: the reader checks JSON types
 * and the presence of fields, while schedule_validate judges the words, the clock time and the
 * day. The reader can therefore return a config that validation refuses. The error cases pin exact
 * messages and columns, so a change in wording or in where reading stops fails here.
 */
#include "base/records/schedule.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using engine::scheduler::ScheduleConfig;

TEST(ScheduleRecord, WrittenAndRead) {
  const ScheduleConfig def = engine::scheduler::default_schedule();
  EXPECT_EQ(codec::to_text(def),
            R"({"enabled":true,"scan_type":"quick","frequency":"weekly","time":"12:00","day_of_week":1})");
  // An empty day is written as null rather than left out, so the written object has the same five
  // keys for daily and weekly schedules.
  const ScheduleConfig daily{true, "full", "daily", "02:00", std::nullopt};
  EXPECT_EQ(codec::to_text(daily),
            R"({"enabled":true,"scan_type":"full","frequency":"daily","time":"02:00","day_of_week":null})");
  EXPECT_EQ(must_read<ScheduleConfig>(codec::to_text(daily)), daily);
  EXPECT_EQ(must_read_value<ScheduleConfig>(value_text(def)), def);
  // The array form matches values to fields by position, so reordering the record's fields would
  // change what this text means.
  EXPECT_EQ(must_read_buffered<ScheduleConfig>(R"([true,"full","daily","02:00",null])"), daily);
  // The schedule view writes its own keys after the five; they are skipped.
  EXPECT_EQ(must_read_value<ScheduleConfig>(
                R"({"enabled":true,"scan_type":"quick","frequency":"weekly",)"
                R"("time":"12:00","day_of_week":1,"saved":true,"owed":false,"next_run":null})"),
            def);
  // A missing day_of_week reads as no day, and the time "7:5" is kept as plain text.
  EXPECT_EQ(
      must_read<ScheduleConfig>(R"({"enabled":false,"scan_type":"full","frequency":"daily","time":"7:5"})")
          .day_of_week,
      std::nullopt);
  // Day 7 fits a u8 and reads without error; the weekly case in Validation is where it is refused.
  EXPECT_EQ(must_read<ScheduleConfig>(
                R"({"enabled":true,"scan_type":"quick","frequency":"weekly","time":"1","day_of_week":7})")
                .day_of_week,
            7);
}

TEST(ScheduleRecord, ReaderErrors) {
  // Columns count from 1 and point at the last character read: 57 is the closing brace where
  // `time` is found missing, 32 the last digit of 300, and 25 the closing quote of the repeated
  // key.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"enabled":true,"scan_type":"quick","frequency":"weekly"})",
       "missing field `time` at line 1 column 57"},
      {"{}", "missing field `enabled` at line 1 column 2"},
      {R"([true,"full","daily","02:00"])",
       "invalid length 4, expected struct ScheduleConfig with 5 elements at line 1 column 29"},
      {R"([true,"full","daily","02:00",300])",
       "invalid value: integer `300`, expected u8 at line 1 column 32"},
      {R"([true,"full","daily","02:00",-1])", "invalid value: integer `-1`, expected u8 at line 1 column 31"},
      {R"([true,"full","daily","02:00",1.0])",
       "invalid type: floating point `1.0`, expected u8 at line 1 column 32"},
      {R"(["true","full","daily","02:00",1])",
       "invalid type: string \"true\", expected a boolean at line 1 column 7"},
      {R"({"enabled":true,"enabled":true})", "duplicate field `enabled` at line 1 column 25"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(text_error<ScheduleConfig>(text), want) << text;
}

TEST(ScheduleRecord, Validation) {
  const std::string time_error = "Choose a time for the scan, such as 02:00.";
  // The last three rows fix the order of checks. With several bad values the scan type is reported
  // first, then the frequency, then the time.
  const std::pair<ScheduleConfig, std::string> cases[] = {
      {{false, "full", "daily", "7:5", std::nullopt}, ""},
      {{true, "quick", "monthly", "+1:+2", 6}, ""},
      {{true, "quick", "weekly", "23:59", std::nullopt}, ""},
      {{true, "quick", "weekly", "24:00", 1}, time_error},
      {{true, "quick", "weekly", "12:60", 1}, time_error},
      {{true, "quick", "weekly", "12", 1}, time_error},
      {{true, "quick", "weekly", "12:00:00", 1}, time_error},
      {{true, "quick", "weekly", "ab:cd", 1}, time_error},
      {{true, "quick", "weekly", " 2:00", 1}, time_error},
      {{true, "quick", "weekly", ":00", 1}, time_error},
      {{true, "quick", "weekly", "99999999999999999999999:00", 1}, time_error},
      {{true, "quick", "weekly", "12:00", 7}, "Choose a day of the week."},
      {{true, "custom", "weekly", "12:00", 1}, "custom is not a scan that can be scheduled"},
      {{true, "Quick", "hourly", "x", 9}, "Quick is not a scan that can be scheduled"},
      {{true, "full", "hourly", "x", 9}, "Choose how often: daily, weekly or monthly."},
      {{true, "full", "daily", "x", 9}, time_error},
  };
  for (const auto& [config, want] : cases) {
    // Success is mapped to an empty string so that accepted and refused rows share one comparison.
    auto ok = engine::scheduler::schedule_validate(config);
    EXPECT_EQ(ok ? std::string() : ok.error(), want) << codec::to_text(config);
  }
}

}  // namespace
}  // namespace app_lib::records_test
