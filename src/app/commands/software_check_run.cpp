/*
 * Runs one winget listing of the installed apps and carries its result outward: into the settings,
 * the log, an event for the page, a notice for the person and the company's report. `check_seen`
 * is the centre, and an atomic flag in the app's shared state makes a second caller leave with
 * nothing instead of starting a second listing. The advisories task reaches the check through
 * hooks that hold the app only weakly. Without a database the check still runs, but nothing is
 * stored and nobody is notified.
 */
#include "app/commands/software_check_run.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "app/commands/fleet.h"
#include "app/commands/software.h"
#include "app/notify/notify.h"
#include "base/log.h"
#include "base/records/debug_text.h"
#include "base/records/record.h"
#include "base/records/software.h"
#include "engine/advisories/notices.h"
#include "engine/optimizer/installed.h"
#include "engine/software/update_list.h"
#include "engine/software/winget.h"

namespace app_lib::software_checks {

namespace su = software_updates;
using software::AppStatus;
using software::SoftwareCheck;

namespace software_check_run_detail {

auto check_run_log() {
  return log::logger("app_lib::software_checks");
}

// Tells the person when apps that are not ignored have security updates, at
// most once a day.
void tell_person(App& app, db::Database& database, const SettingsAccess& settings, SoftwareCheck copy) {
  // One instant serves both the once-a-day decision and the time stored below.
  const DateTime now = DateTime::now();
  const auto told = settings.get(kSecurityToldKey);
  // `copy` is passed by value, so the ignored marks written here stay out of the check that the
  // caller returns.
  su::mark_ignored(copy, su::load_ignored(database));
  std::vector<AppFacts> facts;
  facts.reserve(copy.apps.size());
  for (const auto& row : copy.apps) facts.push_back({std::string(codec::word_of(row.status)), row.ignored});
  auto notice = security_notice(!copy.unavailable.has_value(), facts, told, now);
  if (!notice) return;
  notify::show(app, notice->title, notice->body, notice->page);
  // Written only after a notice was shown: a check that gives no notice leaves the earlier time in
  // place and does not use up the day.
  settings.set(kSecurityToldKey, now.to_rfc3339_offset());
}

}  // namespace software_check_run_detail

namespace scr = software_check_run_detail;

// Only the name, the version and the per-user flag go into the fingerprint, so a change in another
// detail of a program does not count as a change.
std::string installed_fingerprint() {
  std::vector<ProgramFacts> facts;
  for (auto& program : optimizer::installed_programs())
    facts.push_back({std::move(program.name), std::move(program.version), program.for_this_user});
  return installed_fingerprint(facts);
}

std::string check_log_line(const SoftwareCheck& check) {
  // Returns before the counting, so a check without a list is not logged as a row of zeros.
  if (check.unavailable) return "Software check did not answer: " + codec::debug_text(*check.unavailable);
  const auto count = [&check](AppStatus status) {
    return std::count_if(check.apps.begin(), check.apps.end(), [status](const auto& a) { return a.status == status; });
  };
  return fmt::format(
      "Software check: {} apps, {} security updates, {} no longer supported, {} with an update, {} newer from the "
      "publisher, {} not known; {} Windows packages",
      check.apps.size(), count(AppStatus::SecurityUpdate), count(AppStatus::EndOfLife),
      count(AppStatus::UpdateAvailable), count(AppStatus::NewerFromPublisher), count(AppStatus::NotKnown),
      check.store_apps);
}

std::optional<SoftwareCheck> check_seen(App& app) {
  auto state = app.state<commands::software::SoftwareCheckState>();
  if (!state) return std::nullopt;
  // `exchange` sets the flag and gives its old value in one step, so of two callers arriving
  // together just one sees false and goes on. The other must leave the flag alone, as it belongs
  // to the running check.
  if (state->checking.exchange(true)) return std::nullopt;
  auto database = app.state<db::Database>();
  const auto settings = settings_of(database);
  std::vector<software::Advisory> advisories;
  // With no settings to read or no advisories stored, the listing runs with an empty list of
  // advisories.
  if (settings.get) {
    if (auto stored = load_advisories(settings)) advisories = std::move(stored->advisories);
  }
  // Declared outside the `try`, so that it is still empty after an exception and the test below
  // can tell.
  std::optional<SoftwareCheck> check;
  std::string fingerprint;
  try {
    // Taken before the listing: a program installed while the listing runs is then missing from
    // the stored fingerprint, and a later comparison sees the change.
    fingerprint = installed_fingerprint();
    check = software::winget::run_listing(advisories, DateTime::now().to_rfc3339_offset());
  } catch (const std::exception& e) {
    scr::check_run_log()->warn("The software check stopped: {}", e.what());
  }
  // Reached after a normal end and after a caught exception alike; a flag left set would turn away
  // later checks.
  state->checking = false;
  if (!check) return std::nullopt;
  if (database) {
    (void)store_check(settings, codec::to_text(*check));
    settings.set(kCheckSeenKey, fingerprint);
    // Ignored versions are compared only with a check that gave a list, while the result and the
    // fingerprint are stored for a failed one too.
    if (!check->unavailable) su::prune_ignored(*database, *check);
  }
  const auto line = check_log_line(*check);
  if (check->unavailable)
    scr::check_run_log()->warn("{}", line);
  else
    scr::check_run_log()->info("{}", line);
  // Sent after the storing, so a page that reads the stored check on this event finds the new one.
  app.emit(commands::software::kCheckedEvent, codec::to_value(*check));
  if (database) scr::tell_person(app, *database, settings, *check);
  // The company's report carries the programs with what this check found of
  // them, when the person shares them.
  commands::fleet::hand_programs_if_shared(app);
  return check;
}

AdvisoryHooks advisory_hooks(const std::shared_ptr<App>& app) {
  AdvisoryHooks hooks;
  // The hooks may outlive the app: a strong pointer in them would keep it alive, while `lock`
  // gives null once it is gone and the hook then does nothing.
  const std::weak_ptr<App> weak = app;
  hooks.fingerprint = [] { return installed_fingerprint(); };
  hooks.run_software_check = [weak] {
    if (auto held = weak.lock()) (void)check_seen(*held);
  };
  hooks.wake_if_due = [weak] {
    auto held = weak.lock();
    if (!held) return;
    auto queue = held->state<su::UpdateQueue>();
    auto database = held->state<db::Database>();
    if (queue && database) su::prune_and_wake(queue.get(), database.get(), DateTime::now());
  };
  return hooks;
}

}  // namespace app_lib::software_checks
