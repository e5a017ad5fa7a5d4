/*
 * Decides, on timers, when to start the desktop app in a signed-in session and when to start a due
 * scan. Two loops pace the checks, and each check runs inside guarded_check so that one failure
 * does not end its loop. What has been told is remembered in two places: a time mark in the
 * database settings for threats, and the host's cutoff_told record for cut-off orders. Both are
 * updated before an app is started, so a failed start is logged and not tried again.
 */
#include "service/protection/host_checks.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "base/log.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "engine/scanner/driver.h"
#include "engine/scheduler/scheduler.h"
#include "engine/state.h"
#include "store/db/settings.h"
#include "platform/fs/user_access.h"
#include "platform/process/session_processes.h"
#include "service/protection/requests_firewall.h"
#include "store/db/threat_log.h"

namespace app_lib::protection_service::host {
namespace {

// Both the new mark and the list of fresh threats come from this one batch of rows.
constexpr std::uint32_t kThreatRows = 50;

std::shared_ptr<spdlog::logger> host_log() {
  return log::logger(kHostTarget);
}

// Folds only A to Z, so "Privacy" equals "privacy" and other bytes must match exactly. The size
// test comes first because std::equal reads as many characters from b as a has.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A row whose time cannot be read neither moves the mark nor counts as a fresh threat.
std::optional<DateTime> parsed_time(std::string_view text) {
  auto parsed = DateTime::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

void open_app(ProtectionHost& host, std::uint32_t session, std::string_view why) {
  host_log()->info("opening the app in session {}: {}", session, why);
  if (auto opened = host.sessions->open_app_in_session(session); !opened)
    host_log()->warn("could not open the app in session {}: {}", session, opened.error());
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Runs one check; whatever it throws is dropped so that the loop goes on.
template <class F>
void guarded_check(F&& check) {
  // An exception leaving a thread's function would end the whole process, so nothing may pass this
  // point.
  try {
    check();
  } catch (const std::exception& e) {
    host_log()->debug("a timed check failed: {}", e.what());
  } catch (...) {
  }
}

}  // namespace

void tell_new_threats(ProtectionHost& host, DateTime now) {
  if (!host.database) return;
  auto rows = db::sqlite::threat_log_query(*host.database, db::sqlite::ThreatFilter::All, kThreatRows);
  if (!rows) return;
  std::optional<DateTime> latest;
  for (const auto& row : *rows) {
    // The newest time is found by comparing, so the order of the rows does not matter.
    if (auto at = parsed_time(row.detected_at); at && (!latest || *at > *latest)) latest = at;
  }
  auto stored = db::sqlite::get_setting(*host.database, kToldUpTo);
  std::optional<DateTime> told;
  if (stored && *stored) told = parsed_time(**stored);
  // A failed read, a missing setting and an unreadable time all count as a first run. With no
  // dated rows the mark becomes the current time.
  if (!told) {
    (void)db::sqlite::set_setting(*host.database, kToldUpTo, latest.value_or(now).to_rfc3339());
    return;
  }
  if (!latest || *latest <= *told) return;
  // Written before anyone is told: a threat is told in one pass at most, also
  // when a start fails.
  (void)db::sqlite::set_setting(*host.database, kToldUpTo, latest->to_rfc3339());
  std::vector<const db::ThreatLogEntry*> fresh;
  for (const auto& row : *rows) {
    const auto at = parsed_time(row.detected_at);
    // The comparison is strict: with the mark at 10:00 and rows at 09:50, 10:00 and 10:05, the
    // mark moves to 10:05 and only the last row is fresh.
    if (!at || *at <= *told) continue;
    if (equal_ascii_case(row.threat_type, "privacy") || row.action == "allowed") continue;
    // These pointers refer into rows, which must stay unchanged until the sessions have been
    // checked.
    fresh.push_back(&row);
  }
  if (fresh.empty() || !host.sessions) return;
  const auto with_app = host.sessions->app_sessions();
  const auto profiles = host.sessions->user_profiles();
  for (const auto& session : host.sessions->signed_in_sessions()) {
    if (contains(with_app, session.id)) continue;
    auto scope = PathScope::for_caller(profiles, session.sid, false);
    // For an unresolved account or root (uid 0) the scope keeps the viewer that for_caller gave
    // it.
    if (auto uid = platform::processes::account_of_sid(session.sid); uid && *uid != 0)
      scope.viewer = platform::user_access::identity_of(*uid);
    const bool theirs = std::any_of(fresh.begin(), fresh.end(), [&](const db::ThreatLogEntry* row) {
      return scope.shows_row(row->path, row->owner_sid);
    });
    if (theirs) open_app(host, session.id, "a threat to tell them about");
  }
}

void tell_network_cutoff(ProtectionHost& host) {
  // The lock is held for the whole check, app starts included.
  auto told = host.cutoff_told.lock();
  if (!told) return;
  CutoffTold& record = **told;
  const auto order = host.cutoff_order ? host.cutoff_order() : std::nullopt;
  if (!order) {
    // Clearing the record means that even the same order id, if it came back, would be told
    // afresh.
    record = {};
    return;
  }
  if (record.action_id != *order) {
    record.action_id = *order;
    record.sessions.clear();
  }
  if (!host.sessions) return;
  const auto with_app = host.sessions->app_sessions();
  for (const auto& session : host.sessions->signed_in_sessions()) {
    if (contains(record.sessions, session.id)) continue;
    // Recorded before the look at the running apps: a session that already has the app counts as
    // told, and closing the app later does not reopen it for this order. Someone who signs in
    // later is not in the list yet and is handled on the next pass.
    record.sessions.push_back(session.id);
    if (contains(with_app, session.id)) continue;
    open_app(host, session.id, "the computer is cut off from the network");
  }
}

void run_due_schedule(ProtectionHost& host) {
  if (!host.database || !host.app_state) return;
  const auto now = engine::scheduler::now();
  const auto zone = engine::scheduler::local_zone();
  const auto due = engine::scheduler::due_schedule(*host.database, *host.app_state, now, zone);
  if (!due) return;
  std::optional<std::vector<std::string>> folders;
  // Other scan types, or a host without sessions, pass no folder list.
  if (due->scan_type == "quick" && host.sessions) folders = with_system_places(host.sessions->quick_scan_folders());
  engine::scanner::ScanTools tools;
  tools.database = host.database;
  tools.vault = host.vault;
  tools.cache = host.file_cache;
  tools.rules = host.rules;
  tools.model = host.model;
  tools.api = host.api;
  tools.root_rule.links = engine::scanner::RootRule::Links::Refuse;
  auto started = engine::scanner::begin_scan(due->scan_type, std::move(folders), *host.app_state, tools);
  if (!started) {
    host_log()->info("Scheduled scan waits: {}", started.error());
    return;
  }
  // The owner is cleared only after a successful start; a refused one leaves the present owner in
  // place.
  host_log()->info("Scheduled scan started: {} ({})", due->scan_type, due->frequency);
  (void)host.scan_owner->with([](std::optional<std::string>& owner) { owner.reset(); });
  // Uses the same instant the schedule was judged by, not the time the scan began.
  engine::scheduler::mark_ran(*host.database, now);
}

void run_ticker(ProtectionHost& host) {
  std::uint32_t tick = 0;
  while (pause_unless_stopping(host, host.timings.ticker)) {
    ++tick;
    // With one-second ticks the first threat check comes after ten seconds, not at start, and tick
    // 60 runs both checks.
    if (tick % 10 == 0) guarded_check([&] { tell_new_threats(host); });
    if (tick % 60 == 0) guarded_check([&] { run_due_schedule(host); });
  }
}

void run_minute(ProtectionHost& host) {
  while (pause_unless_stopping(host, host.timings.minute)) {
    // The expired cut-off is ended before tell_network_cutoff asks for the order in force.
    // Separate guards let the later checks run when an earlier one throws.
    guarded_check([&] {
      if (host.end_expired_cutoff) host.end_expired_cutoff();
    });
    guarded_check([&] { tell_network_cutoff(host); });
    guarded_check([] { check_firewall_table(false); });
  }
}

}  // namespace app_lib::protection_service::host
