// The parts of the usage report that the counter and the page's commands
// share: the rows a report is built from, the counter's interface, and the
// local days and hours of the person's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/records/shell_answers.h"
#include "base/records/usage_report.h"
#include "engine/optimizer/installed.h"
#include "engine/reveal_paths.h"
#include "platform/process/session_processes.h"
#include "store/db/usage.h"

namespace app_lib::commands::usage {

using engine::usage::UsageRange;

// The name of the page's list of folders that the open-folder command reads.
inline constexpr std::string_view kShownKind = "usage";
// How far back the battery record is asked for, at most: 7 days.
inline constexpr std::int64_t kBatteryLookBack = 604800;
inline constexpr std::string_view kNoBatteryFigures =
    "Each app's battery use comes from Corvantis's protection service, which did not answer.";

// What the report builder is handed: the period, the moment and the rows read.
struct ReportRows {
  UsageRange range = UsageRange::Today;
  std::int64_t now = 0;         // Unix seconds
  std::int32_t utc_offset = 0;  // seconds east of UTC at `now`
  std::chrono::year_month_day first_day;
  std::chrono::year_month_day last_day;
  std::vector<db::usage::UsagePeriodRow> hours;  // read for "today" and "yesterday" only
  std::vector<db::usage::UsagePeriodRow> days;
  std::vector<std::pair<std::string, db::usage::UsageAppFigures>> app_totals;
  std::unordered_map<std::string, db::usage::UsageAppRecord> apps;
  std::optional<std::int64_t> since;
  std::optional<std::string> first_network_day;
  // The processes running in this person's session, read once per report.
  std::vector<platform::processes::ProcessInfo> running;
  // The system's own record of when the person last started each program
  // file, by its path with ASCII letters lowered.
  app_lib::optimizer::LastUsedMap last_runs;
};

// The report and the folders of the apps it names, by app id.
struct BuiltReport {
  engine::usage::UsageReport report;
  std::vector<reveal::ShownItem> folders;
};

// What the commands need of the usage counter.
class UsageCounter {
 public:
  virtual ~UsageCounter() = default;
  // Sets the counting flag, then wakes the counting thread; a poisoned wake
  // lock skips the wake and the flag stays set.
  virtual void start_counting() = 0;
  // Clears the counting flag; what was counted stays.
  virtual void stop_counting() = 0;
  // Under the counter's state lock: adds 1 to the generation number, clears
  // the counting flag, runs `forget` (the delete of every usage row and key)
  // and only then lets the lock go, so the counting thread cannot write rows
  // in between. Answers what `forget` answered.
  virtual std::expected<void, std::string> stop_and_forget(
      const std::function<std::expected<void, std::string>()>& forget) = 0;
  // The usage status, or the database's error text.
  virtual std::expected<app_lib::usage::UsageStatus, std::string> status(db::Database& database) = 0;
  // The usage report of the rows, naming each app.
  virtual BuiltReport build_report(const ReportRows& rows) = 0;
  // The answer with each of its apps named for the person.
  virtual app_lib::usage::BatteryAnswer name_battery_apps(
      app_lib::usage::BatteryAnswer answer,
      const std::unordered_map<std::string, db::usage::UsageAppRecord>& apps) = 0;
};

// The moment the commands take as now and the local offset from UTC at a
// moment. The app uses the system clock and time zone; a test may register
// its own (managed state `clock`).
struct UsageClock {
  std::function<std::int64_t()> now;
  std::function<std::int32_t(std::int64_t)> utc_offset;
};
std::int64_t system_now();
// The local time zone's offset from UTC at the moment, in seconds; 0 when the
// zone cannot be read.
std::int32_t system_utc_offset(std::int64_t at);

// ---- Periods ----

struct Period {
  std::chrono::year_month_day first;
  std::chrono::year_month_day last;
};
// "today" (d, d), "yesterday" (d - 1, d - 1), "week" (d - 6, d), "month"
// (d - 29, d), with d today's local date.
Period period_days(UsageRange range, std::chrono::year_month_day today);
std::chrono::year_month_day local_date(std::int64_t at, std::int32_t utc_offset);
// The Unix second of the local midnight that starts the day.
std::int64_t local_midnight(std::chrono::year_month_day day, std::int32_t utc_offset);

struct Span {
  std::int64_t from = 0;
  std::int64_t to = 0;
};
// The battery span of a period: from the local midnight that starts its first
// day, but no earlier than kBatteryLookBack before now, to the local midnight
// that ends its last day, but no later than now.
Span battery_span(UsageRange range, std::int64_t now, std::int32_t utc_offset);

// ---- Commands ----

}  // namespace app_lib::commands::usage
