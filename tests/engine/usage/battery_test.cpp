#include "engine/usage/battery.h"

#include <gtest/gtest.h>

namespace app_lib::usage_battery {
namespace {

// The record as the system's tool writes it, with a person's, the system's
// and another person's apps, and lines that do not count.
constexpr std::string_view kBatteryRecord =
    "\xEF\xBB\xBF"
    "AppId,UserId,TimeStamp,OnBattery,DisplayEnergyConsumption,TotalEnergyConsumption\r\n"
    "\"C:\\Apps\\Player.exe\",S-1-5-21-0-0-0-1000,2025-03-01 09:00:00,True,300,1000\r\n"
    "\"C:\\Apps\\Player.exe\",s-1-5-21-0-0-0-1000,2025-03-01T09:10:00.5,TRUE,100,1000\r\n"
    "svchost.exe,S-1-5-18,2025-03-01 09:20:00,true,0,1999\r\n"
    "tiny.exe,S-1-5-18,2025-03-01 09:21:00,true,0,1\r\n"
    "Other.exe,S-1-5-21-0-0-0-1001,2025-03-01 09:30:00,true,0,9000\r\n"
    "EMI_Counter,S-1-5-18,2025-03-01 09:31:00,true,0,9000\r\n"
    "\"Mains, plugged.exe\",S-1-5-21-0-0-0-1000,2025-03-01 09:40:00,false,0,9000\r\n"
    "late.exe,S-1-5-21-0-0-0-1000,not a time,true,0,9000\r\n"
    "\r\n";

TEST(BatteryRecord, ReadsTheLinesThatCount) {
  EXPECT_EQ(split_fields(R"(a, "b ""c"", d",  e)"), (std::vector<std::string>{"a", "b \"c\", d", "e"}));
  auto record = parse_record(kBatteryRecord);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->rows.size(), 5u)
      << "the record's own counter, mains power and an unreadable time do not count";
  EXPECT_EQ(record->first, 1'740'819'600);
  EXPECT_EQ(record->last, 1'740'822'000) << "a line on mains power still moves the span";
  EXPECT_EQ(record->rows[1].time, 1'740'820'200) << "the fraction of a second is dropped";
  EXPECT_EQ(parse_record("").error(), "The battery record was empty");
  EXPECT_EQ(parse_record("AppId,UserId,TimeStamp,OnBattery,TotalEnergyConsumption\n").error(),
            "The battery record has no DisplayEnergyConsumption column");
}

TEST(BatteryRecord, SharesOfThePersonsAndTheSystemsApps) {
  const auto record = *parse_record(kBatteryRecord);
  const auto answer = answer_from(record, 1'740'830'000, "S-1-5-21-0-0-0-1000", 1'740'819'600, 1'740'830'000);
  EXPECT_TRUE(answer.said);
  EXPECT_TRUE(answer.on_battery);
  ASSERT_EQ(answer.apps.size(), 2u) << "another person's app is left out, and one under 0.05 %";
  EXPECT_EQ(answer.apps[0].app, "C:\\Apps\\Player.exe") << "the person's lines, whatever the case of the id";
  EXPECT_EQ(answer.apps[0].whose, engine::usage::Whose::You);
  EXPECT_DOUBLE_EQ(answer.apps[0].share, 0.5);
  EXPECT_EQ(answer.apps[1].app, "svchost.exe");
  EXPECT_EQ(answer.apps[1].whose, engine::usage::Whose::Windows);
  EXPECT_DOUBLE_EQ(answer.apps[1].share, 1999.0 / 4000.0);
  EXPECT_DOUBLE_EQ(*answer.screen_share, 400.0 / 4000.0);
  EXPECT_EQ(answer.from, "2025-03-01T09:00:00Z");
  const auto before = answer_from(record, 1'740'830'000, "S-1-5-21-0-0-0-1000", 0, 1'740'819'600);
  EXPECT_FALSE(before.on_battery);
  EXPECT_TRUE(before.apps.empty());
  EXPECT_EQ(before.screen_share, std::nullopt);
}

}  // namespace
}  // namespace app_lib::usage_battery
