/*
 * Checks the usage statistics against a real database file: hourly batches are recorded, summed
 * into days and apps, given final network figures, pruned, reset and read back. One record call
 * feeds the hour, day, app and work-hour tables and the last-seen time together, so the tests
 * compare these with plain SQL. The offset decides on which local day an hour falls, and the
 * function passed in decides which hours count as work.
 */
#include "store/db/usage.h"

#include <gtest/gtest.h>

#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::db::usage {
namespace {

using namespace std::chrono;
using testing::exec_on_file;
using testing::open_or_fail;
using testing::query_file;
using testing::TempFolder;

constexpr std::int64_t kDbHour = 1'704'103'200;  // 2024-01-01T10:00:00Z

UsageHourEntry hour_entry(std::optional<std::int64_t> first, std::optional<std::int64_t> last,
                          std::map<std::string, UsageAppFigures> apps = {}) {
  UsageHourEntry e;
  e.in_use_ms = 1000;
  e.idle_ms = 200;
  e.first_use = first;
  e.last_use = last;
  e.apps = std::move(apps);
  return e;
}

UsageAppFigures figures(std::int64_t front, std::int64_t peak) {
  UsageAppFigures f;
  f.front_ms = front;
  f.cpu_ms = 5;
  f.mem_peak = peak;
  f.net_down = 7;
  return f;
}

const WorkHourTest kAlways = [](std::int64_t) { return true; };
const WorkHourTest kNever = [](std::int64_t) { return false; };

class DbUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
  }
  void record_batch(const UsageHours& batch, std::int32_t offset, const WorkHourTest& work,
                    std::vector<UsageSeenApp> seen = {}) {
    auto done = record(*database_, batch, offset, seen, 42, work);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  std::vector<std::string> q(std::string_view sql) { return query_file(database_->file(), sql); }
  TempFolder temp_;
  std::shared_ptr<Database> database_;
};

TEST_F(DbUsage, RecordingTwiceAddsCountersAndKeepsExtremes) {
  const UsageHours batch = {
      {kDbHour, hour_entry(100, 200, {{"editor", figures(10, 50)}, {"browser", figures(1, 9)}})},
      {kDbHour + 3600, hour_entry(std::nullopt, 3700 + kDbHour, {})},
  };
  const std::vector<UsageSeenApp> seen = {
      {"editor", {UsageAppKind::Program, "Editor", "C:\\ed.exe", {}, 500}}};
  record_batch(batch, 0, kAlways, seen);
  record_batch(batch, 0, kAlways, seen);
  // The second recording doubles in_use_ms from 1000 to 2000 but leaves the first and last use as
  // they were. IFNULL is needed because || with a NULL gives NULL in SQLite, which would lose the
  // whole line.
  EXPECT_EQ(
      q("SELECT hour || ':' || in_use_ms || ':' || IFNULL(first_use, 'N') || ':' || last_use FROM usage_hour "
        "ORDER BY hour"),
      (std::vector<std::string>{std::to_string(kDbHour) + ":2000:100:200",
                                std::to_string(kDbHour + 3600) + ":2000:N:" + std::to_string(kDbHour + 3700)}));
  // Two hours recorded twice make 4 x 1000 ms for the day. The second hour has no first use, and
  // that must not wipe out the day's 100.
  EXPECT_EQ(q("SELECT day || ':' || in_use_ms || ':' || first_use FROM usage_day"),
            std::vector<std::string>{"2024-01-01:4000:100"});
  // front_ms adds up, 10 to 20 for editor, while mem_peak is a peak and stays 50 instead of
  // becoming 100.
  EXPECT_EQ(q("SELECT app || ':' || front_ms || ':' || mem_peak FROM usage_app_day ORDER BY app"),
            (std::vector<std::string>{"browser:2:9", "editor:20:50"}));
  EXPECT_EQ(q("SELECT COUNT(*) FROM usage_app_work_hour"), std::vector<std::string>{"2"});
  EXPECT_EQ(q("SELECT name || ':' || last_front FROM usage_apps"), std::vector<std::string>{"Editor:500"});
  EXPECT_EQ(*usage_last_seen(*database_), 42);
}

TEST_F(DbUsage, DaysFollowTheOffsetAndWorkHoursTheTest) {
  // 23:30 local at +01:00 one hour later is the next local day.
  const std::int64_t late = 1'704'151'800;  // 2024-01-01T23:30:00Z
  record_batch({{late, hour_entry(1, 2, {{"game", figures(3, 3)}})}}, 0, kNever);
  record_batch({{late, hour_entry(1, 2, {{"game", figures(3, 3)}})}}, 3600, kNever);
  EXPECT_EQ(q("SELECT day FROM usage_day ORDER BY day"),
            (std::vector<std::string>{"2024-01-01", "2024-01-02"}));
  EXPECT_EQ(q("SELECT COUNT(*) FROM usage_app_work_hour"), std::vector<std::string>{"0"});
  EXPECT_EQ(q("SELECT COUNT(*) FROM usage_app_day"), std::vector<std::string>{"2"});
  // Adding the offset to the largest value would overflow, and the answer to that is an empty day.
  EXPECT_EQ(local_day(std::numeric_limits<std::int64_t>::max(), 10), "");
}

TEST_F(DbUsage, SeenAppsNeverLoseANameOrPath) {
  record_batch({}, 0, kNever, {{"a", {UsageAppKind::Program, "Name", "C:\\a.exe", {}, 10}}});
  // An empty name or missing path leaves the stored one in place. The kind and the service name do
  // come from the newer sighting, while last_front keeps 10, the larger of 10 and 5.
  record_batch({}, 0, kNever, {{"a", {UsageAppKind::Service, "", {}, "svc", 5}}});
  auto all = apps(*database_);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->at("a"), (UsageAppRecord{UsageAppKind::Service, "Name", "C:\\a.exe", "svc", 10}));

  // Final network figures replace the day's, keep the stored kind, name and path.
  record_batch({{kDbHour, hour_entry(1, 2, {{"a", figures(3, 3)}, {"b", figures(1, 1)}})}}, 0, kNever);
  const std::map<std::string, UsageNetEntry> net = {{"a", {100, 200, UsageAppKind::Windows, "C:\\other.exe"}},
                                                    {"new", {1, 2, UsageAppKind::StoreApp, std::nullopt}}};
  // Final figures replace the counted ones instead of adding to them: a goes from 7 down to 100, b
  // is not listed and falls to 0, and new gets a row without front time. The names and kinds given
  // here serve only the app that was not stored yet.
  ASSERT_TRUE(finalise_net(*database_, "2024-01-01", net, {{"a", "Other"}, {"new", "New app"}}, true));
  EXPECT_EQ(
      q("SELECT app || ':' || front_ms || ':' || net_down || ':' || net_up FROM usage_app_day ORDER BY app"),
      (std::vector<std::string>{"a:3:100:200", "b:1:0:0", "new:0:1:2"}));
  all = apps(*database_);
  EXPECT_EQ(all->at("a"), (UsageAppRecord{UsageAppKind::Service, "Name", "C:\\a.exe", "svc", 10}));
  EXPECT_EQ(all->at("new").name, "New app");
  EXPECT_EQ(all->at("new").kind, UsageAppKind::StoreApp);
  EXPECT_EQ(*sqlite::get_setting(*database_, kNetFinalKey), "2024-01-01");
}

TEST_F(DbUsage, FailedBatchLeavesNothing) {
  // The trigger refuses the app row in the middle of the batch. The hour table and the last-seen
  // time must then be empty too, so a failed batch can be recorded again without counting anything
  // twice.
  exec_on_file(database_->file(),
               "CREATE TRIGGER refuse BEFORE INSERT ON usage_app_day WHEN new.app = 'boom' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const UsageHours batch = {{kDbHour, hour_entry(1, 2, {{"boom", figures(1, 1)}})}};
  auto done = record(*database_, batch, 0, {}, 99, kAlways);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().carried(), "refused");
  EXPECT_EQ(q("SELECT COUNT(*) FROM usage_hour"), std::vector<std::string>{"0"});
  EXPECT_EQ(*usage_last_seen(*database_), std::nullopt);
}

TEST_F(DbUsage, PruneKeepsTheBoundariesAndResetKeepsOtherSettings) {
  const std::int64_t now = 1'710'000'000;
  const year_month_day today{2024y / March / 31};
  // Hours are cut by now and days by today. An hour exactly 1'209'600 seconds (14 days) old stays,
  // and one second more removes it. 2 January lies 89 days before 31 March and stays, 1 January
  // lies 90 days before and goes, and its app goes with it.
  exec_on_file(
      database_->file(),
      "INSERT INTO usage_hour (hour) VALUES (" + std::to_string(now - 1'209'600) + "), (" +
          std::to_string(now - 1'209'601) +
          ");"
          "INSERT INTO usage_day (day) VALUES ('2024-01-02'), ('2024-01-01');"
          "INSERT INTO usage_app_day (day, app) VALUES ('2024-01-02', 'kept'), ('2024-01-01', 'gone');"
          "INSERT INTO usage_apps (app, kind) VALUES ('kept', 'program'), ('gone', 'program');");
  ASSERT_TRUE(prune(*database_, now, today));
  EXPECT_EQ(q("SELECT hour FROM usage_hour"), std::vector<std::string>{std::to_string(now - 1'209'600)});
  EXPECT_EQ(q("SELECT day FROM usage_day"), std::vector<std::string>{"2024-01-02"});
  EXPECT_EQ(q("SELECT app FROM usage_apps"), std::vector<std::string>{"kept"});

  ASSERT_TRUE(sqlite::set_usage_since(*database_, 5));
  ASSERT_TRUE(sqlite::set_setting(*database_, "other", "stays"));
  // Reset also removes usage_since, which lies in the settings table, so it has to pick its own
  // keys there and leave a row such as other alone.
  ASSERT_TRUE(reset(*database_));
  for (auto table : {"usage_hour", "usage_day", "usage_app_day", "usage_app_work_hour", "usage_apps"}) {
    EXPECT_EQ(q(std::string("SELECT COUNT(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
  }
  EXPECT_EQ(*usage_since(*database_), std::nullopt);
  EXPECT_EQ(*sqlite::get_setting(*database_, "other"), "stays");
}

TEST_F(DbUsage, ReadsTheirRangesAndFailOnABadRow) {
  EXPECT_FALSE(*has_data(*database_));
  record_batch({{kDbHour, hour_entry(1, 2, {{"a", figures(3, 3)}})}, {kDbHour + 3600, hour_entry(3, 4)}}, 0,
               kAlways);
  EXPECT_TRUE(*has_data(*database_));
  // The end of an hour range is left out, so equal bounds give nothing, while a day range includes
  // both ends. The name hours means the reader of this namespace, which hides std::chrono::hours
  // despite the using directive.
  EXPECT_TRUE(hours(*database_, kDbHour, kDbHour)->empty());
  EXPECT_EQ(hours(*database_, kDbHour, kDbHour + 3600)->size(), 1u);
  EXPECT_EQ(days(*database_, "2024-01-01", "2024-01-01")->size(), 1u);
  auto totals = app_totals(*database_, "2024-01-01", "2024-01-01");
  ASSERT_EQ(totals->size(), 1u);
  EXPECT_EQ(totals->front().second, figures(3, 3));
  EXPECT_EQ(*first_net_day(*database_, "2024-01-01"), "2024-01-01");
  EXPECT_EQ(*first_net_day(*database_, "2024-01-02"), std::nullopt);
  // The work test is applied again on reading: these hours were recorded with kAlways, yet kNever
  // gives nothing.
  EXPECT_EQ(work_hours(*database_, kDbHour, kDbHour + 7200, kAlways)->at("2024-01-01").at("a"), figures(3, 3));
  EXPECT_TRUE(work_hours(*database_, kDbHour, kDbHour + 7200, kNever)->empty());

  // SQLite keeps the text lots even in a number column. An unknown kind is read as Program, but a
  // figure of the wrong type fails the whole read of the days. The index in the message counts
  // from 0.
  exec_on_file(database_->file(),
               "INSERT INTO usage_apps (app, kind) VALUES ('odd', 'gadget');"
               "UPDATE usage_day SET idle_ms = 'lots'");
  EXPECT_EQ(apps(*database_)->at("odd").kind, UsageAppKind::Program);
  auto bad = days(*database_, "2024-01-01", "2024-01-01");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().carried(), "Invalid column type Text at index: 2, name: idle_ms");
}

TEST(DbUsageNumbers, SignedDecimalOnly) {
  // The whole text must be digits after at most one sign, so the trailing blank and the second
  // sign are refused. The last number is one above the largest int64 and gives nothing instead of
  // a wrapped or clamped value.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"+12", 12},
      {"-7", -7},
      {"0", 0},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"1 ", std::nullopt},
      {"+-1", std::nullopt},
      {"9223372036854775808", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_decimal(text), value) << text;
}

}  // namespace
}  // namespace app_lib::db::usage
