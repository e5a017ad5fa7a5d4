#include "engine/usage/company.h"

#include <gtest/gtest.h>

#include "base/records/datetime.h"
#include "engine/usage/counter.h"

namespace app_lib::engine::usage::company {
namespace {

// Friday 2026-03-06 12:30 local time at one hour east of UTC.
constexpr std::int64_t kCompanyNow = 1'772'796'600;
constexpr std::int32_t kCompanyOffset = 3600;
constexpr std::int64_t kFridayMidnight = 1'772'751'600;  // 2026-03-06 00:00 local
const WorkingHours kNineToFive{{1, 2, 3, 4, 5}, "09:00", "17:00"};

std::string utc_text(std::int64_t t) {
  return DateTime::from_unix(t).to_rfc3339_seconds_z();
}

TEST(CompanyPlan, NewHoursApplyFromTheNextHourAndBegunEntriesStay) {
  const auto plan = update_plan(std::nullopt, kNineToFive, kCompanyNow, kCompanyOffset);
  const auto next = kFridayMidnight + 13 * 3600;
  EXPECT_EQ(plan.since, next);
  ASSERT_EQ(plan.hours.size(), 1u);
  EXPECT_EQ(plan.hours[0].start, next);
  EXPECT_EQ(update_plan(plan, kNineToFive, kCompanyNow, kCompanyOffset), plan)
      << "the same hours change nothing";
  const WorkingHours later{{1, 2, 3, 4, 5}, "10:00", "18:00"};
  auto changed = update_plan(plan, later, kCompanyNow, kCompanyOffset);
  ASSERT_EQ(changed.hours.size(), 1u) << "an entry that has not begun is replaced";
  EXPECT_EQ(changed.hours[0].hours, later);
  changed = update_plan(changed, kNineToFive, kCompanyNow + 2 * 86400, kCompanyOffset);
  ASSERT_EQ(changed.hours.size(), 2u) << "one that has begun stays";
  EXPECT_EQ(changed.hours[1].start, kFridayMidnight + 2 * 86400 + 13 * 3600);
  changed = update_plan(changed, later, kCompanyNow + 20 * 86400, kCompanyOffset);
  EXPECT_EQ(changed.hours.size(), 2u) << "entries replaced more than nine days ago go";
  EXPECT_EQ(changed.since, next);
}

TEST(CompanyReport, OnlyWorkingHoursOfTheLastWeekAndTheBusiestApps) {
  UsagePlan plan{kFridayMidnight - 10 * 86400, {{kFridayMidnight - 10 * 86400, kNineToFive}}};
  const auto days = window_days(plan, kCompanyNow, kCompanyOffset);
  ASSERT_EQ(days.size(), 6u) << "Friday a week ago to today, without the weekend";
  EXPECT_TRUE(days.front().complete);
  EXPECT_FALSE(days.back().complete);
  EXPECT_EQ(days.back().hours.size(), 3u) << "09:00, 10:00 and 11:00 have ended at 12:30";

  ReportInputs in;
  const auto nine = kFridayMidnight + 9 * 3600;
  in.hours = {{.hour = nine,
               .in_use_ms = 1'800'000,
               .idle_ms = 600'000,
               .screen_off_ms = 300'000,
               .first_use = nine + 120,
               .last_use = nine + 3000},
              {.hour = kFridayMidnight + 20 * 3600, .in_use_ms = 3'600'000}};
  auto& friday = in.day_programs["2026-03-06"];
  for (int i = 0; i < 32; ++i) {
    db::usage::UsageAppFigures f;
    f.front_ms = (40 - i) * 60'000;
    friday[fmt::format("/apps/app{:02}", i)] = f;
  }
  friday["/usr/bin/sync"].cpu_bg_ms = 600'000;
  friday["/usr/bin/sync"].mem_samples = 1;
  friday["/usr/bin/sync"].mem_peak = 3 * 1'048'576;
  friday["win:kworker"].cpu_bg_ms = 900'000;
  in.programs["/apps/app00"] = {db::usage::UsageAppKind::Program, "Editor", "/apps/app00", {}, {}};
  in.internet["2026-03-06"]["/apps/app00"] = {5 * 1'048'576, 1'048'576};
  in.battery["2026-03-06"]["/apps/app00"] = 0.25;

  const auto report = build_report(plan, kCompanyNow, kCompanyOffset, in);
  const auto& hour = *std::find_if(report.hours.begin(), report.hours.end(),
                                   [&](const UsageHour& h) { return h.start == "2026-03-06T08:00:00Z"; });
  EXPECT_EQ(hour.in_use_min, 30u);
  EXPECT_EQ(hour.idle_min, 10u);
  EXPECT_EQ(hour.not_counted_min, 15u) << "the screen-off minutes are in none of the three";
  const auto& day = report.days.back();
  EXPECT_EQ(day.date, "2026-03-06");
  EXPECT_EQ(day.in_use_min, 30u) << "the evening hour is outside the working hours";
  EXPECT_EQ(day.first_use, "2026-03-06T08:02:00Z");
  EXPECT_EQ(day.utc_offset_min, 60);
  ASSERT_EQ(day.apps.size(), 31u);
  EXPECT_EQ(day.apps[0].name, "Editor");
  EXPECT_EQ(day.apps[0].net_down_mb, 5.0);
  EXPECT_EQ(day.apps[0].battery_pct, 25.0);
  EXPECT_EQ(day.apps[1].net_down_mb, 0.0) << "a day with internet figures gives 0 to the others";
  EXPECT_EQ(day.apps[30].name, "Other");
  EXPECT_EQ(day.apps[30].front_min, 10u + 9u) << "the two past the thirty";
  ASSERT_EQ(day.background.size(), 1u) << "parts of the system are left out";
  EXPECT_EQ(day.background[0].name, "sync");
  EXPECT_EQ(day.background[0].cpu_min, 10.0);
  EXPECT_EQ(day.background[0].memory_peak_mb, 3.0);

  auto trimmed = report;
  const auto removed = trim_to_size(trimmed, 2000);
  EXPECT_GT(removed, 0u);
  EXPECT_LE(codec::to_text(trimmed).size(), 2000u);
  EXPECT_EQ(trimmed.days.size(), 1u) << "the oldest days go first";
  EXPECT_EQ(trimmed.days[0].date, "2026-03-06");
}

TEST(CompanyReport, TheCounterCountsInsideThePlansHours) {
  const auto tuesday_ten = kFridayMidnight - 3 * 86400 + 10 * 3600;
  EXPECT_FALSE(usage_counter::in_working_hours(tuesday_ten, kCompanyOffset)) << "no plan, no working hours";
  usage_counter::set_current_plan(UsagePlan{0, {{0, kNineToFive}}});
  EXPECT_TRUE(usage_counter::in_working_hours(tuesday_ten, kCompanyOffset));
  EXPECT_FALSE(usage_counter::in_working_hours(tuesday_ten + 7 * 3600, kCompanyOffset));
  EXPECT_FALSE(usage_counter::in_working_hours(kFridayMidnight + 86400 + 10 * 3600, kCompanyOffset))
      << "Saturday";
  usage_counter::set_current_plan(std::nullopt);
}

TEST(CompanyReport, SanitizeKeepsOnlyTheSpanAndCapsEveryFigure) {
  const auto from = kCompanyNow - 30 * 86400;
  UsageSend in;
  for (int i = 0; i < 230; ++i) in.hours.push_back({utc_text(kCompanyNow - 3600 - i * 3600), 70, 5, 5});
  in.hours.push_back({"2026-03-06T09:30:00+01:00", 1, 2, 3});  // the same moment as 08:30Z, given later
  in.hours.push_back({"not a time", 1, 1, 1});
  in.hours.push_back({utc_text(kCompanyNow - 1800), 1, 1, 1});  // not yet ended
  for (int g = 9; g >= 0; --g) {
    UsageDay d;
    d.date = db::usage::local_day(kCompanyNow - g * 86400, kCompanyOffset);
    d.utc_offset_min = 900;
    d.in_use_min = 5000;
    d.first_use = utc_text(kCompanyNow - g * 86400);
    d.last_use = utc_text(kCompanyNow + 60);  // after `to`
    d.apps = {{"\tEditor\n", "C:\\Apps\\editor.exe", 2000, 1e12, -3, std::nan(""), 12.34},
              {"  ", std::nullopt, 1, {}, {}, {}, {}},
              {"", "/bin/tool", 1, {}, {}, {}, {}}};
    d.background = {{"disk", "driver", {}, 1, {}, {}, {}}, {"svc", "service", "x.exe", 1.26, {}, {}, 150}};
    in.days.push_back(std::move(d));
  }
  in.days.push_back({.date = "2026-03-07"});
  in.days.push_back({.date = "2026-02-30"});

  const auto out = sanitize(in, from, kCompanyNow, kCompanyOffset);
  ASSERT_EQ(out.hours.size(), 168u) << "a week back at most, then the last 200";
  EXPECT_EQ(out.hours.back().start, utc_text(kCompanyNow - 3600)) << "an hour that has not ended goes";
  const auto nine = std::find_if(out.hours.begin(), out.hours.end(),
                                 [](const UsageHour& h) { return h.start == "2026-03-06T08:30:00Z"; });
  ASSERT_NE(nine, out.hours.end());
  EXPECT_EQ(std::tuple(nine->in_use_min, nine->idle_min, nine->not_counted_min), std::tuple(1u, 2u, 3u))
      << "the later of two hours with the same start";
  EXPECT_EQ(std::tuple(out.hours[0].in_use_min, out.hours[0].idle_min, out.hours[0].not_counted_min),
            std::tuple(60u, 0u, 0u));
  ASSERT_EQ(out.days.size(), 8u) << "today and seven days back; tomorrow and 30 February go";
  EXPECT_EQ(out.days.back().date, "2026-03-06");
  const auto& d = out.days.back();
  EXPECT_EQ(d.utc_offset_min, 840);
  EXPECT_EQ(d.in_use_min, 1440u);
  EXPECT_EQ(d.first_use, utc_text(kCompanyNow));
  EXPECT_EQ(d.last_use, std::nullopt);
  ASSERT_EQ(d.apps.size(), 2u) << "an app with neither name nor file goes";
  EXPECT_EQ(d.apps[0].name, "Editor");
  EXPECT_EQ(d.apps[0].file, "editor.exe");
  EXPECT_EQ(d.apps[0].front_min, 1440u);
  EXPECT_EQ(d.apps[0].net_down_mb, 100'000'000.0);
  EXPECT_EQ(d.apps[0].net_up_mb, 0.0);
  EXPECT_EQ(d.apps[0].battery_pct, std::nullopt);
  EXPECT_EQ(d.apps[0].memory_peak_mb, 12.3);
  EXPECT_EQ(d.apps[1].name, "tool") << "an empty name takes the file";
  ASSERT_EQ(d.background.size(), 1u) << "a kind other than program or service goes";
  EXPECT_EQ(d.background[0].file, std::nullopt);
  EXPECT_EQ(d.background[0].cpu_min, 1.3);
  EXPECT_EQ(d.background[0].battery_pct, 100.0);
}

TEST(CompanyReport, SmallHelpers) {
  const std::int64_t max = INT64_MAX;
  const struct {
    std::vector<ProfileTimes> profiles;
    std::optional<std::int64_t> until;
  } sign_outs[] = {
      {{}, std::nullopt},
      {{{std::nullopt, std::nullopt}}, std::nullopt},
      {{{100, 200}, {300, std::nullopt}}, max},
      {{{100, 200}, {std::nullopt, 150}}, 200},
      {{{500, 400}}, max},  // loaded again after the last unload
      {{{400, 400}}, 400},
  };
  for (const auto& c : sign_outs) EXPECT_EQ(latest_sign_out(c.profiles), c.until);

  EXPECT_FALSE(timestamp_not_on_day(kCompanyOffset, "2026-03-06", "2026-03-05T23:30:00Z")) << "00:30 local";
  EXPECT_TRUE(timestamp_not_on_day(kCompanyOffset, "2026-03-05", "2026-03-05T23:30:00Z"));
  EXPECT_TRUE(timestamp_not_on_day(kCompanyOffset, "2026-03-06", "yesterday"));

  EXPECT_EQ(timestamp_in_window("2026-03-06T12:30:00+01:00", kCompanyNow - 3600, kCompanyNow),
            "2026-03-06T11:30:00Z");
  EXPECT_EQ(timestamp_in_window("2026-03-06T11:30:01Z", kCompanyNow - 3600, kCompanyNow), std::nullopt);
  EXPECT_EQ(timestamp_in_window(std::nullopt, kCompanyNow - 3600, kCompanyNow), std::nullopt);

  UsagePlan plan{kFridayMidnight - 10 * 86400, {{kFridayMidnight - 10 * 86400, kNineToFive}}};
  const auto window = window_days(plan, kCompanyNow, kCompanyOffset);
  UsageDay today{.date = "2026-03-06", .complete = true};
  EXPECT_TRUE(find_day_by_date(window, today));
  EXPECT_FALSE(today.complete) << "takes the window's flag";
  UsageDay saturday{.date = "2026-02-28", .complete = true};
  EXPECT_FALSE(find_day_by_date(window, saturday));
  EXPECT_TRUE(saturday.complete);
}

}  // namespace
}  // namespace app_lib::engine::usage::company
