// The usage tables: per local clock hour and per local day how long the
// computer was in use, idle, with the screen off, locked, away, asleep or not
// counted; per app and day, and per app and company working hour, its
// foreground, processor, memory, disk and network figures; and one row per app
// ever seen. Times of day are Unix seconds, durations milliseconds, memory,
// disk and network figures bytes; days are "%Y-%m-%d" text, which orders by date.
//
// Every read fails at the first row that does not read (no partial figures);
// every change holds the writer's lock for its whole run, and the batch writes
// are all-or-nothing transactions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/db/database.h"

namespace app_lib::db::usage {

inline constexpr std::string_view kLastSeenKey = "usage_last_seen";
inline constexpr std::string_view kNetFinalKey = "usage_net_final";

// One row of `usage_hour` (key `hour`) or `usage_day` (key `day`); the other
// key stays 0 or empty.
struct UsagePeriodRow {
  std::int64_t hour = 0;
  std::string day;
  std::int64_t in_use_ms = 0;
  std::int64_t idle_ms = 0;
  std::int64_t screen_off_ms = 0;
  std::int64_t locked_ms = 0;
  std::int64_t away_ms = 0;
  std::int64_t asleep_ms = 0;
  std::int64_t not_running_ms = 0;
  std::optional<std::int64_t> first_use;
  std::optional<std::int64_t> last_use;
  bool operator==(const UsagePeriodRow&) const = default;
};

// The eleven app counters, in the order of their columns and parameters.
struct UsageAppFigures {
  std::int64_t front_ms = 0;
  std::int64_t in_use_ms = 0;
  std::int64_t cpu_ms = 0;
  std::int64_t cpu_bg_ms = 0;
  std::int64_t mem_sum = 0;
  std::int64_t mem_samples = 0;
  std::int64_t mem_peak = 0;
  std::int64_t read_bytes = 0;
  std::int64_t written_bytes = 0;
  std::int64_t net_down = 0;
  std::int64_t net_up = 0;
  bool operator==(const UsageAppFigures&) const = default;
};

enum class UsageAppKind { Program, StoreApp, Service, Windows };
// "program", "store_app", "service", "windows".
std::string_view kind_word(UsageAppKind kind);
// The kind of a stored word; every unknown word reads as a program.
UsageAppKind kind_of(std::string_view word);

// A row of `usage_apps` without its key.
struct UsageAppRecord {
  UsageAppKind kind = UsageAppKind::Program;
  std::string name;  // empty when no name is known
  std::optional<std::string> path;
  std::optional<std::string> service;
  std::optional<std::int64_t> last_front;
  bool operator==(const UsageAppRecord&) const = default;
};

// The figures of one counted hour and of the apps counted in it.
struct UsageHourEntry {
  std::int64_t in_use_ms = 0;
  std::int64_t idle_ms = 0;
  std::int64_t screen_off_ms = 0;
  std::int64_t locked_ms = 0;
  std::int64_t away_ms = 0;
  std::int64_t asleep_ms = 0;
  std::int64_t not_running_ms = 0;
  std::optional<std::int64_t> first_use;
  std::optional<std::int64_t> last_use;
  std::map<std::string, UsageAppFigures> apps;
};

// Counted hours by the Unix second at which each local clock hour starts.
using UsageHours = std::map<std::int64_t, UsageHourEntry>;

struct UsageSeenApp {
  std::string app;
  UsageAppRecord record;
};

// The final network figures of one app for one day.
struct UsageNetEntry {
  std::int64_t net_down = 0;
  std::int64_t net_up = 0;
  UsageAppKind kind = UsageAppKind::Program;
  std::optional<std::string> path;
};

// Whether an hour (Unix seconds) lies inside the company's working hours. It is
// asked while the writer's lock is held: a pure function of the hour.
using WorkHourTest = std::function<bool(std::int64_t hour)>;

enum class PeriodTable { Hour, Day };

// ---- Schema ----

// The five "CREATE TABLE IF NOT EXISTS" statements, run while the file opens.
DbResult<void> create_tables(Connection& connection);

// ---- Single-row statements on a held connection ----

// Adds one hour's (key `row.hour`) or one day's (key `row.day`) figures to its
// row: counters summed, first use the earlier and last use the later.
DbResult<void> upsert_period_row(Connection& connection, PeriodTable table, const UsagePeriodRow& row);
// Adds one app's figures to its day row: counters summed, the larger peak kept.
DbResult<void> upsert_app_day(Connection& connection, std::string_view day, std::string_view app,
                              const UsageAppFigures& figures);
// Reads the current row of an hour or day statement.
DbResult<UsagePeriodRow> read_period_row(const Statement& row, PeriodTable table);

// ---- Reads ----

// Hours in [from, to), oldest first.
DbResult<std::vector<UsagePeriodRow>> hours(Database& database, std::int64_t from, std::int64_t to);
// Days from `from` to `to`, both included, oldest first.
DbResult<std::vector<UsagePeriodRow>> days(Database& database, std::string_view from, std::string_view to);
DbResult<std::unordered_map<std::string, UsageAppRecord>> apps(Database& database);
// Per app the sums over the days (the largest peak); in no set order.
DbResult<std::vector<std::pair<std::string, UsageAppFigures>>> app_totals(Database& database,
                                                                          std::string_view from,
                                                                          std::string_view to);
// The work-hour rows of [from, to) that `in_work_hours` accepts, summed by day
// and then by app, both in key order.
DbResult<std::map<std::string, std::map<std::string, UsageAppFigures>>> work_hours(
    Database& database, std::int64_t from, std::int64_t to, const WorkHourTest& in_work_hours);
DbResult<bool> has_data(Database& database);
// The earliest day from `from` on with any network figure.
DbResult<std::optional<std::string>> first_net_day(Database& database, std::string_view from);
// The settings `usage_since` and `usage_last_seen` as signed decimal numbers;
// none for no row or text that does not read as one.
DbResult<std::optional<std::int64_t>> usage_since(Database& database);
DbResult<std::optional<std::int64_t>> usage_last_seen(Database& database);
// Reads a signed decimal 64-bit number: an optional "+" or "-", then at least
// one digit and nothing else.
std::optional<std::int64_t> parse_decimal(std::string_view text);

// ---- Changes ----

// Writes a batch of counted hours in one transaction: hour and day rows (the
// day named by `utc_offset`), app-day rows, work-hour rows of the hours that
// `in_work_hours` accepts, the seen apps, and `usage_last_seen`.
DbResult<void> record(Database& database, const UsageHours& batch, std::int32_t utc_offset,
                      const std::vector<UsageSeenApp>& seen_apps, std::int64_t last_seen,
                      const WorkHourTest& in_work_hours);
// Replaces one day's per-app network figures with final ones, in one
// transaction; with `is_final` the day becomes `usage_net_final`.
DbResult<void> finalise_net(Database& database, std::string_view day,
                            const std::map<std::string, UsageNetEntry>& net,
                            const std::unordered_map<std::string, std::string>& names, bool is_final);
// Deletes hour rows older than 14 days before `now`, day rows older than the
// 90 days ending `today`, and the apps no kept day mentions. Not one
// transaction: what ran before a failure stays done.
DbResult<void> prune(Database& database, std::int64_t now, std::chrono::year_month_day today);
DbResult<void> prune_work_hours(Database& database, std::int64_t before);
// Empties the five tables and deletes the three usage settings, in one
// transaction.
DbResult<void> reset(Database& database);

// The local day of a Unix time at `utc_offset` seconds from UTC, "%Y-%m-%d";
// empty outside the calendar's range.
std::string local_day(std::int64_t seconds, std::int64_t utc_offset);
std::string day_text(std::chrono::year_month_day day);

}  // namespace app_lib::db::usage
