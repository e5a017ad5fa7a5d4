#include "engine/usage/app_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace app_lib::usage_counter {
namespace {

using namespace std::chrono;
using commands::usage::ReportRows;
using engine::usage::UsageRange;

// 2024-03-15 09:30 local time at one hour east of UTC.
constexpr std::int64_t kAppNow = 1'710'491'400;
constexpr std::int32_t kAppOffset = 3600;
constexpr std::int64_t kAppMidnight = 1'710'457'200;

db::usage::UsageAppFigures figures(std::int64_t in_use, std::int64_t front, std::int64_t cpu,
                                   std::int64_t bg = 0) {
  db::usage::UsageAppFigures f;
  f.in_use_ms = in_use;
  f.front_ms = front;
  f.cpu_ms = cpu;
  f.cpu_bg_ms = bg;
  return f;
}

ReportRows today_rows() {
  ReportRows rows;
  rows.range = UsageRange::Today;
  rows.now = kAppNow;
  rows.utc_offset = kAppOffset;
  rows.first_day = rows.last_day = 2024y / March / 15;
  db::usage::UsagePeriodRow eight;
  eight.hour = kAppMidnight + 8 * 3600;
  eight.in_use_ms = 1000;
  eight.first_use = kAppMidnight + 8 * 3600 + 60;
  eight.last_use = kAppMidnight + 8 * 3600 + 120;
  rows.hours = {eight};
  rows.since = kAppNow - 40 * 86400;
  return rows;
}

TEST(UsageReportBuilder, BarsOfTheDayAndOfTheWeek) {
  AppUsageCounter counter("/opt/corvantis");
  auto report = counter.build_report(today_rows()).report;
  EXPECT_EQ(report.by, "hour");
  ASSERT_EQ(report.bars.size(), 10u) << "00:00 to 09:00 at 09:30";
  EXPECT_EQ(report.bars[0].start, "2024-03-15T00:00:00+01:00");
  EXPECT_TRUE(report.bars[8].counted);
  EXPECT_FALSE(report.bars[9].counted);
  EXPECT_EQ(report.totals.in_use_ms, 1000);
  EXPECT_EQ(report.first_use, "2024-03-15T08:01:00+01:00");
  EXPECT_EQ(report.last_use, "2024-03-15T08:02:00+01:00");
  EXPECT_EQ(report.since, "2024-02-04T09:30:00+01:00");

  auto rows = today_rows();
  rows.range = UsageRange::Week;
  rows.first_day = 2024y / March / 9;
  rows.days = {{.day = "2024-03-10", .idle_ms = 7}};
  report = counter.build_report(rows).report;
  EXPECT_EQ(report.by, "day");
  ASSERT_EQ(report.bars.size(), 7u);
  EXPECT_FALSE(report.bars[0].counted);
  EXPECT_TRUE(report.bars[1].counted);
  EXPECT_EQ(report.bars[1].start, "2024-03-10T00:00:00+01:00");
  EXPECT_EQ(report.first_use, std::nullopt);
  EXPECT_EQ(local_time_text(0, -5400), "1969-12-31T22:30:00-01:30");
}

TEST(UsageReportBuilder, AppsTheirOrderAndWhichToCheck) {
  auto rows = today_rows();
  const std::int64_t busy = 1'800'000;
  rows.app_totals = {
      {"/usr/bin/b", figures(10, 20, 5)},           {"/usr/bin/a", figures(10, 20, 5)},
      {"/usr/bin/quiet", figures(0, 0, 0)},         {"/usr/bin/sync", figures(0, 0, busy, busy)},
      {"/usr/bin/seen", figures(0, 0, busy, busy)}, {"/opt/corvantis/helper", figures(0, 0, busy, busy)},
      {"win:kworker", figures(0, 0, 40)},           {"/usr/bin/first", figures(50, 50, 0)},
  };
  const auto program = [](std::string name, std::string path, std::optional<std::int64_t> front = {}) {
    return db::usage::UsageAppRecord{
        db::usage::UsageAppKind::Program, std::move(name), std::move(path), {}, front};
  };
  rows.apps = {{"/usr/bin/b", program("B", "/usr/bin/b")},
               {"/usr/bin/a", program("A", "/usr/bin/a")},
               {"/usr/bin/sync", program("Sync", "/usr/bin/sync", kAppNow - 31 * 86400)},
               {"/usr/bin/seen", program("Seen", "/usr/bin/seen", kAppNow - 5 * 86400)},
               {"/opt/corvantis/helper", program("Helper", "/opt/Corvantis/helper")}};
  AppUsageCounter counter("/opt/corvantis");
  const auto built = counter.build_report(rows);
  std::vector<std::string> order;
  for (const auto& a : built.report.apps) order.push_back(a.id);
  EXPECT_EQ(order,
            (std::vector<std::string>{"/usr/bin/first", "/usr/bin/a", "/usr/bin/b", "/opt/corvantis/helper",
                                      "/usr/bin/seen", "/usr/bin/sync", "win:kworker"}))
      << "the quiet app is left out; equal figures go by name";
  const auto find = [&](std::string_view id) {
    return *std::find_if(built.report.apps.begin(), built.report.apps.end(),
                         [&](auto& a) { return a.id == id; });
  };
  ASSERT_TRUE(find("/usr/bin/sync").to_check);
  EXPECT_EQ(find("/usr/bin/sync").to_check->why, "counted");
  EXPECT_FALSE(find("/usr/bin/seen").to_check) << "in front 5 days ago";
  EXPECT_FALSE(find("/opt/corvantis/helper").to_check) << "this program's own files";
  EXPECT_EQ(find("win:kworker").name, "kworker (system)") << "a part of the system has its marker";
  EXPECT_EQ(find("win:kworker").kind, engine::usage::ProgramKind::Windows);
  EXPECT_FALSE(find("win:kworker").has_folder);
  EXPECT_EQ(built.folders.size(), 5u);
}

// A busy program not seen in front lately: the system's record of program
// runs, when it has the program, says whether it is to be checked; only
// without it do the counter's own figures.
TEST(UsageReportBuilder, TheSystemsRecordOfRunsDecidesBeforeTheCounter) {
  const std::int64_t busy = 2'400'000;  // 40 minutes in the background
  struct Case {
    std::string what;
    std::optional<std::int64_t> last_front, last_run;
    std::optional<engine::usage::ToCheck> to_check;
  };
  const Case cases[] = {
      {"last run 31 days ago", std::nullopt, kAppNow - 31 * 86400,
       engine::usage::ToCheck{"windows", "2024-02-13T09:30:00+01:00"}},
      {"last run 31 days ago, in front 5 days ago", kAppNow - 5 * 86400, kAppNow - 31 * 86400, std::nullopt},
      {"last run 10 days ago", std::nullopt, kAppNow - 10 * 86400, std::nullopt},
      {"no record of its runs", std::nullopt, std::nullopt, engine::usage::ToCheck{"counted", std::nullopt}},
  };
  AppUsageCounter counter("/opt/corvantis");
  for (const auto& c : cases) {
    auto rows = today_rows();
    rows.app_totals = {{"/usr/bin/sync", figures(0, 0, busy, busy)}};
    rows.apps = {{"/usr/bin/sync", db::usage::UsageAppRecord{db::usage::UsageAppKind::Program, "Sync",
                                                             "/usr/bin/Sync", {}, c.last_front}}};
    if (c.last_run) rows.last_runs = {{"/usr/bin/sync", DateTime::from_unix(*c.last_run)}};
    const auto report = counter.build_report(rows).report;
    ASSERT_EQ(report.apps.size(), 1u) << c.what;
    EXPECT_EQ(report.apps[0].to_check, c.to_check) << c.what;
  }
}

// Which process a program row names as running: only programs that are not
// this program's own files; of several, the first started.
TEST(UsageReportBuilder, RunningProgramsNameTheirFirstProcess) {
  auto rows = today_rows();
  rows.app_totals = {{"/usr/bin/editor", figures(10, 10, 5)},
                     {"/opt/corvantis/helper", figures(10, 10, 5)},
                     {"win:kworker", figures(0, 0, 40)},
                     {"svc:cron", figures(0, 0, 40)},
                     {"/usr/bin/idle", figures(10, 10, 5)},
                     {"/opt/\u00e9diteur/run", figures(10, 10, 5)}};
  rows.apps = {{"/usr/bin/editor", db::usage::UsageAppRecord{db::usage::UsageAppKind::Program, "Editor",
                                                             "/usr/bin/editor", {}, {}}},
               {"/opt/corvantis/helper", db::usage::UsageAppRecord{db::usage::UsageAppKind::Program, "Helper",
                                                                   "/opt/corvantis/helper", {}, {}}},
               {"svc:cron", db::usage::UsageAppRecord{db::usage::UsageAppKind::Service, "cron", "/usr/sbin/cron",
                                                      "cron", {}}}};
  const auto process = [](std::uint32_t pid, std::string path, std::uint64_t started_at) {
    platform::processes::ProcessInfo p;
    p.pid = pid;
    p.path = path;
    p.name = std::filesystem::path(path).filename().string();
    p.started_at = started_at;
    return p;
  };
  rows.running = {process(800, "/usr/bin/editor", 200), process(900, "/usr/bin/Editor", 100),
                  process(700, "/usr/bin/editor", 100), process(600, "/opt/corvantis/helper", 50),
                  process(500, "/usr/sbin/cron", 50), process(400, "/opt/\u00c9diteur/run", 50)};
  AppUsageCounter counter("/opt/corvantis");
  const auto report = counter.build_report(rows).report;
  std::map<std::string, std::optional<engine::usage::RunningProcess>> running;
  for (const auto& a : report.apps) running[a.id] = a.running;
  EXPECT_EQ(running["/usr/bin/editor"], (engine::usage::RunningProcess{700, "editor", 100}));
  EXPECT_EQ(running["/opt/corvantis/helper"], std::nullopt);
  EXPECT_EQ(running["win:kworker"], std::nullopt);
  EXPECT_EQ(running["svc:cron"], std::nullopt);
  EXPECT_EQ(running["/usr/bin/idle"], std::nullopt);
  // A program id lowers every letter of its path, not only the ASCII ones.
  EXPECT_EQ(running["/opt/\u00e9diteur/run"], (engine::usage::RunningProcess{400, "run", 50}));
  EXPECT_EQ(running.size(), 6u);
}

TEST(UsageReportBuilder, BatteryAppsTakeTheirNames) {
  app_lib::usage::BatteryAnswer answer;
  answer.apps = {{"/usr/bin/Player", 0.2, engine::usage::Whose::You},
                 {"/usr/bin/player ", 0.3, engine::usage::Whose::You},
                 {"/usr/bin/zed", 0.5, engine::usage::Whose::Windows}};
  std::unordered_map<std::string, db::usage::UsageAppRecord> apps = {
      {"/usr/bin/player", {db::usage::UsageAppKind::Program, "Player", "/usr/bin/player", {}, {}}}};
  AppUsageCounter counter("/opt/corvantis");
  const auto named = counter.name_battery_apps(answer, apps);
  ASSERT_EQ(named.apps.size(), 2u);
  EXPECT_EQ(named.apps[0].app, "Player");
  EXPECT_DOUBLE_EQ(named.apps[0].share, 0.5);
  EXPECT_EQ(named.apps[1].app, "zed");
}

}  // namespace
}  // namespace app_lib::usage_counter
