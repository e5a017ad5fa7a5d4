// The update worker: it takes the due update records one at a time, in
// stored order, runs each (an app of this person in the app, an app of
// everyone through the background service, whose job it watches) and records
// how it ended.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/software/update_list.h"

namespace app_lib::software_updates {

struct WorkerHooks {
  std::shared_ptr<db::Database> database;
  // Runs an update of this person's app (blocks for it).
  std::function<engine::software::Outcome(const engine::software::SoftwareUpdateRequest&)> run_for_person;
  // Whether the app has a link to the service that is up.
  std::function<bool()> service_up;
  // `software_update` to the service: done, or the error text.
  std::function<std::expected<void, std::string>(const engine::software::SoftwareUpdateRequest&)> ask_update;
  // `software_update_status`: the service's job, none, or the error text.
  std::function<std::expected<std::optional<engine::software::SoftwareUpdateJob>, std::string>()> ask_status;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::function<DateTime()> now;
  Announce announce;
  // Runs the software check after a pass that updated something.
  std::function<void()> after_updated;
  std::chrono::milliseconds service_deadline{std::chrono::seconds(3000)};
  std::chrono::milliseconds status_every{std::chrono::seconds(2)};
  int most_failed_asks = 30;
};

// Fills the clock, sleep and time hooks that are empty with the system's.
WorkerHooks with_system_clock(WorkerHooks hooks);

// An update of an app installed for everyone, through the service.
engine::software::Outcome run_for_everyone(const engine::software::SoftwareUpdateRequest& request,
                                           const WorkerHooks& hooks);

// The activity log's line for a finished update: kind "software.update", the
// outcome's word (the reason's for a failure), whether the app is at the
// version, and a sentence naming the app and version.
struct ActivityLine {
  std::string kind = "software.update";
  std::string status;
  bool done = false;
  std::string message;
};
ActivityLine activity_line(const software::Record& record, const engine::software::Outcome& outcome);

// One pass; true when a run ended updated or already current. Nothing when
// another pass runs.
bool run_pass(UpdateQueue& queue, const WorkerHooks& hooks);

// Waits for wake-ups and runs passes until `stop` is set; runs on the thread
// it is called on.
void worker_loop(const std::shared_ptr<UpdateQueue>& queue, const WorkerHooks& hooks,
                 const std::atomic<bool>& stop);

}  // namespace app_lib::software_updates
