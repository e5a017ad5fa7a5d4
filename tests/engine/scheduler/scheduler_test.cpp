#include "engine/scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <date/tz.h>

#include "app/app.h"
#include "app/commands/command_test_support.h"
#include "app/headless_shell.h"
#include "base/records/read_errors.h"
#include "base/runtime.h"
#include "engine/scanner/scan_thread.h"
#include "engine/state.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::engine::scheduler {
namespace {

using db::testing::LogCapture;
using db::testing::open_or_fail;
using db::testing::TempFolder;
using scanner::ScanState;
using scanner::ScanStatus;
using namespace std::chrono_literals;

const date::time_zone* berlin() {
  static const auto* zone = date::locate_zone("Europe/Berlin");
  return zone;
}
const date::time_zone* new_york() {
  static const auto* zone = date::locate_zone("America/New_York");
  return zone;
}

// A wall-clock time of the zone; a time that occurs twice gives its first instant.
Instant wall(const date::time_zone* zone, int y, int mo, int d, int h, int mi, int s = 0) {
  const auto local = date::local_days{date::year{y} / mo / d} + std::chrono::hours{h} +
                     std::chrono::minutes{mi} + std::chrono::seconds{s};
  return zone->to_sys(local, date::choose::earliest);
}

Instant utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return date::sys_days{date::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi} +
         std::chrono::seconds{s};
}

ScheduleConfig daily(std::string time, std::string scan_type = "quick") {
  return {true, std::move(scan_type), "daily", std::move(time), std::nullopt};
}

// A sleep hook that parks the scheduler thread at its first sleep until
// release(), then runs `stop` (which clears the running flag). release() also
// waits until the thread has let go of its hooks, at its very end.
class ParkedSleep {
 public:
  std::function<void(std::chrono::seconds)> hook(std::function<void()> stop) {
    std::shared_ptr<void> sentinel(nullptr, [ended = ended_](void*) { ended->set_value(); });
    return [asleep = asleep_, woken = woken_, stop = std::move(stop), sentinel](std::chrono::seconds) {
      asleep->set_value();
      woken.wait();
      stop();
    };
  }
  void wait_asleep() { asleep_seen_.wait(); }
  void release() {
    wake_->set_value();
    ended_seen_.wait();
  }

 private:
  std::shared_ptr<std::promise<void>> asleep_ = std::make_shared<std::promise<void>>();
  std::future<void> asleep_seen_ = asleep_->get_future();
  std::shared_ptr<std::promise<void>> wake_ = std::make_shared<std::promise<void>>();
  std::shared_future<void> woken_ = wake_->get_future().share();
  std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
  std::future<void> ended_seen_ = ended_->get_future();
};

std::string shown(std::optional<Instant> at, const date::time_zone* zone) {
  return at ? local_text(*at, zone) : "none";
}

class Schedule : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
  }
  db::Database& db() { return *database_; }
  std::optional<std::string> setting(std::string_view key) {
    auto value = db::sqlite::get_setting(db(), key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  void store(std::string_view key, std::string_view value) {
    ASSERT_TRUE(db::sqlite::set_setting(db(), key, value).has_value());
  }
  ScheduleView view(Instant now, const date::time_zone* zone = berlin()) {
    auto v = schedule_view(db(), now, zone);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v ? *v : ScheduleView{};
  }

  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
};

// ---- pure pieces -------------------------------------------------------------

TEST(ScheduleTime, ReadsHoursAndMinutes) {
  using HM = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  auto hm = [](std::uint32_t hour, std::uint32_t minute) { return HM(std::pair{hour, minute}); };
  const std::pair<std::string, HM> cases[] = {
      {"02:00", hm(2, 0)},
      {"2:5", hm(2, 5)},
      {" 02 : 05 ", hm(2, 5)},
      {"\t+2:05\n", hm(2, 5)},
      {"\u00a002:05\u3000", hm(2, 5)},  // no-break and ideographic spaces
      {"\u2003"
       "23:59\u2029",
       hm(23, 59)},
      {"+1:+2", hm(1, 2)},
      {"0:0", hm(0, 0)},
      {"00000000000012:00", hm(12, 0)},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12", std::nullopt},
      {"12:00:00", std::nullopt},
      {"ab:cd", std::nullopt},
      {"-1:00", std::nullopt},
      {"1:-0", std::nullopt},
      {"++1:00", std::nullopt},
      {":00", std::nullopt},
      {"12:", std::nullopt},
      {"+:00", std::nullopt},
      {"1 2:00", std::nullopt},
      {"4294967296:00", std::nullopt},
      {"\u00b2:00", std::nullopt},  // a superscript two is no digit
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_time(text), want) << text;
}

TEST(ScheduleTime, LastRunIsWrittenInUtcWithTheFewestFractionDigits) {
  const Instant at = utc(2025, 3, 1, 8, 15, 0);
  const std::pair<Instant, std::string> cases[] = {
      {at, "2025-03-01T08:15:00+00:00"},
      {at + 500ms, "2025-03-01T08:15:00.500+00:00"},
      {at + 5ms, "2025-03-01T08:15:00.005+00:00"},
      {at + 120us, "2025-03-01T08:15:00.000120+00:00"},
      {at + 1500ns, "2025-03-01T08:15:00.000001500+00:00"},
      {at + 7ns, "2025-03-01T08:15:00.000000007+00:00"},
  };
  for (const auto& [instant, want] : cases) EXPECT_EQ(last_run_text(instant), want);
}

TEST(ScheduleTime, LocalTextCarriesTheZoneOffsetWithoutFraction) {
  EXPECT_EQ(local_text(utc(2025, 6, 10, 0, 0, 0) + 999ms, berlin()), "2025-06-10T02:00:00+02:00");
  EXPECT_EQ(local_text(utc(2025, 1, 10, 0, 0, 0), berlin()), "2025-01-10T01:00:00+01:00");
  EXPECT_EQ(local_text(utc(2025, 1, 10, 3, 0, 0), new_york()), "2025-01-09T22:00:00-05:00");
  EXPECT_EQ(local_text(utc(2025, 1, 10, 3, 0, 0), date::locate_zone("Asia/Kolkata")),
            "2025-01-10T08:30:00+05:30");
  EXPECT_EQ(local_text(utc(2025, 1, 10, 3, 0, 0), nullptr), "2025-01-10T03:00:00+00:00");
}

// Due moments and next runs by frequency, on a summer week in Berlin.
TEST(ScheduleMoments, DailyWeeklyAndMonthly) {
  const auto z = berlin();
  const Instant tue_10 = wall(z, 2025, 6, 10, 10, 0);  // a Tuesday
  struct Case {
    ScheduleConfig config;
    Instant now;
    std::string due;
    std::string next;
  };
  const Case cases[] = {
      {daily("02:00"), tue_10, "2025-06-10T02:00:00+02:00", "2025-06-11T02:00:00+02:00"},
      {daily("23:00"), tue_10, "2025-06-09T23:00:00+02:00", "2025-06-10T23:00:00+02:00"},
      // The day is ignored by a daily schedule.
      {{true, "full", "daily", "23:00", 5}, tue_10, "2025-06-09T23:00:00+02:00", "2025-06-10T23:00:00+02:00"},
      // A candidate equal to now is due, not next.
      {daily("10:00"), tue_10, "2025-06-10T10:00:00+02:00", "2025-06-11T10:00:00+02:00"},
      // Today's weekday, time not yet come: due a week ago, next today.
      {{true, "quick", "weekly", "12:00", 2},
       tue_10,
       "2025-06-03T12:00:00+02:00",
       "2025-06-10T12:00:00+02:00"},
      {{true, "quick", "weekly", "08:00", 2},
       tue_10,
       "2025-06-10T08:00:00+02:00",
       "2025-06-17T08:00:00+02:00"},
      // Without a day: Monday.
      {{true, "quick", "weekly", "09:00", std::nullopt},
       tue_10,
       "2025-06-09T09:00:00+02:00",
       "2025-06-16T09:00:00+02:00"},
      {{true, "quick", "weekly", "09:00", 0},
       tue_10,
       "2025-06-08T09:00:00+02:00",
       "2025-06-15T09:00:00+02:00"},
      // A stored day of 7 or more is taken modulo 7 (9 is Tuesday).
      {{true, "quick", "weekly", "08:00", 9},
       tue_10,
       "2025-06-10T08:00:00+02:00",
       "2025-06-17T08:00:00+02:00"},
      // Monthly: always the first of the month.
      {{true, "full", "monthly", "02:00", 15},
       wall(z, 2025, 6, 15, 10, 0),
       "2025-06-01T02:00:00+02:00",
       "2025-07-01T02:00:00+02:00"},
      {{true, "full", "monthly", "02:00", std::nullopt},
       wall(z, 2025, 6, 1, 1, 0),
       "2025-05-01T02:00:00+02:00",
       "2025-06-01T02:00:00+02:00"},
      {{true, "full", "monthly", "00:00", std::nullopt},
       wall(z, 2025, 12, 31, 23, 0),
       "2025-12-01T00:00:00+01:00",
       "2026-01-01T00:00:00+01:00"},
      {{true, "quick", "hourly", "02:00", std::nullopt}, tue_10, "none", "none"},
      {{true, "quick", "Daily", "02:00", std::nullopt}, tue_10, "none", "none"},
      {{true, "quick", "daily", "25:00", std::nullopt}, tue_10, "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(codec::to_text(c.config) + " at " + local_text(c.now, z));
    EXPECT_EQ(shown(most_recent_due(c.config, c.now, z), z), c.due);
    EXPECT_EQ(shown(next_run(c.config, c.now, z), z), c.next);
  }
}

TEST(ScheduleMoments, OwedOnlyWhenTheLastRunLiesBeforeTheDueMoment) {
  const auto z = berlin();
  const auto config = daily("02:00");
  const Instant now = wall(z, 2025, 6, 10, 10, 0);
  const Instant due = wall(z, 2025, 6, 10, 2, 0);
  EXPECT_TRUE(last_due_passed(config, due - 1ns, now, z));
  EXPECT_FALSE(last_due_passed(config, due, now, z));
  EXPECT_FALSE(last_due_passed(config, due + 1min, now, z));
  // Three missed due moments are still one owed run.
  EXPECT_TRUE(last_due_passed(config, due - 72h, now, z));
  // Without a known last run nothing is owed.
  EXPECT_FALSE(last_due_passed(config, std::nullopt, now, z));
  EXPECT_FALSE(last_due_passed({true, "quick", "hourly", "02:00", std::nullopt}, due - 72h, now, z));
}

// The change to summer time skips 02:00-03:00 (Berlin on 30 March 2025, New
// York on 9 March 2025): a time in that hour has no run that day.
TEST(ScheduleMoments, SkippedHourHasNoRunThatDay) {
  const auto z = berlin();
  const auto config = daily("02:30");
  EXPECT_EQ(shown(next_run(config, wall(z, 2025, 3, 29, 3, 0), z), z), "2025-03-31T02:30:00+02:00");
  EXPECT_EQ(shown(most_recent_due(config, wall(z, 2025, 3, 30, 12, 0), z), z), "2025-03-29T02:30:00+01:00");
  // Run on the 29th: nothing is owed on the 30th, the 31st's run is.
  const Instant ran = wall(z, 2025, 3, 29, 2, 31);
  EXPECT_FALSE(last_due_passed(config, ran, wall(z, 2025, 3, 30, 23, 59), z));
  EXPECT_TRUE(last_due_passed(config, ran, wall(z, 2025, 3, 31, 2, 30), z));
  // A weekly Sunday run in the skipped hour: the Sundays before and after.
  const ScheduleConfig sunday{true, "full", "weekly", "02:15", 0};
  EXPECT_EQ(shown(most_recent_due(sunday, wall(z, 2025, 3, 30, 12, 0), z), z), "2025-03-23T02:15:00+01:00");
  EXPECT_EQ(shown(next_run(sunday, wall(z, 2025, 3, 29, 12, 0), z), z), "2025-04-06T02:15:00+02:00");
  // The same in New York.
  const auto ny = new_york();
  EXPECT_EQ(shown(next_run(daily("02:15"), wall(ny, 2025, 3, 8, 12, 0), ny), ny),
            "2025-03-10T02:15:00-04:00");
  EXPECT_EQ(shown(most_recent_due(daily("02:15"), wall(ny, 2025, 3, 9, 12, 0), ny), ny),
            "2025-03-08T02:15:00-05:00");
}

// The change back to winter time repeats an hour (Berlin 02:00-03:00 on 26
// October 2025, New York 01:00-02:00 on 2 November 2025): its earlier
// occurrence is the run, and the later one makes no second run.
TEST(ScheduleMoments, RepeatedHourMeansItsEarlierOccurrence) {
  const auto z = berlin();
  const auto config = daily("02:30");
  // 02:30 CEST is 00:30 UTC; 02:30 CET would be 01:30 UTC.
  EXPECT_EQ(shown(next_run(config, utc(2025, 10, 26, 0, 15), z), z), "2025-10-26T02:30:00+02:00");
  EXPECT_EQ(next_run(config, utc(2025, 10, 26, 0, 15), z), utc(2025, 10, 26, 0, 30));
  EXPECT_EQ(most_recent_due(config, utc(2025, 10, 26, 1, 45), z), utc(2025, 10, 26, 0, 30));
  // Between the two occurrences the next run is tomorrow's.
  EXPECT_EQ(shown(next_run(config, utc(2025, 10, 26, 1, 0), z), z), "2025-10-27T02:30:00+01:00");
  EXPECT_FALSE(last_due_passed(config, utc(2025, 10, 26, 0, 35), utc(2025, 10, 26, 1, 45), z));
  const auto ny = new_york();
  EXPECT_EQ(shown(next_run(daily("01:30"), utc(2025, 11, 2, 4, 0), ny), ny), "2025-11-02T01:30:00-04:00");
  EXPECT_EQ(most_recent_due(daily("01:30"), utc(2025, 11, 2, 7, 0), ny), utc(2025, 11, 2, 5, 30));
}

TEST(ScheduleViewRecord, WrittenAndReadFromObjectsOnly) {
  const ScheduleView fresh{true, "quick", "weekly", "12:00", 1, false, std::nullopt, false};
  EXPECT_EQ(codec::to_text(fresh),
            R"({"enabled":true,"scan_type":"quick","frequency":"weekly","time":"12:00",)"
            R"("day_of_week":1,"saved":false,"next_run":null,"owed":false})");
  const ScheduleView next{false, "full", "daily", "02:00", std::nullopt, true, "2025-06-11T02:00:00+02:00",
                          true};
  const std::string next_text = R"({"enabled":false,"scan_type":"full","frequency":"daily","time":"02:00",)"
                                R"("day_of_week":null,"saved":true,"next_run":"2025-06-11T02:00:00+02:00",)"
                                R"("owed":true})";
  EXPECT_EQ(codec::to_text(next), next_text);
  EXPECT_EQ(records_test::must_read<ScheduleView>(next_text), next);
  EXPECT_EQ(records_test::must_read_value<ScheduleView>(next_text), next);
  // Missing `saved`, `owed` and `next_run` read as false and absent; other keys are skipped.
  EXPECT_EQ(
      records_test::must_read_value<ScheduleView>(
          R"({"time":"12:00","frequency":"weekly","scan_type":"quick","enabled":true,"day_of_week":1,"x":[1]})"),
      fresh);
  EXPECT_EQ(records_test::value_error<ScheduleView>(R"([true,"quick","weekly","12:00",1,false,null,false])"),
            "invalid type: sequence, expected struct ScheduleView");
  EXPECT_EQ(records_test::text_error<ScheduleView>(R"([true,"quick","weekly","12:00",1,false,null,false])"),
            "invalid type: sequence, expected struct ScheduleView at line 1 column 0");
  EXPECT_EQ(records_test::value_error<ScheduleView>(R"("view")"),
            "invalid type: string \"view\", expected struct ScheduleView");
  EXPECT_EQ(
      records_test::value_error<ScheduleView>(R"({"enabled":true,"scan_type":"quick","frequency":"weekly"})"),
      "missing field `time`");
  EXPECT_EQ(fresh.config(), default_config());
}

// ---- the stored schedule -----------------------------------------------------

TEST_F(Schedule, SavingChecksStoresAndCountsAsARun) {
  const std::string time_error = "Choose a time for the scan, such as 02:00.";
  const std::pair<ScheduleConfig, std::string> refused[] = {
      {{true, "Quick", "daily", "02:00", std::nullopt}, "Quick is not a scan that can be scheduled"},
      {{true, "custom", "daily", "02:00", std::nullopt}, "custom is not a scan that can be scheduled"},
      {{true, "", "hourly", "x", 9}, " is not a scan that can be scheduled"},
      {{true, "full", "hourly", "x", 9}, "Choose how often: daily, weekly or monthly."},
      {{true, "full", "Weekly", "02:00", 1}, "Choose how often: daily, weekly or monthly."},
      {{true, "full", "daily", "24:00", 9}, time_error},
      {{true, "full", "daily", "12:60", std::nullopt}, time_error},
      {{true, "full", "daily", "noon", std::nullopt}, time_error},
      // What is stored is plain digits: white space is refused on saving,
      // though reading the time would forgive it.
      {{true, "full", "daily", " 2:00", std::nullopt}, time_error},
      {{true, "full", "daily", "02:00", 7}, "Choose a day of the week."},
      {{true, "full", "monthly", "02:00", 255}, "Choose a day of the week."},
  };
  for (const auto& [config, want] : refused) {
    auto saved = set_schedule(db(), config, utc(2025, 6, 10, 8, 0));
    ASSERT_FALSE(saved.has_value()) << codec::to_text(config);
    EXPECT_EQ(saved.error(), want);
  }
  EXPECT_EQ(setting(kScheduleKey), std::nullopt);
  EXPECT_EQ(setting(kLastRunKey), std::nullopt);
  EXPECT_FALSE(current_config(db()));

  // Accepted: disabled ones too, and a weekly one without a day.
  const ScheduleConfig weekly{false, "full", "weekly", "+7:5", std::nullopt};
  ASSERT_TRUE(set_schedule(db(), weekly, utc(2025, 6, 10, 8, 0) + 250ms).has_value());
  EXPECT_EQ(setting(kScheduleKey),
            R"({"enabled":false,"scan_type":"full","frequency":"weekly","time":"+7:5","day_of_week":null})");
  EXPECT_EQ(setting(kLastRunKey), "2025-06-10T08:00:00.250+00:00");
  EXPECT_EQ(read_config(db()), weekly);
  EXPECT_TRUE(current_config(db()));

  // A daily 02:00 schedule saved at 03:00 is not owed; it next runs tomorrow.
  const auto z = berlin();
  ASSERT_TRUE(set_schedule(db(), daily("02:00"), wall(z, 2025, 6, 10, 3, 0)).has_value());
  const auto seen = view(wall(z, 2025, 6, 10, 3, 0));
  EXPECT_TRUE(seen.saved);
  EXPECT_FALSE(seen.owed);
  EXPECT_EQ(seen.next_run, "2025-06-11T02:00:00+02:00");
}

TEST_F(Schedule, LastRunReadsAnyRfc3339Text) {
  const std::pair<std::string, std::optional<Instant>> cases[] = {
      {"2025-03-01T08:15:00+00:00", utc(2025, 3, 1, 8, 15)},
      {"2025-03-01 08:15:00Z", utc(2025, 3, 1, 8, 15)},
      {"2025-03-01t10:15:00+02:00", utc(2025, 3, 1, 8, 15)},
      {"2025-03-01T08:15:00.25+00:00", utc(2025, 3, 1, 8, 15) + 250ms},
      {"2025-03-01T08:15:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    store(kLastRunKey, text);
    EXPECT_EQ(last_run(db()), want) << text;
  }
  // What is written reads back exactly.
  const Instant at = utc(2025, 3, 1, 8, 15) + 123456789ns;
  mark_ran(db(), at);
  EXPECT_EQ(last_run(db()), at);
}

TEST_F(Schedule, ViewOfADailyScheduleThroughItsDueMoment) {
  const auto z = berlin();
  ASSERT_TRUE(set_schedule(db(), daily("02:00"), wall(z, 2025, 6, 10, 1, 0)).has_value());
  auto before = view(wall(z, 2025, 6, 10, 1, 0));
  EXPECT_EQ(before, (ScheduleView{true, "quick", "daily", "02:00", std::nullopt, true,
                                  "2025-06-10T02:00:00+02:00", false}));
  const auto state = state::AppState::make();
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 10, 1, 59, 59), z), std::nullopt);
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 10, 2, 0), z), daily("02:00"));
  auto owed = view(wall(z, 2025, 6, 10, 2, 0, 30));
  EXPECT_TRUE(owed.owed);
  EXPECT_EQ(owed.next_run, std::nullopt);
  mark_ran(db(), wall(z, 2025, 6, 10, 2, 7));
  auto after = view(wall(z, 2025, 6, 10, 2, 8));
  EXPECT_FALSE(after.owed);
  EXPECT_EQ(after.next_run, "2025-06-11T02:00:00+02:00");
  // Switched off: neither owed nor a next run, even with a due moment missed.
  ASSERT_TRUE(
      set_schedule(db(), {false, "quick", "daily", "02:00", std::nullopt}, wall(z, 2025, 6, 10, 3, 0)));
  auto off = view(wall(z, 2025, 6, 14, 3, 0));
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.owed);
  EXPECT_EQ(off.next_run, std::nullopt);
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 14, 3, 0), z), std::nullopt);
}

// Nobody ever saved a schedule: the default one shows and, from the first due
// check on, runs a quick scan on Mondays at 12:00.
TEST_F(Schedule, DefaultScheduleCountsFromTheFirstCheck) {
  const auto z = berlin();
  const auto state = state::AppState::make();
  const Instant sunday = wall(z, 2025, 6, 8, 18, 0);
  auto first = view(sunday);
  EXPECT_EQ(first,
            (ScheduleView{true, "quick", "weekly", "12:00", 1, false, "2025-06-09T12:00:00+02:00", false}));
  EXPECT_EQ(read_config(db()), std::nullopt);

  // The first check records its moment and runs nothing, though a Monday noon
  // lies before it.
  EXPECT_EQ(due_schedule(db(), *state, sunday, z), std::nullopt);
  EXPECT_EQ(setting(kLastRunKey), last_run_text(sunday));
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 9, 11, 59), z), std::nullopt);
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 9, 12, 0, 30), z), default_config());
  EXPECT_EQ(setting(kScheduleKey), std::nullopt);
}

TEST_F(Schedule, UnreadableSettings) {
  const auto z = berlin();
  const auto state = state::AppState::make();
  // A stored text that does not read: the view answers the reader's text, the
  // due decision takes the default schedule.
  store(kScheduleKey, "{}");
  auto seen = schedule_view(db(), wall(z, 2025, 6, 9, 13, 0), z);
  ASSERT_FALSE(seen.has_value());
  EXPECT_EQ(seen.error(), "missing field `enabled` at line 1 column 2");
  EXPECT_EQ(read_config(db()), std::nullopt);
  EXPECT_FALSE(current_config(db()));
  mark_ran(db(), wall(z, 2025, 6, 9, 11, 0));
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 9, 13, 0), z), default_config());

  // An unreadable last run counts as none: the check records now and runs nothing.
  store(kLastRunKey, "last monday");
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 9, 13, 0), z), std::nullopt);
  EXPECT_EQ(last_run(db()), wall(z, 2025, 6, 9, 13, 0));
}

TEST_F(Schedule, GamingModeHoldsAnOwedScan) {
  const auto z = berlin();
  const auto state = state::AppState::make();
  ASSERT_TRUE(set_schedule(db(), daily("02:00"), wall(z, 2025, 6, 9, 12, 0)).has_value());
  state->gaming_mode->store(true);
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 10, 2, 1), z), std::nullopt);
  EXPECT_EQ(last_run(db()), wall(z, 2025, 6, 9, 12, 0));
  state->gaming_mode->store(false);
  EXPECT_EQ(due_schedule(db(), *state, wall(z, 2025, 6, 10, 4, 0), z), daily("02:00"));
}

// ---- the scheduler thread ----------------------------------------------------

class SchedulerLoop : public Schedule {
 protected:
  // Runs the loop on this thread for `turns` due checks, a minute of the fake
  // clock apart; `each_turn(n)` runs before the check of turn n.
  void drive(int turns) {
    int turn = 0;
    SchedulerHooks hooks;
    hooks.sleep = [&, turns](std::chrono::seconds pause) {
      pauses.push_back(pause);
      if (turn == turns) {
        running->store(false);
        return;
      }
      clock += pause;
      if (each_turn) each_turn(turn);
      ++turn;
    };
    hooks.scan = [&](const std::string& scan_type) {
      scan_clocks.push_back(clock);
      {
        auto guard = state->scan->lock();
        ASSERT_TRUE(guard.has_value());
        started.push_back(**guard);
        EXPECT_EQ((*guard)->scan_type, scan_type);
      }
      if (during_scan) during_scan();
      ASSERT_TRUE(state->scan->with([](ScanState& s) { s.status = ScanStatus::Completed; }));
      clock += scan_takes;
    };
    hooks.clock = [&] { return clock; };
    hooks.zone = [&] { return zone; };
    running->store(true);
    run(SchedulerInputs{running, link, state, scanner::ScanTools{.database = database_}}, hooks);
  }

  const date::time_zone* zone = berlin();
  Instant clock;
  std::chrono::nanoseconds scan_takes = 10min;
  std::function<void(int)> each_turn;
  std::function<void()> during_scan;  // runs while a scheduled scan runs
  std::vector<std::chrono::seconds> pauses;
  std::vector<Instant> scan_clocks;
  std::vector<ScanState> started;  // the scan state as each scan began
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<commands::testing::FakeLink> link = std::make_shared<commands::testing::FakeLink>();
  std::shared_ptr<state::AppState> state = state::AppState::make();
};

TEST_F(SchedulerLoop, RunsADueScanAtTheFirstTurnAtOrAfterItsTime) {
  LogCapture log("app_lib::engine::scheduler");
  ASSERT_TRUE(set_schedule(db(), daily("02:00", "full"), wall(zone, 2025, 6, 10, 1, 0)).has_value());
  ASSERT_TRUE(state->scan->with([](ScanState& s) {
    s.status = ScanStatus::Completed;
    s.scan_type = "quick";
    s.progress = 100;
    s.files_scanned = 9;
    s.current_file = "Scan complete";
    s.threats.push_back({});
    s.quarantined_ids.insert("a");
    s.reviewable_ids["b"] = "c";
    s.duration = 42;
  }));
  clock = wall(zone, 2025, 6, 10, 1, 58, 30);
  drive(4);
  ASSERT_EQ(scan_clocks, std::vector<Instant>{wall(zone, 2025, 6, 10, 2, 0, 30)});
  const ScanState& s = started.at(0);
  EXPECT_EQ(s.status, ScanStatus::Scanning);
  EXPECT_EQ(s.scan_type, "full");
  EXPECT_EQ(s.progress, 0);
  EXPECT_EQ(s.files_scanned, 0u);
  EXPECT_EQ(s.current_file, "Scheduled scan starting...");
  EXPECT_TRUE(s.threats.empty());
  EXPECT_TRUE(s.quarantined_ids.empty());
  EXPECT_TRUE(s.reviewable_ids.empty());
  EXPECT_EQ(s.duration, 42u);  // left for the driver to set
  // The run is recorded when the scan has ended.
  EXPECT_EQ(last_run(db()), wall(zone, 2025, 6, 10, 2, 10, 30));
  EXPECT_EQ(view(clock).next_run, "2025-06-11T02:00:00+02:00");
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(5, 60s));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Scan scheduler started", "Scheduled scan triggered: full (daily)",
                                      "Scheduled scan completed", "Scan scheduler stopped"}));
}

// The computer was off over three due moments: one make-up scan at the first
// check, then nothing is owed.
TEST_F(SchedulerLoop, MissedRunsAreMadeUpOnce) {
  struct Case {
    ScheduleConfig config;
    Instant saved;
    Instant back_on;
  };
  const Case cases[] = {
      {daily("02:00"), wall(zone, 2025, 6, 6, 3, 0), wall(zone, 2025, 6, 9, 9, 0)},
      {{true, "full", "weekly", "12:00", 3}, wall(zone, 2025, 5, 1, 0, 0), wall(zone, 2025, 5, 22, 13, 0)},
      {{true, "quick", "monthly", "02:00", std::nullopt},
       wall(zone, 2025, 2, 15, 0, 0),
       wall(zone, 2025, 5, 15, 9, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(codec::to_text(c.config));
    ASSERT_TRUE(set_schedule(db(), c.config, c.saved).has_value());
    ASSERT_TRUE(view(c.back_on).owed);
    scan_clocks.clear();
    clock = c.back_on;
    drive(5);
    EXPECT_EQ(scan_clocks, std::vector<Instant>{c.back_on + 1min});
    const auto after = view(clock);
    EXPECT_FALSE(after.owed);
    EXPECT_TRUE(after.next_run.has_value());
  }
}

// Daily, weekly and monthly schedules keep their local time of day across the
// changes to and from summer time: a day whose time is skipped has no run, a
// repeated hour runs once, and runs missed over a change are made up once. The
// turns jump between the moments that matter, as a computer that sleeps between
// them would.
TEST_F(SchedulerLoop, RunsAtTheLocalTimeAcrossDaylightSavingChanges) {
  const auto be = berlin();
  const auto ny = new_york();
  struct Case {
    const char* what;
    const date::time_zone* zone;
    ScheduleConfig config;
    Instant saved;
    std::vector<Instant> turns;  // the moments of the due checks
    std::vector<Instant> scans;  // the turns that start a scan
    std::string next;            // the view's next run after the last turn
  };
  const Case cases[] = {
      {"daily into the skipped hour",
       be,
       daily("02:30"),
       wall(be, 2025, 3, 28, 12, 0),
       {wall(be, 2025, 3, 29, 2, 29), wall(be, 2025, 3, 29, 2, 30), wall(be, 2025, 3, 30, 1, 59),
        wall(be, 2025, 3, 30, 3, 0), wall(be, 2025, 3, 30, 23, 59), wall(be, 2025, 3, 31, 2, 29),
        wall(be, 2025, 3, 31, 2, 30)},
       {utc(2025, 3, 29, 1, 30), utc(2025, 3, 31, 0, 30)},
       "2025-04-01T02:30:00+02:00"},
      {"daily in the repeated hour",
       be,
       daily("02:30"),
       wall(be, 2025, 10, 25, 12, 0),
       {utc(2025, 10, 26, 0, 29), utc(2025, 10, 26, 0, 30), utc(2025, 10, 26, 1, 0), utc(2025, 10, 26, 1, 30),
        utc(2025, 10, 26, 2, 0), utc(2025, 10, 27, 1, 29), utc(2025, 10, 27, 1, 30)},
       {utc(2025, 10, 26, 0, 30), utc(2025, 10, 27, 1, 30)},
       "2025-10-28T02:30:00+01:00"},
      {"weekly on the Sunday of the change",
       be,
       {true, "full", "weekly", "02:15", 0},
       wall(be, 2025, 3, 20, 12, 0),
       {wall(be, 2025, 3, 23, 2, 15), wall(be, 2025, 3, 30, 1, 59), wall(be, 2025, 3, 30, 3, 16),
        wall(be, 2025, 4, 6, 2, 14), wall(be, 2025, 4, 6, 2, 15)},
       {utc(2025, 3, 23, 1, 15), utc(2025, 4, 6, 0, 15)},
       "2025-04-13T02:15:00+02:00"},
      {"weekly in the repeated hour",
       ny,
       {true, "quick", "weekly", "01:30", 0},
       wall(ny, 2025, 10, 28, 12, 0),
       {utc(2025, 11, 2, 5, 29), utc(2025, 11, 2, 5, 30), utc(2025, 11, 2, 6, 30), utc(2025, 11, 9, 6, 30)},
       {utc(2025, 11, 2, 5, 30), utc(2025, 11, 9, 6, 30)},
       "2025-11-16T01:30:00-05:00"},
      {"monthly before and after the change",
       ny,
       {true, "full", "monthly", "02:00", std::nullopt},
       wall(ny, 2025, 2, 15, 12, 0),
       {wall(ny, 2025, 3, 1, 1, 59), wall(ny, 2025, 3, 1, 2, 0), wall(ny, 2025, 3, 9, 3, 0),
        wall(ny, 2025, 4, 1, 1, 59), wall(ny, 2025, 4, 1, 2, 0)},
       {utc(2025, 3, 1, 7, 0), utc(2025, 4, 1, 6, 0)},
       "2025-05-01T02:00:00-04:00"},
      {"daily missed over the change, made up once",
       be,
       daily("02:30"),
       wall(be, 2025, 3, 28, 3, 0),
       {wall(be, 2025, 3, 31, 9, 0), wall(be, 2025, 3, 31, 9, 1), wall(be, 2025, 4, 1, 2, 30)},
       {wall(be, 2025, 3, 31, 9, 0), utc(2025, 4, 1, 0, 30)},
       "2025-04-02T02:30:00+02:00"},
      {"weekly missed over the change, made up once",
       be,
       {true, "quick", "weekly", "12:00", 1},
       wall(be, 2025, 10, 20, 13, 0),
       {wall(be, 2025, 11, 4, 8, 0), wall(be, 2025, 11, 4, 8, 1), wall(be, 2025, 11, 10, 12, 0)},
       {wall(be, 2025, 11, 4, 8, 0), utc(2025, 11, 10, 11, 0)},
       "2025-11-17T12:00:00+01:00"},
  };
  scan_takes = 5min;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zone = c.zone;
    ASSERT_TRUE(set_schedule(db(), c.config, c.saved).has_value());
    scan_clocks.clear();
    each_turn = [&](int turn) { clock = c.turns.at(static_cast<std::size_t>(turn)); };
    drive(static_cast<int>(c.turns.size()));
    EXPECT_EQ(scan_clocks, c.scans);
    EXPECT_EQ(view(clock, c.zone).next_run, c.next);
  }
}

TEST_F(SchedulerLoop, GamingModeHoldsTheScanUntilItIsOff) {
  ASSERT_TRUE(set_schedule(db(), daily("02:00"), wall(zone, 2025, 6, 9, 12, 0)).has_value());
  state->gaming_mode->store(true);
  clock = wall(zone, 2025, 6, 10, 2, 0);
  each_turn = [&](int turn) {
    if (turn == 3) state->gaming_mode->store(false);
  };
  drive(6);
  EXPECT_EQ(scan_clocks, std::vector<Instant>{wall(zone, 2025, 6, 10, 2, 4)});
}

// A scan started by hand is running (or paused) at the due moment: the
// scheduler skips every minute, leaves the run owed, and starts once it ended.
TEST_F(SchedulerLoop, WaitsForARunningScan) {
  for (const auto status : {ScanStatus::Scanning, ScanStatus::Paused}) {
    SCOPED_TRACE(scanner::scan_status_word(status));
    LogCapture log("app_lib::engine::scheduler");
    const Instant saved = wall(zone, 2025, 6, 9, 12, 0);
    ASSERT_TRUE(set_schedule(db(), daily("02:00"), saved).has_value());
    ASSERT_TRUE(state->scan->with([&](ScanState& s) {
      s.status = status;
      s.scan_type = "full";
      s.current_file = "C:\\Users\\a\\file.txt";
    }));
    clock = wall(zone, 2025, 6, 10, 2, 0);
    scan_clocks.clear();
    started.clear();
    each_turn = [&](int turn) {
      if (turn > 3) return;
      EXPECT_EQ(last_run(db()), saved);  // the skipped turns leave the run owed
      if (turn == 3) {
        ASSERT_TRUE(state->scan->with([](ScanState& s) { s.status = ScanStatus::Completed; }));
      }
    };
    drive(6);
    EXPECT_EQ(scan_clocks, std::vector<Instant>{wall(zone, 2025, 6, 10, 2, 4)});
    EXPECT_EQ(started.at(0).scan_type, "quick");
    EXPECT_EQ(log.count_starting("Skipping scheduled scan \u2014 a scan is already in progress"), 3u);
    EXPECT_EQ(log.count_starting("Scheduled scan triggered: quick (daily)"), 4u);
    EXPECT_EQ(log.count_starting("Scheduled scan completed"), 1u);
  }
}

// A scheduled scan is a scan like any other while it runs: cancelled and
// followed at once by a scan started by hand, the new one waits until the
// scheduled one has ended, so two drivers never share the scan state.
TEST_F(SchedulerLoop, AScanStartedDuringTheScheduledOneWaitsForItsEnd) {
  ASSERT_TRUE(set_schedule(db(), daily("02:00"), wall(zone, 2025, 6, 9, 12, 0)).has_value());
  clock = wall(zone, 2025, 6, 10, 2, 0);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;
  const scanner::ThreadStarter by_hand = [&](std::string,
                                             std::function<void()>) -> std::expected<void, IoError> {
    {
      std::lock_guard lock(mutex);
      order.push_back("by hand started");
    }
    changed.notify_all();
    return {};  // its body is dropped: nothing is scanned
  };
  std::future<std::expected<void, std::string>> manual;
  during_scan = [&] {
    ASSERT_TRUE(state->scan->with([](ScanState& s) { s.status = ScanStatus::Cancelled; }));
    manual = std::async(std::launch::async, [&] {
      return scanner::begin_scan_with(by_hand, "quick", std::nullopt, *state,
                                      scanner::ScanTools{.database = database_});
    });
    std::unique_lock lock(mutex);
    // Given time to start, it still has not.
    EXPECT_FALSE(changed.wait_for(lock, 200ms, [&] { return !order.empty(); }));
    order.push_back("scheduled ended");
  };
  drive(2);
  ASSERT_TRUE(manual.valid());
  EXPECT_TRUE(manual.get().has_value());
  EXPECT_EQ(order, (std::vector<std::string>{"scheduled ended", "by hand started"}));
  EXPECT_EQ(scan_clocks.size(), 1u);
}

TEST_F(SchedulerLoop, StandsAsideWhileTheServiceIsUp) {
  link->up = true;
  clock = wall(zone, 2025, 6, 9, 12, 30);
  drive(3);
  // No due check at all: not even the first moment is recorded.
  EXPECT_EQ(last_run(db()), std::nullopt);
  EXPECT_TRUE(scan_clocks.empty());
  link->up = false;
  drive(1);
  EXPECT_EQ(last_run(db()), clock);
  EXPECT_TRUE(scan_clocks.empty());
}

TEST_F(SchedulerLoop, LeavesWhenTheFlagIsCleared) {
  LogCapture log("app_lib::engine::scheduler");
  clock = wall(zone, 2025, 6, 9, 12, 30);
  drive(0);
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_EQ(last_run(db()), std::nullopt);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Scan scheduler started", "Scan scheduler stopped"}));
}

TEST_F(SchedulerLoop, EndsWhenTheScanStateLockIsPoisoned) {
  ASSERT_TRUE(set_schedule(db(), daily("02:00"), wall(zone, 2025, 6, 9, 12, 0)).has_value());
  try {
    (void)state->scan->with([](ScanState&) { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state->scan->is_poisoned());
  clock = wall(zone, 2025, 6, 10, 3, 0);
  drive(5);
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_FALSE(running->load());
  EXPECT_TRUE(scan_clocks.empty());
}

TEST_F(SchedulerLoop, StartsOnce) {
  // Already running: nothing starts.
  running->store(true);
  auto idle_slept = std::make_shared<std::atomic<bool>>(false);
  SchedulerHooks idle;
  idle.sleep = [idle_slept](std::chrono::seconds) { idle_slept->store(true); };
  EXPECT_EQ(start_scheduler({running, link, state, scanner::ScanTools{.database = database_}}, idle), false);

  running->store(false);
  ParkedSleep parked;
  SchedulerHooks hooks;
  hooks.sleep = parked.hook([flag = running] { flag->store(false); });
  EXPECT_EQ(
      start_scheduler({running, link, state, scanner::ScanTools{.database = database_}}, std::move(hooks)),
      true);
  parked.wait_asleep();
  EXPECT_TRUE(running->load());
  EXPECT_EQ(start_scheduler({running, link, state, scanner::ScanTools{.database = database_}}, idle), false);
  parked.release();
  EXPECT_FALSE(running->load());
  EXPECT_FALSE(idle_slept->load());
}

// The desktop set-up's start: what the app manages is what the thread uses,
// and a second start while it runs does nothing.
TEST_F(Schedule, DesktopStartTakesWhatTheAppManages) {
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
  auto refused = start_desktop_scheduler(*app);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The scan scheduler needs the database and the app state.");
  app->manage(database_);
  app->manage(state::AppState::make());

  ParkedSleep parked;
  SchedulerHooks hooks;
  hooks.sleep = parked.hook([weak = std::weak_ptr<App>(app)] {
    if (auto held = weak.lock()) held->state<SchedulerRunning>()->flag->store(false);
  });
  EXPECT_EQ(start_desktop_scheduler(*app, std::move(hooks)), true);
  parked.wait_asleep();
  ASSERT_NE(app->state<SchedulerRunning>(), nullptr);
  EXPECT_TRUE(app->state<SchedulerRunning>()->flag->load());
  EXPECT_EQ(start_desktop_scheduler(*app), false);
  parked.release();
  EXPECT_FALSE(app->state<SchedulerRunning>()->flag->load());
  app->runtime().shutdown();
}

}  // namespace
}  // namespace app_lib::engine::scheduler
