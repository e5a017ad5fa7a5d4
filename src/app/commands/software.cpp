/*
 * Connects the app's software update commands with the update queue and the database. The handlers
 * that change something pass their arguments on to the queue functions, and on success each
 * command answers with a status read afresh, so the caller sees the effect of its own request.
 * set_up must run once the database is in the app's state: it recovers the queue, then starts a
 * detached worker thread on that same queue. The queue and the check state belong to the App and
 * are made on first use. The worker's hooks hold the App weakly, so the thread does not keep it
 * alive.
 */
#include "app/commands/software.h"

#include "app/commands/settings.h"
#include "app/commands/software_check_run.h"
#include "base/log.h"
#include "base/records/cloud.h"
#include "base/records/software.h"
#include "engine/software/outcome.h"
#include "engine/software/run.h"
#include "engine/software/winget.h"
#include "engine/software/worker.h"
#include "net/pipe/link.h"
#include "platform/system/paths.h"
#include "platform/process/thread.h"
#include "store/db/settings.h"

namespace app_lib::commands::software {

namespace su = software_updates;
using engine::software::SoftwareUpdateJob;
using engine::software::SoftwareUpdateRequest;

namespace {

auto software_log() {
  return log::logger("app_lib::commands::software");
}

std::shared_ptr<su::UpdateQueue> software_queue_of(App& app) {
  return app.state_or_manage<su::UpdateQueue>([] { return std::make_shared<su::UpdateQueue>(); });
}

std::shared_ptr<SoftwareCheckState> check_state_of(App& app) {
  return app.state_or_manage<SoftwareCheckState>([] { return std::make_shared<SoftwareCheckState>(); });
}

// The event carries a null value, so a listener learns only that something changed and has to ask
// for the status itself. Once the App is gone, the call does nothing.
su::Announce announcer(App& app) {
  const std::weak_ptr<App> weak = app.weak_from_this();
  return [weak] {
    if (auto held = weak.lock()) held->emit(kChangedEvent, json::Value());
  };
}

ipc::Answer software_status_answer(App& app) {
  auto database = app.state<db::Database>();
  // Whether a check is running is known only from this flag in memory, so it is read here and
  // passed in beside the database.
  const bool checking = check_state_of(app)->checking.load();
  return codec::to_value(su::current_status(database.get(), checking));
}

// The two fields together name one installation, so the same package for this user and for the
// whole computer are separate entries.
struct SoftwareAppArgs {
  std::string package;
  bool for_this_user = false;
};

// Both arguments are required, and the first one that cannot be read gives the error. Callers do
// this before they look for the App, so a bad argument is reported ahead of missing state.
std::expected<SoftwareAppArgs, std::string> software_app_args(ipc::Invoke& call) {
  auto package = call.arg<std::string>("package");
  if (!package) return std::unexpected(package.error());
  auto flag = call.arg<bool>("forThisUser");
  if (!flag) return std::unexpected(flag.error());
  return SoftwareAppArgs{std::move(*package), *flag};
}

// The worker thread calls these hooks long after set_up has returned, so they own what they
// capture. The database is held strongly; the App is locked again for each call and may be gone by
// then.
su::WorkerHooks worker_hooks(const std::shared_ptr<App>& app) {
  su::WorkerHooks hooks;
  hooks.database = app->state<db::Database>();
  const std::weak_ptr<App> weak = app;
  hooks.announce = announcer(*app);
  hooks.run_for_person = [](const SoftwareUpdateRequest& request) {
    const auto data = platform::folders().app_data;
    // With an empty base the path below would be relative and the downloads would land in the
    // current folder. The missing folder is reported as a download outcome, the same type that a
    // real run returns.
    if (data.empty())
      return app_lib::software::outcome_from_reason(engine::software::Reason::Download,
                                                    "no folder for downloads");
    return app_lib::software::run::update_for_this_person(request, data / "software-downloads");
  };
  // False covers three cases: the App is gone, there is no link, or the link is down.
  hooks.service_up = [weak] {
    auto held = weak.lock();
    if (!held) return false;
    auto link = held->state<settings::ProtectionLink>();
    return link && link->is_up();
  };
  // The link is looked up on each call and not captured, so one that is added to the app's state
  // after set_up is still found. Only the package and the target version in request.to are sent.
  hooks.ask_update = [weak](const SoftwareUpdateRequest& request) -> std::expected<void, std::string> {
    auto held = weak.lock();
    auto link = held ? held->state<settings::ProtectionLink>() : nullptr;
    if (!link) return std::unexpected(std::string("no link"));
    return settings::ask_done(*link, protection_service::ops::SoftwareUpdate{request.package, request.to});
  };
  // The answer has two layers: an error means the question could not be put or answered, while an
  // empty optional is a good answer that names no job.
  hooks.ask_status = [weak]() -> std::expected<std::optional<SoftwareUpdateJob>, std::string> {
    auto held = weak.lock();
    auto link = held ? held->state<settings::ProtectionLink>() : nullptr;
    if (!link) return std::unexpected(std::string("no link"));
    return settings::ask_data_as<std::optional<SoftwareUpdateJob>>(
        *link, protection_service::ops::SoftwareUpdateStatus{});
  };
  // The result is dropped on purpose: the update itself is already done, and a failed check
  // afterwards must not change that.
  hooks.after_updated = [weak] {
    if (auto held = weak.lock()) (void)software_checks::check_seen(*held);
  };
  return su::with_system_clock(std::move(hooks));
}

}  // namespace

void set_up(const std::shared_ptr<App>& app) {
  auto queue = software_queue_of(*app);
  (void)check_state_of(*app);
  auto database = app->state<db::Database>();
  // Recovery comes before the thread starts, so the worker does not take up the queue while
  // entries from the last run are still being put right.
  su::recover_at_start(queue.get(), database.get(), DateTime::now());
  auto hooks = worker_hooks(app);
  // The queue and the hooks are captured by value, because the thread outlives this function's
  // locals.
  auto started = platform::thread::spawn_detached("software-updates", [queue, hooks] {
    // The loop takes a stop flag. This one stays false, so nothing here ends the loop, and it is
    // static so that the reference remains valid for as long as the thread runs.
    static const std::atomic<bool> never{false};
    su::worker_loop(queue, hooks, never);
  });
  if (!started)
    software_log()->warn("The software update worker could not start: {}", started.error().display());
}

ipc::Answer get_software_updates(ipc::Invoke& call) {
  if (!call.app) return std::unexpected(call.missing_state("db"));
  return software_status_answer(*call.app);
}

// The result of the check is not returned; the answer is the status as it stands afterwards.
ipc::Answer check_software_updates(ipc::Invoke& call) {
  if (!call.app) return std::unexpected(call.missing_state("software"));
  (void)software_checks::check_seen(*call.app);
  return software_status_answer(*call.app);
}

ipc::Answer update_software(ipc::Invoke& call) {
  auto args = software_app_args(call);
  if (!args) return std::unexpected(args.error());
  if (!call.app) return std::unexpected(call.missing_state("db"));
  auto database = call.app->state<db::Database>();
  // The inner braces make a list of one pair, the same form that update_all_software fills with
  // many.
  auto queued =
      su::queue_updates(software_queue_of(*call.app).get(), database.get(),
                        {{args->package, args->for_this_user}}, false, DateTime::now(), announcer(*call.app));
  if (!queued) return std::unexpected(queued.error());
  return software_status_answer(*call.app);
}

ipc::Answer update_all_software(ipc::Invoke& call) {
  if (!call.app) return std::unexpected(call.missing_state("db"));
  auto database = call.app->state<db::Database>();
  std::vector<std::pair<std::string, bool>> pairs;
  // The status is used only for its list of apps and not returned, so the flag for a running check
  // can be false here.
  const auto status = su::current_status(database.get(), false);
  // Before the first check there is nothing to choose from, and the empty list goes on to
  // queue_updates.
  if (status.check) {
    for (const auto& row : status.check->apps) {
      using S = app_lib::software::AppStatus;
      const bool updatable =
          row.status == S::SecurityUpdate || row.status == S::EndOfLife || row.status == S::UpdateAvailable;
      // The offer must be tested before new_major is read from it. An app with a security update
      // is taken, but not when it is ignored or when its offer is a new major version;
      // update_software has no such filter, so that step can still be asked for by itself.
      if (!row.ignored && row.offer && updatable && !row.offer->new_major)
        pairs.emplace_back(row.id, row.for_this_user);
    }
  }
  auto queued = su::queue_updates(software_queue_of(*call.app).get(), database.get(), pairs, true,
                                  DateTime::now(), announcer(*call.app));
  if (!queued) return std::unexpected(queued.error());
  return software_status_answer(*call.app);
}

// One command serves both directions: true sets the mark and false takes it back. No announcer is
// passed here, unlike in the queue and cancel commands, so the caller sees the change in the
// answer.
ipc::Answer ignore_software_update(ipc::Invoke& call) {
  auto args = software_app_args(call);
  if (!args) return std::unexpected(args.error());
  auto ignore = call.arg<bool>("ignore");
  if (!ignore) return std::unexpected(ignore.error());
  if (!call.app) return std::unexpected(call.missing_state("db"));
  auto database = call.app->state<db::Database>();
  auto done = su::set_ignored(software_queue_of(*call.app).get(), database.get(), args->package,
                              args->for_this_user, *ignore);
  if (!done) return std::unexpected(done.error());
  return software_status_answer(*call.app);
}

// The announcer goes along so that other listeners can hear of the change too, not only the caller
// who gets the new status.
ipc::Answer cancel_software_update(ipc::Invoke& call) {
  auto args = software_app_args(call);
  if (!args) return std::unexpected(args.error());
  if (!call.app) return std::unexpected(call.missing_state("db"));
  auto database = call.app->state<db::Database>();
  auto done = su::cancel(software_queue_of(*call.app).get(), database.get(), args->package,
                         args->for_this_user, announcer(*call.app));
  if (!done) return std::unexpected(done.error());
  return software_status_answer(*call.app);
}

// All of these use the database or run a check within the call, so they are registered as
// blocking. The names are what callers ask for, so a renamed command must be renamed there too.
void register_commands(CommandTable& table) {
  table.add("get_software_updates", CommandKind::Blocking, get_software_updates);
  table.add("check_software_updates", CommandKind::Blocking, check_software_updates);
  table.add("update_software", CommandKind::Blocking, update_software);
  table.add("update_all_software", CommandKind::Blocking, update_all_software);
  table.add("ignore_software_update", CommandKind::Blocking, ignore_software_update);
  table.add("cancel_software_update", CommandKind::Blocking, cancel_software_update);
}

}  // namespace app_lib::commands::software
