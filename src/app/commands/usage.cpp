/*
 * Serves the app-usage page: it turns counting on and off, deletes what was counted, builds the
 * report and fetches battery figures from the service. The stored start time and the shared
 * `UsageCounter` must agree, so starting and stopping change the database first and the counter
 * only if that worked. The report is gathered from the database, the running processes and the
 * last-used list, then handed to the counter in one piece. Its folders are remembered for the
 * reveal command until the next report or a deletion replaces them.
 */
#include "app/commands/usage.h"

#include <algorithm>
#include <exception>

#include "app/commands/reveal.h"
#include "app/commands/settings.h"
#include "base/args.h"
#include "base/log.h"
#include "engine/optimizer/installed.h"
#include "platform/process/session_processes.h"
#include "store/db/settings.h"

namespace app_lib::commands::usage {

namespace chrono = std::chrono;

namespace {

// Seconds in a day, 24 * 60 * 60 = 86400; added to a local midnight to reach the end of that day.
constexpr std::int64_t kDay = 86400;

auto log() {
  return log::logger("app_lib::commands::usage");
}

// Each function falls back separately: a registered clock that has only `now` still gets the
// system's offset. Both are set on return, so callers can call them without a test.
UsageClock clock_of(const ipc::Invoke& call) {
  auto registered = call.app ? call.app->state<UsageClock>() : nullptr;
  UsageClock clock;
  clock.now = registered && registered->now ? registered->now : system_now;
  clock.utc_offset = registered && registered->utc_offset ? registered->utc_offset : system_utc_offset;
  return clock;
}

std::expected<std::shared_ptr<UsageCounter>, std::string> counter_of(const ipc::Invoke& call) {
  auto counter = call.app ? call.app->state<UsageCounter>() : nullptr;
  if (!counter) return std::unexpected(not_available_text(call.command));
  return counter;
}

std::expected<UsageRange, std::string> range_arg(const ipc::Invoke& call) {
  auto word = call.arg<std::string>("range");
  if (!word) return std::unexpected(word.error());
  // Fails in a second way beside a missing argument: a word that names no range gives the error of
  // this conversion.
  return engine::usage::usage_range_from_word(*word);
}

ipc::Answer status_answer(UsageCounter& counter, db::Database& database) {
  auto status = counter.status(database);
  if (!status) return std::unexpected(status.error());
  return codec::to_value(*status);
}

// The processes of this person's session: those of the same session, or of
// the same account where the session is not known.
std::vector<platform::processes::ProcessInfo> session_processes() {
  namespace procs = platform::processes;
  const auto self = procs::self();
  std::vector<procs::ProcessInfo> out;
  // When the app's own process cannot be read there is nothing to compare with, so the list stays
  // empty and does not show other people's processes.
  if (!self) return out;
  for (auto& p : procs::list()) {
    // With the app in session 2, a process in session 2 is kept and one in session 0 is dropped,
    // whatever their accounts. The account is compared only when the app's own session is unknown,
    // and with neither known nothing matches.
    const bool mine = self->session ? p.session == self->session : (self->user_sid && p.user_sid == self->user_sid);
    if (mine) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

ipc::Answer usage_start(ipc::Invoke& call) {
  auto counter = counter_of(call);
  if (!counter) return std::unexpected(counter.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  // Two layers: the outer one is a failed read, the inner one is empty when counting was never
  // started or was stopped.
  auto since = with_error_text(db::usage::usage_since(**database));
  if (!since) return std::unexpected(since.error());
  if (!*since) {
    // Starting again keeps the first start.
    auto written = with_error_text(db::sqlite::set_usage_since(**database, clock_of(call).now()));
    if (!written) return std::unexpected(written.error());
  }
  (*counter)->start_counting();
  return status_answer(**counter, **database);
}

ipc::Answer usage_stop(ipc::Invoke& call) {
  auto counter = counter_of(call);
  if (!counter) return std::unexpected(counter.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  // Clears the stored start, so the next `usage_start` writes a new one. The counter is left
  // running if this write fails, which keeps the two in agreement.
  auto removed = with_error_text(db::sqlite::set_usage_since(**database, std::nullopt));
  if (!removed) return std::unexpected(removed.error());
  (*counter)->stop_counting();
  return status_answer(**counter, **database);
}

ipc::Answer usage_status(ipc::Invoke& call) {
  auto counter = counter_of(call);
  if (!counter) return std::unexpected(counter.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  return status_answer(**counter, **database);
}

ipc::Answer usage_delete(ipc::Invoke& call) {
  auto counter = counter_of(call);
  if (!counter) return std::unexpected(counter.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  // The reset is handed to the counter instead of being run here, so the counter controls when the
  // rows go in relation to its own stopping and forgetting.
  auto forgotten = (*counter)->stop_and_forget(
      [&]() -> std::expected<void, std::string> { return with_error_text(db::usage::reset(**database)); });
  if (!forgotten) return std::unexpected(forgotten.error());
  // Only after a successful deletion: the folders of the last report are replaced by an empty
  // list, so they can't be opened from a report that no longer has data.
  reveal::remember_shown(kShownKind, {});
  return status_answer(**counter, **database);
}

ipc::Answer usage_report(ipc::Invoke& call) {
  auto range = range_arg(call);
  if (!range) return std::unexpected(range.error());
  auto counter = counter_of(call);
  if (!counter) return std::unexpected(counter.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto& db = **database;

  const auto clock = clock_of(call);
  ReportRows rows;
  rows.range = *range;
  // The clock is read once for the whole report. The period, the offset and the midnights all come
  // from this instant, so a report made around midnight does not mix two days.
  rows.now = clock.now();
  rows.utc_offset = clock.utc_offset(rows.now);
  const auto period = period_days(rows.range, local_date(rows.now, rows.utc_offset));
  rows.first_day = period.first;
  rows.last_day = period.last;
  const auto first = db::usage::day_text(period.first);
  const auto last = db::usage::day_text(period.last);

  // Hours are loaded only for the ranges of a single day; for the others `rows.hours` stays as it
  // was made.
  if (rows.range == UsageRange::Today || rows.range == UsageRange::Yesterday) {
    // The span ends at the midnight after the last day: if that day begins at second 1,000,000,
    // the end is 1,086,400.
    auto hours = with_error_text(db::usage::hours(db, local_midnight(period.first, rows.utc_offset),
                                                  local_midnight(period.last, rows.utc_offset) + kDay));
    if (!hours) return std::unexpected(hours.error());
    rows.hours = std::move(*hours);
  }
  auto days = with_error_text(db::usage::days(db, first, last));
  if (!days) return std::unexpected(days.error());
  rows.days = std::move(*days);
  auto totals = with_error_text(db::usage::app_totals(db, first, last));
  if (!totals) return std::unexpected(totals.error());
  rows.app_totals = std::move(*totals);
  auto apps = with_error_text(db::usage::apps(db));
  if (!apps) return std::unexpected(apps.error());
  rows.apps = std::move(*apps);
  auto since = with_error_text(db::usage::usage_since(db));
  if (!since) return std::unexpected(since.error());
  rows.since = *since;
  auto network = with_error_text(db::usage::first_net_day(db, first));
  if (!network) return std::unexpected(network.error());
  rows.first_network_day = std::move(*network);
  // These two look at the computer and not the database. They come after the last step that can
  // return an error, so a report that fails does not pay for them.
  rows.running = session_processes();
  rows.last_runs = app_lib::optimizer::last_used_map();

  auto built = (*counter)->build_report(rows);
  // Takes the folders out of `built`; the report is a separate member and is still whole for the
  // next line.
  reveal::remember_shown(kShownKind, std::move(built.folders));
  return codec::to_value(built.report);
}

ipc::Answer usage_battery(ipc::Invoke& call) {
  auto range = range_arg(call);
  if (!range) return std::unexpected(range.error());
  auto counter = counter_of(call);
  if (!counter) return std::unexpected(counter.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<settings::ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());

  const auto clock = clock_of(call);
  const auto now = clock.now();
  // The span and the offset use the same `now`, so they cannot fall on different sides of a clock
  // change.
  const auto span = battery_span(*range, now, clock.utc_offset(now));
  // The service is asked without asking first whether it is up: only it reads
  // the system's record of battery use.
  auto asked = settings::ask_data_as<app_lib::usage::BatteryAnswer>(
      **link, protection_service::ops::UsageBattery{span.from, span.to});
  // A service that gives nothing is an ordinary answer with a reason in `why`, so the page can
  // show the text. The cause itself goes only to the log.
  if (!asked) {
    log()->info("Usage: the service gave no battery figures: {}", asked.error());
    app_lib::usage::BatteryAnswer none;
    none.why = std::string(kNoBatteryFigures);
    return codec::to_value(none);
  }
  // With no apps there is nothing to name, so the database is not read and the service's answer
  // goes on unchanged.
  if (asked->apps.empty()) return codec::to_value(*asked);
  auto apps = with_error_text(db::usage::apps(**database));
  if (!apps) return std::unexpected(apps.error());
  // The service's figures are matched with the apps known from the database, so that the page gets
  // names for them.
  return codec::to_value((*counter)->name_battery_apps(std::move(*asked), *apps));
}

void register_commands(CommandTable& table) {
  // Each reads or writes the database; the battery answer waits for the service.
  table.add("usage_start", CommandKind::Blocking, usage_start);
  table.add("usage_stop", CommandKind::Blocking, usage_stop);
  table.add("usage_status", CommandKind::Blocking, usage_status);
  table.add("usage_delete", CommandKind::Blocking, usage_delete);
  table.add("usage_report", CommandKind::Blocking, usage_report);
  table.add("usage_battery", CommandKind::Blocking, usage_battery);
}

}  // namespace app_lib::commands::usage
