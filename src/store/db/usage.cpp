/*
 * Keeps computer and app usage in five tables: totals per hour, per day, per app and day, per app
 * and working hour, and a directory of the apps seen. New figures are added to stored rows by
 * upserts, so record must get each batch once, while finalise_net first clears a day's network
 * figures and can be repeated. Both run in one transaction on the writer, as does reset, and keep
 * their settings markers in step with the rows. Reads use pooled connections and fail as a whole
 * if one row cannot be read. prune removes old rows and then the apps that no longer have any.
 */
#include "store/db/usage.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "store/db/settings.h"

namespace app_lib::db::usage {

namespace {

// IF NOT EXISTS makes this repeatable, but it does not alter a table that exists, so a column
// added here does not reach older databases. Hours are keyed by a time in seconds and days by
// YYYY-MM-DD text, whose text order is calendar order. The work-hour table stores the day as well,
// so reading it back needs no UTC offset.
constexpr std::string_view kCreateTables = R"(
CREATE TABLE IF NOT EXISTS usage_hour (
    hour INTEGER PRIMARY KEY,
    in_use_ms INTEGER NOT NULL DEFAULT 0,
    idle_ms INTEGER NOT NULL DEFAULT 0,
    screen_off_ms INTEGER NOT NULL DEFAULT 0,
    locked_ms INTEGER NOT NULL DEFAULT 0,
    away_ms INTEGER NOT NULL DEFAULT 0,
    asleep_ms INTEGER NOT NULL DEFAULT 0,
    not_running_ms INTEGER NOT NULL DEFAULT 0,
    first_use INTEGER,
    last_use INTEGER
);
CREATE TABLE IF NOT EXISTS usage_day (
    day TEXT PRIMARY KEY,
    in_use_ms INTEGER NOT NULL DEFAULT 0,
    idle_ms INTEGER NOT NULL DEFAULT 0,
    screen_off_ms INTEGER NOT NULL DEFAULT 0,
    locked_ms INTEGER NOT NULL DEFAULT 0,
    away_ms INTEGER NOT NULL DEFAULT 0,
    asleep_ms INTEGER NOT NULL DEFAULT 0,
    not_running_ms INTEGER NOT NULL DEFAULT 0,
    first_use INTEGER,
    last_use INTEGER
);
CREATE TABLE IF NOT EXISTS usage_app_day (
    day TEXT NOT NULL,
    app TEXT NOT NULL,
    front_ms INTEGER NOT NULL DEFAULT 0,
    in_use_ms INTEGER NOT NULL DEFAULT 0,
    cpu_ms INTEGER NOT NULL DEFAULT 0,
    cpu_bg_ms INTEGER NOT NULL DEFAULT 0,
    mem_sum INTEGER NOT NULL DEFAULT 0,
    mem_samples INTEGER NOT NULL DEFAULT 0,
    mem_peak INTEGER NOT NULL DEFAULT 0,
    read_bytes INTEGER NOT NULL DEFAULT 0,
    written_bytes INTEGER NOT NULL DEFAULT 0,
    net_down INTEGER NOT NULL DEFAULT 0,
    net_up INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (day, app)
);
CREATE TABLE IF NOT EXISTS usage_app_work_hour (
    hour INTEGER NOT NULL,
    day TEXT NOT NULL,
    app TEXT NOT NULL,
    front_ms INTEGER NOT NULL DEFAULT 0,
    in_use_ms INTEGER NOT NULL DEFAULT 0,
    cpu_ms INTEGER NOT NULL DEFAULT 0,
    cpu_bg_ms INTEGER NOT NULL DEFAULT 0,
    mem_sum INTEGER NOT NULL DEFAULT 0,
    mem_samples INTEGER NOT NULL DEFAULT 0,
    mem_peak INTEGER NOT NULL DEFAULT 0,
    read_bytes INTEGER NOT NULL DEFAULT 0,
    written_bytes INTEGER NOT NULL DEFAULT 0,
    net_down INTEGER NOT NULL DEFAULT 0,
    net_up INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (hour, app)
);
CREATE TABLE IF NOT EXISTS usage_apps (
    app TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    path TEXT,
    service TEXT,
    last_front INTEGER
);
)";

// Durations add up, and the use times keep the earliest and the latest. SQLite's two-argument MIN
// and MAX give NULL if either side is NULL, hence the crossed COALESCE: stored NULL with new 500
// becomes MIN(500, 500) = 500, stored 300 with new 500 stays 300, and two NULLs stay NULL.
#define CORVANTIS_PERIOD_SET                                                                             \
  "in_use_ms = in_use_ms + excluded.in_use_ms, idle_ms = idle_ms + excluded.idle_ms, "                   \
  "screen_off_ms = screen_off_ms + excluded.screen_off_ms, locked_ms = locked_ms + excluded.locked_ms, " \
  "away_ms = away_ms + excluded.away_ms, asleep_ms = asleep_ms + excluded.asleep_ms, "                   \
  "not_running_ms = not_running_ms + excluded.not_running_ms, "                                          \
  "first_use = MIN(COALESCE(first_use, excluded.first_use), COALESCE(excluded.first_use, first_use)), "  \
  "last_use = MAX(COALESCE(last_use, excluded.last_use), COALESCE(excluded.last_use, last_use))"

// Everything is summed except the peak, which keeps the larger value. Sum and sample count are
// stored apart because averages cannot be merged by adding. add_figures applies the same rules in
// memory, so change both together.
#define CORVANTIS_APP_SET                                                                             \
  "front_ms = front_ms + excluded.front_ms, in_use_ms = in_use_ms + excluded.in_use_ms, "             \
  "cpu_ms = cpu_ms + excluded.cpu_ms, cpu_bg_ms = cpu_bg_ms + excluded.cpu_bg_ms, "                   \
  "mem_sum = mem_sum + excluded.mem_sum, mem_samples = mem_samples + excluded.mem_samples, "          \
  "mem_peak = MAX(mem_peak, excluded.mem_peak), read_bytes = read_bytes + excluded.read_bytes, "      \
  "written_bytes = written_bytes + excluded.written_bytes, net_down = net_down + excluded.net_down, " \
  "net_up = net_up + excluded.net_up"

// Numbered like kUpsertDay: ?1 is the key, ?2 to ?8 the durations, ?9 and ?10 the use times.
// upsert_period_row depends on this to bind either statement with one piece of code.
constexpr std::string_view kUpsertHour =
    "INSERT INTO usage_hour (hour, in_use_ms, idle_ms, screen_off_ms, locked_ms, away_ms, asleep_ms, "
    "not_running_ms, first_use, last_use) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(hour) DO UPDATE SET " CORVANTIS_PERIOD_SET;
constexpr std::string_view kUpsertDay =
    "INSERT INTO usage_day (day, in_use_ms, idle_ms, screen_off_ms, locked_ms, away_ms, asleep_ms, "
    "not_running_ms, first_use, last_use) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(day) DO UPDATE SET " CORVANTIS_PERIOD_SET;
constexpr std::string_view kUpsertAppDay =
    "INSERT INTO usage_app_day (day, app, front_ms, in_use_ms, cpu_ms, cpu_bg_ms, mem_sum, mem_samples, "
    "mem_peak, read_bytes, written_bytes, net_down, net_up) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
    "ON CONFLICT(day, app) DO UPDATE SET " CORVANTIS_APP_SET;
// The day is not part of the conflict key and is not updated, so a row keeps the day it was first
// inserted with.
constexpr std::string_view kUpsertWorkHour =
    "INSERT INTO usage_app_work_hour (hour, day, app, front_ms, in_use_ms, cpu_ms, cpu_bg_ms, mem_sum, "
    "mem_samples, mem_peak, read_bytes, written_bytes, net_down, net_up) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
    "ON CONFLICT(hour, app) DO UPDATE SET " CORVANTIS_APP_SET;
// The newest sighting wins, but gaps do not erase what is known: an empty name or a NULL path or
// service leaves the stored value. last_front moves only forward.
constexpr std::string_view kUpsertApp =
    "INSERT INTO usage_apps (app, kind, name, path, service, last_front) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(app) DO UPDATE SET kind = excluded.kind, "
    "name = CASE WHEN excluded.name <> '' THEN excluded.name ELSE name END, "
    "path = COALESCE(excluded.path, path), service = COALESCE(excluded.service, service), "
    "last_front = MAX(COALESCE(last_front, excluded.last_front), COALESCE(excluded.last_front, last_front))";
// The opposite preference to kUpsertApp: a stored name or path stays, and the new value fills a
// gap. The kind of an existing app is left alone.
constexpr std::string_view kNetApp =
    "INSERT INTO usage_apps (app, kind, name, path) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(app) DO UPDATE SET name = CASE WHEN name = '' THEN excluded.name ELSE name END, "
    "path = COALESCE(path, excluded.path)";

#undef CORVANTIS_PERIOD_SET
#undef CORVANTIS_APP_SET

// Half-open range: the hour equal to ?2 is left out, so adjoining ranges do not count an hour
// twice.
constexpr std::string_view kSelectHours =
    "SELECT hour, in_use_ms, idle_ms, screen_off_ms, locked_ms, away_ms, asleep_ms, not_running_ms, "
    "first_use, "
    "last_use FROM usage_hour WHERE hour >= ?1 AND hour < ?2 ORDER BY hour";
// Both ends are included, unlike in the hour query. The text comparison works because day_text
// pads its numbers with zeros.
constexpr std::string_view kSelectDays =
    "SELECT day, in_use_ms, idle_ms, screen_off_ms, locked_ms, away_ms, asleep_ms, not_running_ms, "
    "first_use, "
    "last_use FROM usage_day WHERE day >= ?1 AND day <= ?2 ORDER BY day";
// Adds up an app's days into one row and takes the highest of the daily peaks. An app without rows
// in the range does not appear, and the order is not fixed.
constexpr std::string_view kSelectAppTotals =
    "SELECT app, SUM(front_ms), SUM(in_use_ms), SUM(cpu_ms), SUM(cpu_bg_ms), SUM(mem_sum), SUM(mem_samples), "
    "MAX(mem_peak), SUM(read_bytes), SUM(written_bytes), SUM(net_down), SUM(net_up) FROM usage_app_day "
    "WHERE day >= ?1 AND day <= ?2 GROUP BY app";
constexpr std::string_view kSelectWorkHours =
    "SELECT hour, day, app, front_ms, in_use_ms, cpu_ms, cpu_bg_ms, mem_sum, mem_samples, mem_peak, "
    "read_bytes, "
    "written_bytes, net_down, net_up FROM usage_app_work_hour WHERE hour >= ?1 AND hour < ?2";

constexpr std::int64_t kHourRowsKeptSeconds = 1'209'600;  // 14 days
constexpr int kDayRowsKeptBeforeToday = 89;               // 90 days with today

// Prepares, binds to ?1 onward in argument order and runs a statement whose rows, if any, are of
// no interest.
template <class... Args>
DbResult<void> run(Connection& connection, std::string_view sql, const Args&... args) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
  return stmt->run();
}

// Reads eleven columns in a row, starting at `first`, which counts from 0. The caller passes the
// number of key columns before them: 1 for the totals and 3 for the work hours.
DbResult<UsageAppFigures> read_figures(const Statement& row, int first) {
  UsageAppFigures f;
  // This order, the one in bind_figures and the column lists in the SQL must stay the same. All
  // eleven are plain integers, so a swap would compile and mix up figures silently.
  std::int64_t* fields[] = {&f.front_ms,      &f.in_use_ms,   &f.cpu_ms,   &f.cpu_bg_ms,
                            &f.mem_sum,       &f.mem_samples, &f.mem_peak, &f.read_bytes,
                            &f.written_bytes, &f.net_down,    &f.net_up};
  for (int i = 0; i < 11; ++i) {
    auto value = row.require_integer(first + i);
    if (!value) return std::unexpected(value.error());
    *fields[i] = *value;
  }
  return f;
}

void add_figures(UsageAppFigures& into, const UsageAppFigures& more) {
  into.front_ms += more.front_ms;
  into.in_use_ms += more.in_use_ms;
  into.cpu_ms += more.cpu_ms;
  into.cpu_bg_ms += more.cpu_bg_ms;
  into.mem_sum += more.mem_sum;
  into.mem_samples += more.mem_samples;
  into.mem_peak = std::max(into.mem_peak, more.mem_peak);
  into.read_bytes += more.read_bytes;
  into.written_bytes += more.written_bytes;
  into.net_down += more.net_down;
  into.net_up += more.net_up;
}

// Parameters count from 1, unlike the columns in read_figures, so `first` is 3 after two keys and
// 4 after three.
DbResult<void> bind_figures(Statement& stmt, int first, const UsageAppFigures& f) {
  const std::int64_t values[] = {f.front_ms,      f.in_use_ms,   f.cpu_ms,   f.cpu_bg_ms,
                                 f.mem_sum,       f.mem_samples, f.mem_peak, f.read_bytes,
                                 f.written_bytes, f.net_down,    f.net_up};
  for (int i = 0; i < 11; ++i) {
    if (auto bound = stmt.bind(first + i, values[i]); !bound) return bound;
  }
  return {};
}

// Keys take ?1 to ?3 and the figures ?4 to ?14. Called from record, inside its transaction.
DbResult<void> upsert_work_hour(Connection& connection, std::int64_t hour, std::string_view day,
                                std::string_view app, const UsageAppFigures& figures) {
  auto stmt = connection.prepare(kUpsertWorkHour);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, hour); !b) return b;
  if (auto b = stmt->bind(2, day); !b) return b;
  if (auto b = stmt->bind(3, app); !b) return b;
  if (auto b = bind_figures(*stmt, 4, figures); !b) return b;
  return stmt->run();
}

DbResult<std::optional<std::int64_t>> number_setting(Database& database, std::string_view key) {
  auto stored = sqlite::get_setting(database, key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<std::int64_t>();
  // Text that is not a whole number gives none, the same as a missing setting. Only a failed read
  // is an error.
  return parse_decimal(**stored);
}

// Runs `body` inside one transaction on the held writer; a failure rolls it back.
template <class Body>
DbResult<void> in_transaction(Database& database, Body body) {
  // The writer stays locked until the body and the commit are done. The body must work on the
  // connection it is handed and not ask for the writer again.
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  Connection& connection = **writer;
  // Deferred takes SQLite's write lock at the first write. That is enough here, because the
  // upserts read and add within a single statement and no figure is fetched beforehand.
  auto tx = Transaction::begin(connection, Transaction::Kind::Deferred);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = body(connection); !done) return done;
  return tx->commit();
}

}  // namespace

// These words are stored in usage_apps.kind. Changing one would make kind_of read the rows already
// written as Program.
std::string_view kind_word(UsageAppKind kind) {
  switch (kind) {
    case UsageAppKind::Program:
      return "program";
    case UsageAppKind::StoreApp:
      return "store_app";
    case UsageAppKind::Service:
      return "service";
    case UsageAppKind::Windows:
      return "windows";
  }
  return "program";
}

// The reverse of kind_word. A word it does not know becomes Program and not an error, so such a
// row does not fail the whole list in apps.
UsageAppKind kind_of(std::string_view word) {
  if (word == "store_app") return UsageAppKind::StoreApp;
  if (word == "service") return UsageAppKind::Service;
  if (word == "windows") return UsageAppKind::Windows;
  return UsageAppKind::Program;
}

// Accepts an optional sign and decimal digits, nothing else: "+5" gives 5 and "-5" gives -5, while
// "", "+", " 5" and "5x" give none.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  // from_chars takes a "-" but no "+"; the sign is looked at here, once.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Rejects a second sign. Without this, "+-5" would lose its plus below and be read as -5.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error code catches numbers beyond 64 bits, and the end check catches trailing characters,
  // at which from_chars stops without an error.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Zero padding makes text order equal calendar order for the years 0 to 9999, which the day
// comparisons in SQL rely on.
std::string day_text(std::chrono::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

// Shifts a UTC time by the offset in seconds and names the calendar day it falls on. With 84600
// (23:30) and an offset of 3600 the sum is 88200, which is day 1 and not day 0. An overflow or a
// date out of range gives an empty string.
std::string local_day(std::int64_t seconds, std::int64_t utc_offset) {
  std::int64_t local = 0;
  if (__builtin_add_overflow(seconds, utc_offset, &local)) return "";
  constexpr std::int64_t kDay = 86'400;
  std::int64_t days = local / kDay;
  // Division rounds toward zero, but days must round down. 1800 with an offset of -3600 is -1800:
  // the quotient is 0 with a negative remainder, so the day becomes -1, the one before the epoch.
  if (local % kDay < 0) --days;
  // The calendar's range: years -32767 to 32767.
  constexpr std::int64_t kMostDays = 11'248'737;
  // Tested before the conversion below, since a larger count might not fit the narrower calendar
  // types and could wrap into a valid-looking date.
  if (days > kMostDays || days < -12'687'428) return "";
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  // A negative year would be written with a minus sign and break the text order of days.
  if (!ymd.ok() || static_cast<int>(ymd.year()) < 0) return "";
  return day_text(ymd);
}

// ---- Schema and single rows ----

DbResult<void> create_tables(Connection& connection) {
  return connection.exec(kCreateTables);
}

// Adds the row to what is stored for its hour or day. The table argument picks both the statement
// and the key field, and the other key field is ignored.
DbResult<void> upsert_period_row(Connection& connection, PeriodTable table, const UsagePeriodRow& row) {
  auto stmt = connection.prepare(table == PeriodTable::Hour ? kUpsertHour : kUpsertDay);
  if (!stmt) return std::unexpected(stmt.error());
  DbResult<void> bound = table == PeriodTable::Hour ? stmt->bind(1, row.hour) : stmt->bind(1, row.day);
  if (!bound) return bound;
  const std::int64_t values[] = {row.in_use_ms, row.idle_ms,   row.screen_off_ms, row.locked_ms,
                                 row.away_ms,   row.asleep_ms, row.not_running_ms};
  for (int i = 0; i < 7; ++i) {
    // The durations are ?2 to ?8, in the column order of both statements.
    if (auto b = stmt->bind(2 + i, values[i]); !b) return b;
  }
  if (auto b = stmt->bind(9, row.first_use); !b) return b;
  if (auto b = stmt->bind(10, row.last_use); !b) return b;
  return stmt->run();
}

// Because the upsert adds, a caller may fill in some figures and leave the others at zero:
// finalise_net passes network figures alone and the rest of the row stays as it was.
DbResult<void> upsert_app_day(Connection& connection, std::string_view day, std::string_view app,
                              const UsageAppFigures& figures) {
  auto stmt = connection.prepare(kUpsertAppDay);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, day); !b) return b;
  if (auto b = stmt->bind(2, app); !b) return b;
  if (auto b = bind_figures(*stmt, 3, figures); !b) return b;
  return stmt->run();
}

// Reads either period table, since both SELECT lists share one layout: key at 0, durations at 1 to
// 7, use times at 8 and 9. Only the key field that belongs to the table is filled.
DbResult<UsagePeriodRow> read_period_row(const Statement& row, PeriodTable table) {
  UsagePeriodRow out;
  if (table == PeriodTable::Hour) {
    auto hour = row.require_integer(0);
    if (!hour) return std::unexpected(hour.error());
    out.hour = *hour;
  } else {
    auto day = row.require_text(0);
    if (!day) return std::unexpected(day.error());
    out.day = std::move(*day);
  }
  std::int64_t* counters[] = {&out.in_use_ms, &out.idle_ms,   &out.screen_off_ms, &out.locked_ms,
                              &out.away_ms,   &out.asleep_ms, &out.not_running_ms};
  for (int i = 0; i < 7; ++i) {
    auto value = row.require_integer(1 + i);
    if (!value) return std::unexpected(value.error());
    *counters[i] = *value;
  }
  // There are two layers: an error means the column could not be read, while an empty value inside
  // a good result means there was no use in that period.
  auto first = row.integer_or_null(8);
  if (!first) return std::unexpected(first.error());
  auto last = row.integer_or_null(9);
  if (!last) return std::unexpected(last.error());
  out.first_use = *first;
  out.last_use = *last;
  return out;
}

// ---- Reads ----

DbResult<std::vector<UsagePeriodRow>> hours(Database& database, std::int64_t from, std::int64_t to) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(kSelectHours);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(from, to); !bound) return std::unexpected(bound.error());
  // Hours without a row are simply absent, so the list can have gaps, and callers must go by
  // row.hour and not by position.
  return collect_rows_strict(*stmt, [](Statement& row) { return read_period_row(row, PeriodTable::Hour); });
}

// Takes YYYY-MM-DD texts and includes both ends. Days without a row are left out.
DbResult<std::vector<UsagePeriodRow>> days(Database& database, std::string_view from, std::string_view to) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(kSelectDays);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(from, to); !bound) return std::unexpected(bound.error());
  return collect_rows_strict(*stmt, [](Statement& row) { return read_period_row(row, PeriodTable::Day); });
}

DbResult<std::unordered_map<std::string, UsageAppRecord>> apps(Database& database) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare("SELECT app, kind, name, path, service, last_front FROM usage_apps");
  if (!stmt) return std::unexpected(stmt.error());
  // Key, kind and name must be present, whereas path, service and last_front may be NULL. The
  // strict collector turns one bad row into a failure of the call, so a partial directory is not
  // taken for the full one.
  auto rows =
      collect_rows_strict(*stmt, [](Statement& row) -> DbResult<std::pair<std::string, UsageAppRecord>> {
        auto app = row.require_text(0);
        if (!app) return std::unexpected(app.error());
        auto kind = row.require_text(1);
        if (!kind) return std::unexpected(kind.error());
        auto name = row.require_text(2);
        if (!name) return std::unexpected(name.error());
        auto path = row.text_or_null(3);
        if (!path) return std::unexpected(path.error());
        auto service = row.text_or_null(4);
        if (!service) return std::unexpected(service.error());
        auto last_front = row.integer_or_null(5);
        if (!last_front) return std::unexpected(last_front.error());
        return std::pair{std::move(*app), UsageAppRecord{kind_of(*kind), std::move(*name), std::move(*path),
                                                         std::move(*service), *last_front}};
      });
  if (!rows) return std::unexpected(rows.error());
  std::unordered_map<std::string, UsageAppRecord> out;
  for (auto& [app, record] : *rows) out.insert_or_assign(std::move(app), std::move(record));
  return out;
}

// Sums come from the per-day table, so the figures include time outside working hours.
DbResult<std::vector<std::pair<std::string, UsageAppFigures>>> app_totals(Database& database,
                                                                          std::string_view from,
                                                                          std::string_view to) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(kSelectAppTotals);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(from, to); !bound) return std::unexpected(bound.error());
  return collect_rows_strict(*stmt, [](Statement& row) -> DbResult<std::pair<std::string, UsageAppFigures>> {
    auto app = row.require_text(0);
    if (!app) return std::unexpected(app.error());
    auto figures = read_figures(row, 1);
    if (!figures) return std::unexpected(figures.error());
    return std::pair{std::move(*app), *figures};
  });
}

// Groups the figures by day and then by app, keeping the hours the test accepts. Hours with a
// front time of 600000 and 300000 ms on one day give 900000, while their peaks of 200 and 350 give
// 350.
DbResult<std::map<std::string, std::map<std::string, UsageAppFigures>>> work_hours(
    Database& database, std::int64_t from, std::int64_t to, const WorkHourTest& in_work_hours) {
  struct Row {
    std::int64_t hour;
    std::string day;
    std::string app;
    UsageAppFigures figures;
  };
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(kSelectWorkHours);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(from, to); !bound) return std::unexpected(bound.error());
  auto rows = collect_rows_strict(*stmt, [](Statement& row) -> DbResult<Row> {
    auto hour = row.require_integer(0);
    if (!hour) return std::unexpected(hour.error());
    auto day = row.require_text(1);
    if (!day) return std::unexpected(day.error());
    auto app = row.require_text(2);
    if (!app) return std::unexpected(app.error());
    auto figures = read_figures(row, 3);
    if (!figures) return std::unexpected(figures.error());
    return Row{*hour, std::move(*day), std::move(*app), *figures};
  });
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::map<std::string, UsageAppFigures>> out;
  for (auto& row : *rows) {
    // record tested the hour when it stored the row, and it is tested again here. Rows stored
    // under a wider schedule thus drop out once the schedule is narrowed, though hours that were
    // not stored then cannot come back.
    if (!in_work_hours(row.hour)) continue;
    // The subscripts create the day and the app at first sight. A day whose hours were all
    // rejected gets no entry.
    add_figures(out[row.day][row.app], row.figures);
  }
  return out;
}

DbResult<bool> has_data(Database& database) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  // EXISTS stops at the first row, so the cost does not grow with the tables. Hour rows are not
  // considered.
  auto stmt =
      (*reader)->prepare("SELECT EXISTS (SELECT 1 FROM usage_day) OR EXISTS (SELECT 1 FROM usage_app_day)");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  auto value = stmt->require_integer(0);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

DbResult<std::optional<std::string>> first_net_day(Database& database, std::string_view from) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  // MIN over no matching rows still returns one row, holding NULL. The usual "none" answer
  // therefore comes from text_or_null below and not from a missing row.
  auto stmt = (*reader)->prepare(
      "SELECT MIN(day) FROM usage_app_day WHERE day >= ?1 AND (net_down > 0 OR net_up > 0)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(from); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->text_or_null(0);
}

// None when the setting is absent, as after reset, or is not a number.
DbResult<std::optional<std::int64_t>> usage_since(Database& database) {
  return number_setting(database, sqlite::kUsageSinceKey);
}

DbResult<std::optional<std::int64_t>> usage_last_seen(Database& database) {
  return number_setting(database, kLastSeenKey);
}

// ---- Changes ----

DbResult<void> record(Database& database, const UsageHours& batch, std::int32_t utc_offset,
                      const std::vector<UsageSeenApp>& seen_apps, std::int64_t last_seen,
                      const WorkHourTest& in_work_hours) {
  // The upserts add, so a half-applied batch could not be sent again without counting part of it
  // twice. With a single transaction a failed batch leaves nothing behind and may be retried, but
  // one that succeeded must not be passed again.
  return in_transaction(database, [&](Connection& connection) -> DbResult<void> {
    for (const auto& [hour, entry] : batch) {
      UsagePeriodRow row{hour,
                         "",
                         entry.in_use_ms,
                         entry.idle_ms,
                         entry.screen_off_ms,
                         entry.locked_ms,
                         entry.away_ms,
                         entry.asleep_ms,
                         entry.not_running_ms,
                         entry.first_use,
                         entry.last_use};
      if (auto done = upsert_period_row(connection, PeriodTable::Hour, row); !done) return done;
      // The day follows from the hour's own time and the batch's one offset. An hour key of 79200
      // (22:00) with an offset of 7200 gives 86400, so all of it counts toward the next day.
      const std::string day = local_day(hour, utc_offset);
      // The same row is used again for the day table, where the durations are added to those of
      // the day's other hours. Just the key changes.
      row.hour = 0;
      row.day = day;
      if (auto done = upsert_period_row(connection, PeriodTable::Day, row); !done) return done;
      // Asked once per hour, so all apps of that hour are treated alike.
      const bool working = in_work_hours(hour);
      for (const auto& [app, figures] : entry.apps) {
        if (auto done = upsert_app_day(connection, day, app, figures); !done) return done;
        // The work-hour row comes on top of the day row and does not replace it, so working time
        // is contained in the day totals.
        if (working) {
          if (auto done = upsert_work_hour(connection, hour, day, app, figures); !done) return done;
        }
      }
    }
    for (const auto& seen : seen_apps) {
      const auto& r = seen.record;
      if (auto done = run(connection, kUpsertApp, seen.app, kind_word(r.kind), r.name, r.path, r.service,
                          r.last_front);
          !done) {
        return done;
      }
    }
    // Saved in the same transaction as the figures, so the marker cannot move past usage that was
    // not stored. number_setting reads this decimal text back.
    return sqlite::set_setting_in_tx(connection, kLastSeenKey, fmt::format("{}", last_seen));
  });
}

// Sets a day's network figures instead of adding to them. If a first call gives an app 100 bytes
// and a later one 150, the row ends at 150 and not at 250.
DbResult<void> finalise_net(Database& database, std::string_view day,
                            const std::map<std::string, UsageNetEntry>& net,
                            const std::unordered_map<std::string, std::string>& names, bool is_final) {
  return in_transaction(database, [&](Connection& connection) -> DbResult<void> {
    // Must come before the upserts, which add to what is there. It also clears apps that are
    // missing from the new list.
    if (auto done = run(connection, "UPDATE usage_app_day SET net_down = 0, net_up = 0 WHERE day = ?1", day);
        !done) {
      return done;
    }
    for (const auto& [app, entry] : net) {
      UsageAppFigures figures;
      figures.net_down = entry.net_down;
      figures.net_up = entry.net_up;
      if (auto done = upsert_app_day(connection, day, app, figures); !done) return done;
      // An app without a known name is passed an empty one. kNetApp then keeps the stored name, or
      // leaves it empty for a later call to fill.
      const auto found = names.find(app);
      const std::string name = found == names.end() ? std::string() : found->second;
      if (auto done = run(connection, kNetApp, app, kind_word(entry.kind), name, entry.path); !done)
        return done;
    }
    // Marks the day as final together with its figures. A provisional call leaves the earlier
    // marker untouched.
    if (is_final) return sqlite::set_setting_in_tx(connection, kNetFinalKey, day);
    return {};
  });
}

// Deletes in separate statements without a transaction. If one fails, the earlier deletions stay,
// and a later call removes the rest because the cuts are worked out afresh.
DbResult<void> prune(Database& database, std::int64_t now, std::chrono::year_month_day today) {
  // Rows before this day go and the day itself stays, so today and the 89 days before it make 90.
  const std::string day_cut = day_text(
      std::chrono::year_month_day{std::chrono::sys_days{today} - std::chrono::days{kDayRowsKeptBeforeToday}});
  std::int64_t hour_cut = 0;
  // On underflow the cut becomes the smallest integer, and no hour is below that, so nothing is
  // deleted by hour.
  if (__builtin_sub_overflow(now, kHourRowsKeptSeconds, &hour_cut))
    hour_cut = std::numeric_limits<std::int64_t>::min();
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  Connection& connection = **writer;
  if (auto done = run(connection, "DELETE FROM usage_hour WHERE hour < ?1", hour_cut); !done) return done;
  if (auto done = run(connection, "DELETE FROM usage_day WHERE day < ?1", day_cut); !done) return done;
  if (auto done = run(connection, "DELETE FROM usage_app_day WHERE day < ?1", day_cut); !done) return done;
  if (auto done = run(connection, "DELETE FROM usage_app_work_hour WHERE hour < ?1", hour_cut); !done)
    return done;
  // Has to run after usage_app_day is pruned, since that decides which apps are still in use. NOT
  // IN would match nothing if the inner list held a NULL, which the NOT NULL on that column rules
  // out.
  return run(connection, "DELETE FROM usage_apps WHERE app NOT IN (SELECT DISTINCT app FROM usage_app_day)");
}

// Clears only the per-app working hours older than `before`. The hour equal to it stays, and the
// day totals are not touched.
DbResult<void> prune_work_hours(Database& database, std::int64_t before) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  return run(**writer, "DELETE FROM usage_app_work_hour WHERE hour < ?1", before);
}

DbResult<void> reset(Database& database) {
  return in_transaction(database, [&](Connection& connection) -> DbResult<void> {
    // exec runs the whole list of statements and binds no parameters. The enclosing transaction
    // means either all five tables are emptied or none.
    if (auto done =
            connection.exec("DELETE FROM usage_hour; DELETE FROM usage_day; DELETE FROM usage_app_day; "
                            "DELETE FROM usage_app_work_hour; DELETE FROM usage_apps;");
        !done) {
      return done;
    }
    // The markers go with the data. Otherwise usage_last_seen and usage_since would go on
    // describing usage that is no longer stored.
    return run(connection, "DELETE FROM settings WHERE key IN (?1, ?2, ?3)", sqlite::kUsageSinceKey,
               kLastSeenKey, kNetFinalKey);
  });
}

}  // namespace app_lib::db::usage
