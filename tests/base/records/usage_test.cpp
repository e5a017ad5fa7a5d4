/*
 * Checks how usage records, battery shares and working hours are written and read, and how a usage
 * plan decides which hours it covers. Many cases go through more than one of three readers: from
 * text, from a parsed value and from buffered content. They accept nearly the same input but word
 * some errors differently, and only the text reader adds a line and column. The plan tests add an
 * offset in seconds to a UTC instant and judge the local weekday and time.
 */
#include "base/records/usage.h"

#include <cmath>

#include <gtest/gtest.h>

#include "base/records/datetime.h"
#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using namespace engine::usage;

TEST(UsageRecords, NullAndLeftOutRules) {
  // Two kinds of empty optional meet in one record: `file` and `net_down_mb` are written as null,
  // while `battery_pct` is left out altogether.
  UsageApp app{"Editor", std::nullopt, 30, std::nullopt, 1.5, std::nullopt, 120.0};
  EXPECT_EQ(
      codec::to_text(app),
      R"({"name":"Editor","file":null,"front_min":30,"net_down_mb":null,"net_up_mb":1.5,"memory_peak_mb":120.0})");
  EXPECT_EQ(must_read_buffered<UsageApp>(codec::to_text(app)), app);
  // Once set, `battery_pct` appears at its own place between `net_up_mb` and `memory_peak_mb`, not
  // at the end.
  app.battery_pct = 2.5;
  EXPECT_NE(codec::to_text(app).find(R"("net_up_mb":1.5,"battery_pct":2.5,"memory_peak_mb")"),
            std::string::npos);
  // JSON has no NaN, so the number becomes null. Since `net_up_mb` is optional, the text cannot be
  // told from one with an empty field.
  app.net_up_mb = std::nan("");
  EXPECT_NE(value_text(app).find(R"("net_up_mb":null)"), std::string::npos);

  // The last member is empty and its key is missing from the text, while the other two empty
  // optionals are null. A double of 0.0 keeps its decimal point.
  const UsageBackground service{"Spooler", "service", std::nullopt, 0.0, std::nullopt, 0.5, std::nullopt};
  EXPECT_EQ(codec::to_text(service), R"({"name":"Spooler","kind":"service","file":null,"cpu_min":0.0,)"
                                     R"("memory_peak_mb":null,"net_mb":0.5})");

  const UsageDay day{"2026-03-02", 60, false, std::nullopt, std::nullopt, 0, 0, {}, {}};
  const std::string day_text = codec::to_text(day);
  EXPECT_EQ(day_text, R"({"date":"2026-03-02","utc_offset_min":60,"complete":false,"first_use":null,)"
                      R"("last_use":null,"in_use_min":0,"idle_min":0,"apps":[],"background":[]})");
  // Nine keys means the parsed value keeps the null `first_use` and `last_use` too, just as the
  // text does.
  EXPECT_EQ(codec::to_value(day).size(), 9u);

  const UsageSend empty{1, {}, {}};
  EXPECT_EQ(codec::to_text(empty), R"({"version":1,"hours":[],"days":[]})");
  const UsageSend one{1, {{"2026-03-02T08:00:00Z", 60, 0, 0}}, {day}};
  EXPECT_EQ(must_read_buffered<UsageSend>(codec::to_text(one)), one);
  EXPECT_EQ(must_read_value<UsageSend>(value_text(one)), one);
  // The form kept under the setting `fleet_usage`: a text, then the bundle.
  auto kept =
      codec::from_text<std::pair<std::string, UsageSend>>(R"(["2026-03-02",)" + codec::to_text(one) + "]");
  // A pair is read from an array of exactly its two parts, in order.
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->second, one);
}

TEST(UsageRecords, ReaderRules) {
  // `first_use` is missing from this object and the record still reads, so an optional key may be
  // absent in the object form. The offset is signed: -840 minutes is 14 hours behind UTC.
  EXPECT_EQ(
      must_read_buffered<UsageDay>(R"({"date":"d","utc_offset_min":-840,"complete":true,"last_use":null,)"
                                   R"("in_use_min":1,"idle_min":2,"apps":[],"background":[]})")
          .utc_offset_min,
      -840);
  // Too few and too many elements are worded differently: 8 names the struct, 10 speaks of a
  // sequence. There is no conversion between types, so 1 is not true, and 2147483648 is one more
  // than an i32 can hold.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["d",0,true,null,null,0,0,[]])", "invalid length 8, expected struct UsageDay with 9 elements"},
      {R"(["d",0,true,null,null,0,0,[],[],1])", "invalid length 10, expected 9 elements in sequence"},
      {R"(["d",0,1,null,null,0,0,[],[]])", "invalid type: integer `1`, expected a boolean"},
      {R"(["d",2147483648,true,null,null,0,0,[],[]])", "invalid value: integer `2147483648`, expected i32"},
      {R"("d")", "invalid type: string \"d\", expected struct UsageDay"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(buffered_error<UsageDay>(text), want) << text;
  // In the array form no element may be left out, the optional ones included.
  const std::string six = R"(["Spooler","service",null,0.0,null,0.5])";
  // Column 39 is the closing bracket, the point where the reader finds that a seventh element is
  // not coming.
  EXPECT_EQ(text_error<UsageBackground>(six),
            "invalid length 6, expected struct UsageBackground with 7 elements at line 1 column 39");
  EXPECT_EQ(value_error<UsageBackground>(six), "invalid length 6, expected struct UsageBackground with 7 elements");
  EXPECT_EQ(buffered_error<UsageBackground>(six),
            "invalid length 6, expected struct UsageBackground with 7 elements");
  const UsageBackground seven{"Spooler", "service", std::nullopt, 0.0, std::nullopt, 0.5, 1.25};
  // With the seventh element present all three readers agree, even though this field is left out
  // of the object text when empty.
  const std::string seven_text = R"(["Spooler","service",null,0.0,null,0.5,1.25])";
  EXPECT_EQ(must_read<UsageBackground>(seven_text), seven);
  EXPECT_EQ(must_read_value<UsageBackground>(seven_text), seven);
  EXPECT_EQ(must_read_buffered<UsageBackground>(seven_text), seven);
  // `version` is an unsigned 32-bit number. 4294967296 is 2^32, one past the largest, and -1 is
  // below the smallest; both are refused, not wrapped.
  for (const char* bad :
       {R"({"version":4294967296,"hours":[],"days":[]})", R"({"version":-1,"hours":[],"days":[]})"}) {
    EXPECT_NE(buffered_error<UsageSend>(bad).find("invalid value: integer"), std::string::npos) << bad;
  }
  // A missing list is an error and does not count as an empty one.
  EXPECT_EQ(buffered_error<UsageSend>(R"({"version":1,"hours":[]})"), "missing field `days`");
  // An unknown key such as `x` is skipped without an error.
  EXPECT_EQ(must_read<UsageHour>(R"({"start":"s","in_use_min":1,"idle_min":2,"not_counted_min":3,"x":null})"),
            (UsageHour{"s", 1, 2, 3}));
  // A repeated key is refused as soon as its name is read. Column 20 is the closing quote of the
  // second `start`, before its value is looked at.
  EXPECT_EQ(
      text_error<UsageHour>(R"({"start":"s","start":"t","in_use_min":1,"idle_min":2,"not_counted_min":3})"),
      "duplicate field `start` at line 1 column 20");
}

TEST(UsageRecords, BatteryShare) {
  SharedItem item{"app.exe", "App", AppKind::StoreApp, Whose::You, 12.5};
  EXPECT_EQ(codec::to_text(item),
            R"({"id":"app.exe","name":"App","kind":"store_app","whose":"you","share":12.5})");
  // `share` is a plain number, not an optional, and NaN still becomes null. Both enums have the
  // word "windows", each in its own table.
  item.share = std::nan("");
  item.kind = AppKind::Windows;
  item.whose = Whose::Windows;
  EXPECT_EQ(codec::to_text(item),
            R"({"id":"app.exe","name":"App","kind":"windows","whose":"windows","share":null})");
}

TEST(WorkingHoursRecords, WrittenAndRead) {
  // Day 1 stands twice and after day 5. The record keeps the days as given, neither sorting them
  // nor dropping the repeat.
  const WorkingHours wh{{5, 1, 1}, "09:00", "17:00"};
  EXPECT_EQ(codec::to_text(wh), R"({"days":[5,1,1],"from":"09:00","to":"17:00"})");
  EXPECT_EQ(must_read<WorkingHours>(codec::to_text(wh)), wh);
  const UsagePlan plan{100, {{100, wh}, {200, {{1}, "08:00", "12:00"}}}};
  EXPECT_EQ(codec::to_text(plan),
            R"({"since":100,"hours":[{"start":100,"hours":{"days":[5,1,1],"from":"09:00",)"
            R"("to":"17:00"}},{"start":200,"hours":{"days":[1],"from":"08:00","to":"12:00"}}]})");
  EXPECT_EQ(must_read_value<UsagePlan>(value_text(plan)), plan);
  // The days are bytes when read, so 300 fails as a value out of range and 1.5 as a wrong type. A
  // text is not taken for a list of its characters.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"days":[1,2,300],"from":"a","to":"b"})", "invalid value: integer `300`, expected u8"},
      {R"({"days":"12345","from":"a","to":"b"})", "invalid type: string \"12345\", expected a sequence"},
      {R"({"days":[1.5],"from":"a","to":"b"})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"days":[1],"from":"a"})", "missing field `to`"},
      {R"([[1],"a"])", "invalid length 2, expected struct WorkingHours with 3 elements"},
      {R"([[1],"a","b","c"])", "invalid length 4, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct WorkingHours"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(value_error<WorkingHours>(text), want) << text;
  // Column 34 is the 3, after two complete elements. The empty days and times before it raise no
  // error: reading does not check whether hours make sense, `covers` does.
  EXPECT_EQ(text_error<HoursFrom>(R"([1,{"days":[],"from":"","to":""},3])"),
            "trailing characters at line 1 column 34");
  EXPECT_EQ(value_error<UsagePlan>(R"([1])"), "invalid length 1, expected struct UsagePlan with 2 elements");
}

std::int64_t at(int day, unsigned hour, unsigned minute) {
  // March 2026: the 2nd is a Monday, the 6th a Friday, the 7th a Saturday.
  return DateTime::from_civil(2026, 3, static_cast<unsigned>(day), hour, minute, 0).seconds;
}

TEST(WorkingHoursRecords, PlanCovers) {
  // One entry, with both it and the plan starting at 0, so only the weekday and the time of day
  // can decide.
  auto plan_of = [](WorkingHours wh) { return UsagePlan{0, {{0, std::move(wh)}}}; };
  const UsagePlan office = plan_of({{1, 2, 3, 4, 5}, "09:00", "17:00"});
  struct Case {
    std::int64_t instant;
    std::int64_t offset;
    bool covered;
  };
  // The start of the window is included and the end is not: 09:00 is covered and 17:00 is not. The
  // offset is in seconds and added first, so 15:59 with 3600 is 16:59 and covered, while 16:00
  // becomes 17:00 and is not. Monday 07:30 with 5400 is exactly 09:00.
  const Case cases[] = {
      {at(6, 16, 59), 0, true},    {at(6, 17, 0), 0, false},     {at(7, 9, 0), 0, false},
      {at(6, 9, 0), 0, true},      {at(6, 8, 59), 0, false},     {at(6, 15, 59), 3600, true},
      {at(6, 16, 0), 3600, false}, {at(6, 23, 30), 3600, false}, {at(2, 7, 30), 5400, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(office.covers(c.instant, c.offset), c.covered) << c.instant << " " << c.offset;

  // Times must be two-digit full hours up to 23:00, the end must come after the start on the same
  // day, and days run from 1 to 7. One bad day spoils the entry: `{5, 8}` does not cover a Friday,
  // although 5 is Friday.
  for (const WorkingHours& unusable :
       {WorkingHours{{1, 2, 3, 4, 5}, "9:00", "17:00"}, WorkingHours{{1, 2, 3, 4, 5}, "09:30", "17:00"},
        WorkingHours{{1, 2, 3, 4, 5}, "24:00", "17:00"}, WorkingHours{{1, 2, 3, 4, 5}, "09:00", "09:00"},
        WorkingHours{{1, 2, 3, 4, 5}, "22:00", "06:00"}, WorkingHours{{0}, "00:00", "23:00"},
        WorkingHours{{8}, "00:00", "23:00"}, WorkingHours{{5, 8}, "00:00", "23:00"},
        WorkingHours{{}, "00:00", "23:00"}, WorkingHours{{5}, "09:00:00", "17:00"}}) {
    EXPECT_FALSE(plan_of(unusable).covers(at(6, 10, 0), 0)) << codec::to_text(unusable);
  }

  UsagePlan later = office;
  // `since` cuts off all that came before it, whatever the entries say. The moment itself counts,
  // so 12:00 is covered and 11:00 is not.
  later.since = at(6, 12, 0);
  EXPECT_FALSE(later.covers(at(6, 11, 0), 0));
  EXPECT_TRUE(later.covers(at(6, 12, 0), 0));

  // The instant picks the entry. 09:30 on the 6th comes after the first start and before the
  // second, so 09:00 to 10:00 applies; 13:00 comes after both, so 13:00 to 14:00 does.
  const UsagePlan two{0, {{at(6, 0, 0), {{5}, "09:00", "10:00"}}, {at(6, 12, 0), {{5}, "13:00", "14:00"}}}};
  EXPECT_FALSE(two.covers(at(5, 9, 30), 0));  // before the first entry began
  EXPECT_TRUE(two.covers(at(6, 9, 30), 0));
  EXPECT_FALSE(two.covers(at(6, 11, 0), 0));  // between the starts: judged by the first entry only
  EXPECT_TRUE(two.covers(at(6, 13, 0), 0));
  EXPECT_FALSE(two.covers(at(6, 9, 30), INT64_MAX));  // a local time past the range covers nothing
}

TEST(WorkingHoursRecords, HourIsShared) {
  const UsagePlan office{0, {{0, {{1, 2, 3, 4, 5}, "09:00", "17:00"}}}};
  // The start must parse, fall on a full hour and lie in the plan. 12:00 at +02:00 is 10:00 UTC
  // and passes; half an hour or half a second past the hour does not. Text that is no time gives
  // false, not an error.
  const std::pair<std::string, bool> cases[] = {
      {"2026-03-06T10:00:00Z", true},  {"2026-03-06T12:00:00+02:00", true},
      {"2026-03-06T10:30:00Z", false}, {"2026-03-06T10:00:00.500Z", false},
      {"2026-03-07T10:00:00Z", false}, {"yesterday", false},
  };
  for (const auto& [start, shared] : cases) EXPECT_EQ(hour_is_shared(start, office, 0), shared) << start;
  // With a half-hour offset the UTC hour is not a local hour.
  EXPECT_FALSE(hour_is_shared("2026-03-06T10:00:00Z", office, 1800));
  // 09:30 UTC plus 1800 seconds is 10:00 local, a full hour on a Friday within the plan.
  EXPECT_TRUE(hour_is_shared("2026-03-06T09:30:00Z", office, 1800));
}

}  // namespace
}  // namespace app_lib::records_test
