/*
 * Checks the usage commands: starting, stopping and deleting the count, the report for a period,
 * and the battery figures. Each test calls a command body directly, against a real database in a
 * temporary folder, a recording link to the service and a fake counter. The clock is fixed and
 * sits one hour east of UTC, so day boundaries can be checked to the second. Rows are written and
 * read with plain SQL on the database file, which keeps the checks independent of the code under
 * test. The paths remembered for showing items are shared by the whole process, so the fixture
 * clears them around each test.
 */
#include "app/commands/usage.h"

#include <gtest/gtest.h>

#include "app/commands/data_link.h"
#include "app/commands/reveal.h"
#include "engine/usage/sharing.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::commands::usage {
namespace {

using namespace std::chrono;
using db::testing::exec_on_file;
using db::testing::LogCapture;
using db::testing::open_or_fail;
using db::testing::TempFolder;
using testing::DataLink;
using testing::QuietShell;
using Body = ipc::Answer (*)(ipc::Invoke&);

// 2024-03-15 09:30 local time at one hour east of UTC.
constexpr std::int64_t kNow = 1'710'491'400;
// In seconds. Local midnight is therefore 23:00 UTC on the day before, and code that took UTC days
// by mistake would put that hour on the wrong date.
constexpr std::int32_t kCommandsOffset = 3600;
constexpr year_month_day kToday{2024y / March / 15};
constexpr std::int64_t kTodayMidnight = 1'710'457'200;  // 2024-03-15 00:00 local

// Stands in for the real counter and keeps what the commands hand to it, so that tests can check
// the calls and the rows without any counting going on.
class FakeCounter : public UsageCounter {
 public:
  int starts = 0;
  int forgets = 0;
  bool counting = false;
  // Empty until a report is built, which lets a test show that a refused period never got this
  // far.
  std::optional<ReportRows> rows;
  std::vector<BuiltReport> reports;
  std::unordered_map<std::string, db::usage::UsageAppRecord> named_with;

  void start_counting() override {
    ++starts;
    counting = true;
  }
  void stop_counting() override { counting = false; }
  std::expected<void, std::string> stop_and_forget(
      const std::function<std::expected<void, std::string>()>& forget) override {
    // Counting ends before the data is forgotten, so nothing new can be written during the delete.
    // The result of forget is passed on, and counting stays off even when it fails.
    ++forgets;
    counting = false;
    return forget();
  }
  // Two sources meet here: the start time and whether there is data come from the database, while
  // the counting flag comes from this object. The time is handed over as text.
  std::expected<app_lib::usage::UsageStatus, std::string> status(db::Database& database) override {
    auto since = db::usage::usage_since(database);
    if (!since) return std::unexpected(since.error().display());
    app_lib::usage::UsageStatus s;
    s.supported = true;
    s.counting = counting;
    if (*since) s.since = std::to_string(**since);
    s.has_data = *db::usage::has_data(database);
    return s;
  }
  BuiltReport build_report(const ReportRows& r) override {
    rows = r;
    BuiltReport built;
    built.report.range = r.range;
    built.report.by = "hour";
    // One known folder, so that a test can follow it from the built report into the list of shown
    // paths.
    built.folders = {{"app:one", "C:\\Apps\\One"}};
    return built;
  }
  app_lib::usage::BatteryAnswer name_battery_apps(
      app_lib::usage::BatteryAnswer answer,
      const std::unordered_map<std::string, db::usage::UsageAppRecord>& apps) override {
    named_with = apps;
    // The prefix marks names that came through this step, and the map kept above shows which app
    // records the command had read for it.
    for (auto& app : answer.apps) app.app = "named " + app.app;
    return answer;
  }
};

class UsageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before as well as after, so that a path remembered by some other test cannot satisfy
    // a lookup here.
    reveal::forget_all_shown();
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
    app_->manage(database_);
    // Managed under the interface type, because state is looked up by type. The fixture keeps the
    // concrete pointer to set refusals and read what was sent.
    app_->manage<settings::ProtectionLink>(link_);
    app_->manage<UsageCounter>(counter_);
    // The clock reads now_ at each call, so a test moves time by adding to it. The offset is the
    // same for every moment, without daylight saving.
    app_->manage(std::make_shared<UsageClock>(
        UsageClock{[this] { return now_; }, [](std::int64_t) { return kCommandsOffset; }}));
  }
  void TearDown() override { reveal::forget_all_shown(); }
  // Runs the body on the test's own thread without the router. The app is taken at the time of the
  // call, so a test may put another one in app_ first.
  ipc::Answer call(Body body, std::string command, json::Value args = json::Value::object()) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }
  std::vector<std::string> q(std::string_view sql) { return db::testing::query_file(database_->file(), sql); }

  TempFolder temp_;
  std::int64_t now_ = kNow;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<DataLink> link_ = std::make_shared<DataLink>();
  std::shared_ptr<FakeCounter> counter_ = std::make_shared<FakeCounter>();
};

TEST(UsagePeriods, DaysAndBatterySpans) {
  // Both ends are included. A week is today and the six days before it, 9 to 15 March. A month is
  // 30 days: 15 from 15 to 29 February, as 2024 is a leap year, and 15 in March.
  const std::vector<std::tuple<UsageRange, year_month_day, year_month_day>> days = {
      {UsageRange::Today, kToday, kToday},
      {UsageRange::Yesterday, 2024y / March / 14, 2024y / March / 14},
      {UsageRange::Week, 2024y / March / 9, kToday},
      {UsageRange::Month, 2024y / February / 15, kToday},
  };
  for (const auto& [range, first, last] : days) {
    const auto period = period_days(range, kToday);
    EXPECT_EQ(period.first, first);
    EXPECT_EQ(period.last, last);
  }
  EXPECT_EQ(local_date(kNow, kCommandsOffset), kToday);
  // One second before local midnight still belongs to the 14th, which pins the edge of the day.
  EXPECT_EQ(local_date(kTodayMidnight - 1, kCommandsOffset), 2024y / March / 14);
  EXPECT_EQ(local_midnight(kToday, kCommandsOffset), kTodayMidnight);

  // Yesterday ends at today's midnight; the other spans end now. A week starts at a local midnight
  // six days back, while a month is cut to the look-back limit and so starts at the current time
  // of day.
  const std::vector<std::tuple<UsageRange, std::int64_t, std::int64_t>> spans = {
      {UsageRange::Today, kTodayMidnight, kNow},
      {UsageRange::Yesterday, kTodayMidnight - 86400, kTodayMidnight},
      {UsageRange::Week, kTodayMidnight - 6 * 86400, kNow},
      // At most the last seven days.
      {UsageRange::Month, kNow - kBatteryLookBack, kNow},
  };
  for (const auto& [range, from, to] : spans) {
    const auto span = battery_span(range, kNow, kCommandsOffset);
    EXPECT_EQ(span.from, from);
    EXPECT_EQ(span.to, to);
  }
}

TEST_F(UsageCommands, StartKeepsTheFirstStartAndDeleteForgetsEverything) {
  auto first = call(usage_start, "usage_start");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->at("since"), std::to_string(kNow));
  EXPECT_EQ(first->at("counting"), true);
  // Ten minutes later a second start reaches the counter again but leaves the stored start time
  // alone, so the figures keep the date they began.
  now_ += 600;
  auto again = call(usage_start, "usage_start");
  EXPECT_EQ(again->at("since"), std::to_string(kNow));
  EXPECT_EQ(counter_->starts, 2);
  EXPECT_EQ(q("SELECT value FROM settings WHERE key = 'usage_since'"),
            std::vector<std::string>{std::to_string(kNow)});
  auto stopped = call(usage_stop, "usage_stop");
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(stopped->at("counting"), false);
  EXPECT_TRUE(stopped->at("since").is_null());
  EXPECT_EQ(q("SELECT COUNT(*) FROM settings WHERE key = 'usage_since'"), std::vector<std::string>{"0"});
  // The stop removed the stored time, so the next start writes a new one: 600 + 60 = 660 seconds
  // after the first.
  now_ += 60;
  ASSERT_TRUE(call(usage_start, "usage_start").has_value());
  EXPECT_EQ(call(usage_status, "usage_status")->at("since"), std::to_string(kNow + 660))
      << "starting after a stop starts afresh";

  // Fills the tables and leaves two more settings behind, so the checks below can tell a full
  // delete from one that removes just the start time.
  exec_on_file(
      database_->file(),
      "INSERT INTO usage_hour (hour, in_use_ms) VALUES (1710457200, 5);"
      "INSERT INTO usage_day (day, in_use_ms) VALUES ('2024-03-15', 5);"
      "INSERT INTO usage_app_day (day, app, front_ms) VALUES ('2024-03-15', 'a', 5);"
      "INSERT INTO usage_apps (app, kind) VALUES ('a', 'program');"
      "INSERT INTO settings (key, value) VALUES ('usage_last_seen', '1'), ('usage_net_final', 'x');");
  reveal::remember_shown(kShownKind, {{"a", "C:\\A"}});
  auto deleted = call(usage_delete, "usage_delete");
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(deleted->at("counting"), false);
  EXPECT_TRUE(deleted->at("since").is_null());
  EXPECT_EQ(deleted->at("has_data"), false);
  EXPECT_EQ(counter_->forgets, 1);
  for (const char* table :
       {"usage_hour", "usage_day", "usage_app_day", "usage_app_work_hour", "usage_apps"}) {
    EXPECT_EQ(q(std::string("SELECT COUNT(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
  }
  // The pattern catches every setting whose key begins with "usage", including the start time
  // written by the last usage_start.
  EXPECT_EQ(q("SELECT COUNT(*) FROM settings WHERE key LIKE 'usage%'"), std::vector<std::string>{"0"});
  EXPECT_EQ(reveal::find_item_path(kShownKind, "a"), std::nullopt);
}

TEST_F(UsageCommands, DeleteThatFailsIsAnsweredAndKeepsTheList) {
  // The trigger makes SQLite abort each delete on usage_day, which gives a real database failure
  // partway through forgetting.
  exec_on_file(database_->file(),
               "INSERT INTO usage_day (day, in_use_ms) VALUES ('2024-03-15', 5);"
               "CREATE TRIGGER refuse BEFORE DELETE ON usage_day BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  reveal::remember_shown(kShownKind, {{"a", "C:\\A"}});
  auto deleted = call(usage_delete, "usage_delete");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), "Database error: refused");
  EXPECT_FALSE(counter_->counting);
  EXPECT_EQ(q("SELECT COUNT(*) FROM usage_day"), std::vector<std::string>{"1"});
  // The shown paths are dropped only after the delete has succeeded, so the page's list still
  // works while its data is still there.
  EXPECT_EQ(reveal::find_item_path(kShownKind, "a"), "C:\\A");
}

TEST_F(UsageCommands, ReportReadsThePeriodsRows) {
  exec_on_file(
      database_->file(),
      // Yesterday's last hour, today's first two hours.
      "INSERT INTO usage_hour (hour, in_use_ms) VALUES (1710453600, 1), (1710457200, 2), (1710460800, 3);"
      "INSERT INTO usage_day (day, in_use_ms) VALUES ('2024-03-08', 1), ('2024-03-09', 2), ('2024-03-15', 3);"
      "INSERT INTO usage_app_day (day, app, front_ms, net_down) VALUES ('2024-03-10', 'a', 5, 7);"
      "INSERT INTO usage_apps (app, kind, name) VALUES ('a', 'program', 'App A');"
      "INSERT INTO settings (key, value) VALUES ('usage_since', '1700000000');");
  // The period words must match exactly, so a capital letter or a trailing space is refused before
  // a row is read.
  for (const char* word : {"Week", "week ", "all", ""}) {
    auto refused = call(usage_report, "usage_report", {{"range", word}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "That is not a period the page offers.") << word;
  }
  EXPECT_FALSE(counter_->rows);

  auto week = call(usage_report, "usage_report", {{"range", "week"}});
  ASSERT_TRUE(week.has_value()) << week.error();
  EXPECT_EQ(week->at("range"), "week");
  ASSERT_TRUE(counter_->rows);
  const auto& rows = *counter_->rows;
  EXPECT_EQ(rows.first_day, 2024y / March / 9);
  EXPECT_EQ(rows.last_day, kToday);
  EXPECT_EQ(rows.now, kNow);
  EXPECT_EQ(rows.utc_offset, kCommandsOffset);
  // A week is built from days, so no hours are read for it. Of the three days stored, 8 March lies
  // just before the period, which leaves two.
  EXPECT_TRUE(rows.hours.empty());
  ASSERT_EQ(rows.days.size(), 2u);
  EXPECT_EQ(rows.days[0].day, "2024-03-09");
  ASSERT_EQ(rows.app_totals.size(), 1u);
  EXPECT_EQ(rows.app_totals[0].second.front_ms, 5);
  EXPECT_EQ(rows.apps.at("a").name, "App A");
  EXPECT_EQ(rows.since, 1'700'000'000);
  // The one row with network bytes is dated 10 March, inside the week. For today the same field is
  // empty, because that row lies outside the period.
  EXPECT_EQ(rows.first_network_day, "2024-03-10");
  // The folder from the built report has been remembered, so a later request can name the item by
  // its id instead of sending a path.
  EXPECT_EQ(reveal::find_item_path(kShownKind, "app:one"), "C:\\Apps\\One");

  ASSERT_TRUE(call(usage_report, "usage_report", {{"range", "today"}}));
  // 1710453600 is the last hour of yesterday and drops out; the hour that starts exactly at local
  // midnight is counted.
  ASSERT_EQ(counter_->rows->hours.size(), 2u);
  EXPECT_EQ(counter_->rows->hours[0].hour, kTodayMidnight);
  EXPECT_EQ(counter_->rows->days.size(), 1u);
  EXPECT_EQ(counter_->rows->first_network_day, std::nullopt);

  // With the table gone the read fails, which must come back as a database error and not as an
  // empty report.
  exec_on_file(database_->file(), "DROP TABLE usage_app_day;");
  auto broken = call(usage_report, "usage_report", {{"range", "month"}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Database error: ")) << broken.error();
}

TEST_F(UsageCommands, BatteryAsksTheServiceAndAnswersWithoutFiguresWhenItCannot) {
  // Has to exist before the calls, so that their log lines are caught.
  LogCapture log("app_lib::commands::usage");
  // The page still gets a normal answer when the service fails: no figures and a fixed reason. The
  // service's own text goes to the log alone.
  link_->refusal = "The protection service did not answer: no such file";
  auto none = call(usage_battery, "usage_battery", {{"range", "month"}});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->at("said"), false);
  EXPECT_EQ(none->at("why"), kNoBatteryFigures);
  EXPECT_EQ(none->at("apps"), json::Value::array());
  EXPECT_EQ(
      log.count_starting("Usage: the service gave no battery figures: The protection service did not answer"),
      1u);
  // Asked without asking first whether the service is up, for at most 7 days.
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0],
            (json::Value{{"op", "usage_battery"}, {"from", kNow - kBatteryLookBack}, {"to", kNow}}));

  // An answer that does not read is no answer either.
  link_->refusal.reset();
  // A text where a true or false is expected cannot be decoded. The page sees the same answer as
  // for a refusal, but the log line differs.
  link_->data = json::Value{{"said", "yes"}};
  EXPECT_EQ(call(usage_battery, "usage_battery", {{"range", "today"}})->at("why"), kNoBatteryFigures);
  EXPECT_EQ(log.count_starting("Usage: the service gave no battery figures: The protection service's answer"),
            1u);

  // The names come from the app records in the database, not from the service, so the command has
  // to read this row and pass it to the counter.
  exec_on_file(database_->file(),
               "INSERT INTO usage_apps (app, kind, name) VALUES ('p:chrome', 'program', 'Chrome');");
  app_lib::usage::BatteryAnswer given;
  given.said = true;
  given.on_battery = true;
  given.apps = {{"chrome.exe", 0.5, engine::usage::Whose::You}};
  link_->data = codec::to_value(given);
  auto answer = call(usage_battery, "usage_battery", {{"range", "yesterday"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->at("said"), true);
  EXPECT_EQ(answer->at("apps").at(0).at("app"), "named chrome.exe");
  EXPECT_EQ(counter_->named_with.at("p:chrome").name, "Chrome");
  // Yesterday runs from midnight to midnight, so the request ends at the start of today and not at
  // the current time.
  EXPECT_EQ(link_->sent.back().at("from"), kTodayMidnight - 86400);
  EXPECT_EQ(link_->sent.back().at("to"), kTodayMidnight);

  EXPECT_EQ(call(usage_battery, "usage_battery", {{"range", "Month"}}).error(),
            "That is not a period the page offers.");
}

TEST_F(UsageCommands, WithoutTheCounterNothingRuns) {
  // The new app manages the database alone, so each command has to notice the missing counter
  // itself.
  app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
  app_->manage(database_);
  for (auto [body, command] : {std::pair<Body, const char*>{usage_start, "usage_start"},
                               {usage_stop, "usage_stop"},
                               {usage_status, "usage_status"},
                               {usage_delete, "usage_delete"},
                               {usage_report, "usage_report"},
                               {usage_battery, "usage_battery"}}) {
    // All of them get a valid period, so the answer cannot be put down to a bad argument.
    auto answer = call(body, command, {{"range", "today"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), not_available_text(command));
  }
  // usage_start must look for the counter before it stores a start time; otherwise a start that
  // failed would leave one behind.
  EXPECT_EQ(q("SELECT COUNT(*) FROM settings WHERE key = 'usage_since'"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace app_lib::commands::usage
