/*
 * Runs queued software updates and records how each one ended. worker_loop sleeps until it is
 * woken and calls run_pass, which takes records until none is due, sending each to the
 * run_for_person hook or to run_for_everyone. Every result, exceptions included, becomes an
 * Outcome that goes to the queue and, when there is a database, to the activity log. The hooks
 * supply all outside contact, and clock, sleep and now must be filled, as by with_system_clock,
 * before any of this runs.
 */
#include "engine/software/worker.h"

#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/record.h"
#include "base/records/software.h"
#include "engine/software/outcome.h"
#include "store/db/activity.h"

namespace app_lib::software_updates {

using engine::software::Outcome;
using engine::software::Reason;
using engine::software::SoftwareUpdateRequest;

namespace {

auto worker_log() {
  return log::logger("app_lib::software_updates::install");
}

// An app found already current counts too, so after_updated also runs when the earlier listing was
// out of date.
bool counts_as_updated(const Outcome& o) {
  return std::holds_alternative<engine::software::Updated>(o.value) ||
         std::holds_alternative<engine::software::AlreadyCurrent>(o.value);
}

}  // namespace

WorkerHooks with_system_clock(WorkerHooks hooks) {
  if (!hooks.sleep) hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!hooks.clock) hooks.clock = [] { return std::chrono::steady_clock::now(); };
  if (!hooks.now) hooks.now = [] { return DateTime::now(); };
  return hooks;
}

// Hands the update to the service, then polls its job until it ends, disappears or runs out of
// time. A missing hook is treated like a service that is down.
Outcome run_for_everyone(const SoftwareUpdateRequest& request, const WorkerHooks& hooks) {
  if (!hooks.service_up || !hooks.service_up() || !hooks.ask_update || !hooks.ask_status)
    return software::outcome_from_reason(Reason::NoService);
  if (auto accepted = hooks.ask_update(request); !accepted)
    return software::outcome_from_reason(software::reason_of_refusal(accepted.error()), accepted.error());
  const auto deadline = hooks.clock() + hooks.service_deadline;
  // Counts failures in a row, since an answer that the job still runs resets it. With the default
  // of 30, the 31st failed ask ends the wait, after about a minute of 2-second pauses.
  int failed_asks = 0;
  for (;;) {
    // Checked before each pause, so the timeout can be noticed up to one pause and one ask late.
    if (hooks.clock() >= deadline) return software::outcome_from_reason(Reason::TimedOut);
    hooks.sleep(hooks.status_every);
    auto status = hooks.ask_status();
    if (!status) {
      if (++failed_asks > hooks.most_failed_asks)
        return software::outcome_from_reason(Reason::NoService, "the service stopped answering");
      continue;
    }
    auto answer = job_outcome_for(*status, request);
    if (std::holds_alternative<JobNotThere>(answer))
      return software::outcome_from_reason(Reason::NoService, "the service restarted during the update");
    if (std::holds_alternative<JobStillRuns>(answer)) {
      failed_asks = 0;
      continue;
    }
    return std::get<Outcome>(answer);
  }
}

// Leaves `done` false for needs_close and for failures; a failure's status is the word of its
// reason. The package id stands in for an empty name.
ActivityLine activity_line(const software::Record& record, const Outcome& outcome) {
  ActivityLine line;
  const std::string app = fmt::format("{} {}", record.name.empty() ? record.package : record.name, record.to);
  if (const auto* updated = std::get_if<engine::software::Updated>(&outcome.value)) {
    line.status = "updated";
    line.done = true;
    line.message = fmt::format("{} was updated{}", app, updated->restart ? "; the computer must restart to finish" : "");
  } else if (std::holds_alternative<engine::software::AlreadyCurrent>(outcome.value)) {
    line.status = "already_current";
    line.done = true;
    line.message = fmt::format("{} was already installed", app);
  } else if (const auto* close = std::get_if<engine::software::NeedsClose>(&outcome.value)) {
    std::string programs;
    for (const auto& p : close->programs) programs += (programs.empty() ? "" : ", ") + p;
    line.status = "needs_close";
    line.message = fmt::format("{} waits for these programs to be closed: {}", app, programs);
  } else if (const auto* failed = std::get_if<engine::software::Failed>(&outcome.value)) {
    line.status = std::string(codec::word_of(failed->reason));
    line.message = fmt::format("{} was not updated: {}{}", app, failed->message,
                               failed->detail ? " (" + *failed->detail + ")" : std::string());
  }
  return line;
}

bool run_pass(UpdateQueue& queue, const WorkerHooks& hooks) {
  // Tests and sets the flag in one step, so two callers can't both start a pass.
  if (queue.pass_running.exchange(true)) return false;
  // Clears the flag on every way out, exceptions included. It is created only after the exchange
  // succeeded, so a refused call can't clear the flag of the running pass.
  struct ClearFlag {
    UpdateQueue& q;
    ~ClearFlag() { q.pass_running = false; }
  } clear{queue};
  bool updated = false;
  // Package and scope together identify a run: the same package for this person and for everyone
  // are two entries. take_next gets the list to know what this pass has already taken.
  std::vector<std::pair<std::string, bool>> taken;
  for (;;) {
    auto record = take_next(&queue, hooks.database.get(), hooks.now(), taken);
    if (!record) break;
    taken.emplace_back(record->package, record->for_this_user);
    if (hooks.announce) hooks.announce();
    const SoftwareUpdateRequest request{record->package, record->to, record->for_this_user};
    Outcome outcome;
    try {
      if (record->for_this_user) {
        outcome = hooks.run_for_person
                      ? hooks.run_for_person(request)
                      : software::outcome_from_reason(Reason::Download, "no folder for downloads");
      } else {
        outcome = run_for_everyone(request, hooks);
      }
    } catch (const std::exception& e) {
      outcome = software::outcome_from_reason(Reason::Other, e.what());
    }
    updated = updated || counts_as_updated(outcome);
    // A result that can't be stored is only logged; the activity line is still written and the
    // pass continues.
    if (!finish(&queue, hooks.database.get(), outcome, record->package, record->for_this_user, hooks.now()))
      worker_log()->warn("The outcome of the update of {} could not be recorded", record->package);
    if (hooks.database) {
      const auto line = activity_line(*record, outcome);
      if (auto added = db::activity::add(*hooks.database, line.kind, line.status, line.done, line.message); !added)
        worker_log()->warn("The update of {} could not be written to the activity log", record->package);
    }
    if (hooks.announce) hooks.announce();
  }
  return updated;
}

void worker_loop(const std::shared_ptr<UpdateQueue>& queue, const WorkerHooks& hooks,
                 const std::atomic<bool>& stop) {
  if (!queue) return;
  while (!stop.load()) {
    // A wait that ends without a wake-up runs no pass; it only leads back to the check of `stop`.
    if (!queue->wake.wait(std::chrono::hours(1), stop)) continue;
    if (stop.load()) break;
    // after_updated runs once run_pass has returned and its flag is cleared, so a pass can start
    // again meanwhile.
    if (run_pass(*queue, hooks) && hooks.after_updated) hooks.after_updated();
  }
}

}  // namespace app_lib::software_updates
