/*
 * Runs rounds on a detached thread: sleep one period, refresh the link, apply the module switches
 * if the link changed, then, only while it is up, hand over modules, update choice and gaming mode
 * and start the migration. The rounds reach the app only through hooks, whose lambdas hold weak
 * pointers and answer empty once the app is gone, so the step is skipped. The update choice and
 * gaming flag are remembered only after the service accepted them, so a failed exchange is tried
 * again. Two free functions hand over an update choice or a module switch outside the rounds.
 */
#include "app/service_watch.h"

#include <thread>

#include "app/app.h"
#include "app/commands/guards.h"
#include "app/commands/protection.h"
#include "app/commands/ransomware_folders.h"
#include "app/service_migration.h"
#include "app/updates/startup.h"
#include "base/log.h"
#include "engine/fleet/enrollment.h"
#include "engine/state.h"
#include "engine/vault/vault.h"
#include "net/pipe/client.h"
#include "platform/process/thread.h"
#include "store/db/database.h"

namespace app_lib::protection_service::link {
namespace {

std::shared_ptr<spdlog::logger> watch_log() {
  return log::logger(kTarget);
}

// Whether a monitor's shared state says it runs; false when it is not there
// or its lock is poisoned.
template <class Shared>
bool running_flag(const std::shared_ptr<Shared>& shared) {
  if (!shared) return false;
  // Two layers: the outer result is empty when the lock could not be used, the inner one is the
  // flag itself, so both must hold.
  auto on = shared->with([](auto& monitor) { return monitor.running->load(); });
  return on && *on;
}

}  // namespace

// `was_up_` reads `link_` because the parameter is already moved from; this needs `link_` declared
// before `was_up_`. Starting from the current state means the first round applies switches only if
// the link changed since.
Watch::Watch(std::shared_ptr<Link> link, WatchHooks hooks)
    : link_(std::move(link)), hooks_(std::move(hooks)), was_up_(link_->is_up()) {}

void Watch::cycle() {
  refresh_status(*link_);
  // One snapshot serves the comparison, the log line, the hook and `was_up_`, so they agree even
  // if the link changes meanwhile. Example: `was_up_` false, `up` true and the hook answers false:
  // `was_up_` stays false, and the next round sees the same difference again.
  const bool up = link_->is_up();
  if (up != was_up_) {
    watch_log()->info("Protection service: {}",
                up ? "running protection" : "not answering; protecting from the app");
    // The switches are applied only once every monitor's state is there; the
    // change is remembered only then, so a later cycle tries again.
    if (hooks_.apply_switches && hooks_.apply_switches(up)) was_up_ = up;
  }
  // Asked afresh, since the link may have dropped while the switches were applied.
  if (!link_->is_up()) return;
  send_modules();
  send_update_choice();
  tell_gaming_mode();
  if (hooks_.start_migration) hooks_.start_migration();
}

// Nothing is remembered here: the whole list goes out every round, so a refused one is simply
// replaced by the next.
void Watch::send_modules() {
  if (!hooks_.app_modules) return;
  auto modules = hooks_.app_modules();
  if (!modules) return;
  // Modules the service runs are dropped, leaving only those it cannot know about by itself.
  std::erase_if(*modules, [](const ModuleRun& m) { return run_by_service(m.id); });
  for (auto& m : *modules) m.add_on = false;
  if (auto sent = client::request<void>(*link_, ops::AppModules{std::move(*modules)}); !sent)
    watch_log()->debug("The service did not take this app's modules: {}", sent.error());
}

void Watch::send_update_choice() {
  if (hooks_.store_install || !hooks_.update_choice) return;
  (void)update_told_.with([&](std::optional<UpdateChoice>& told) {
    auto choice = hooks_.update_choice();
    // `told` starts empty, so the first choice always differs and is sent. The install id takes
    // part in the comparison, so a new id is told even when the switch stayed the same.
    if (!choice || told == choice) return;
    if (auto sent = client::request<void>(*link_, ops::AppUpdates{choice->by_itself, choice->install_id});
        !sent) {
      watch_log()->debug("The service did not take this app's update choice: {}", sent.error());
      return;
    }
    told = std::move(choice);
  });
}

void Watch::tell_gaming_mode() {
  if (!hooks_.gaming_mode) return;
  const auto on = hooks_.gaming_mode();
  // Off is the starting assumption, so it is told only after an accepted on. Example: on is sent
  // every round while it lasts; then off is sent until accepted, which sets `gaming_told_` to
  // false and silences later rounds.
  if (!on || (!*on && !gaming_told_)) return;
  // Straight through the transport: no approval, no report, no refresh.
  auto reply = link_->transport().send(ops::GamingMode{*on});
  // An error or any reply other than Done leaves the flag as it was, so a pending off is repeated.
  if (reply && std::holds_alternative<reply::Done>(reply->value)) gaming_told_ = *on;
}

bool start_watch(std::shared_ptr<Link> link, WatchHooks hooks) {
  if (!link || !link->service_mode()) return false;
  auto watch = std::make_shared<Watch>(std::move(link), std::move(hooks));
  // The lambda's shared pointer keeps the Watch alive for the endless loop after this function
  // returns.
  auto started = platform::thread::spawn_detached("service-watch", [watch] {
    for (;;) {
      std::this_thread::sleep_for(watch->period());
      watch->cycle();
    }
  });
  if (!started) watch_log()->warn("Protection service: the watch did not start: {}", started.error().display());
  return started.has_value();
}

WatchHooks desktop_watch_hooks(const std::shared_ptr<App>& app) {
  WatchHooks hooks;
  // Weak, because the watch's thread never ends and a strong pointer in its hooks would keep the
  // App alive for good.
  std::weak_ptr<App> weak = app;
  hooks.apply_switches = [weak](bool up) {
    auto app = weak.lock();
    if (!app) return false;
    auto state = app->state<state::AppState>();
    // All the monitors are checked before anything is applied, so a set-up still in progress never
    // gets only some of its switches set.
    if (!state || !app->state<commands::guards::SharedUsbGuard>() ||
        !app->state<commands::guards::SharedProcessMonitor>() ||
        !app->state<commands::guards::SharedWebcamGuard>() ||
        !app->state<commands::ransomware_folders::SharedRansomwareShield>()) {
      return false;
    }
    // The lambda returns a copy, so the protection lock is not held while logging and applying the
    // switches.
    auto modules = state->protection->with([](const state::Protection& p) { return p.modules; });
    if (!modules) return false;
    for (const auto& m : *modules) {
      if (run_by_service(m.id) && m.enabled) {
        watch_log()->info("Protection service: {} runs {}", m.id, up ? "in the service" : "in the app");
      }
    }
    // The app's own monitors follow: those the service runs stop here while
    // it answers and start here while it does not.
    return commands::protection::apply_switches(*app);
  };
  hooks.app_modules = [weak]() -> std::optional<std::vector<ModuleRun>> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    auto state = app->state<state::AppState>();
    if (!state) return std::nullopt;
    auto modules = state->protection->with([](const state::Protection& p) { return p.modules; });
    if (!modules) return std::nullopt;
    // Only these two modules have their monitor asked; every other id is reported as not running.
    auto running = [&](std::string_view id) {
      if (id == "ransomware")
        return running_flag(app->state<commands::ransomware_folders::SharedRansomwareShield>());
      if (id == "webcam") return running_flag(app->state<commands::guards::SharedWebcamGuard>());
      return false;
    };
    std::vector<ModuleRun> out;
    for (const auto& m : *modules) out.push_back({m.id, m.enabled, running(m.id), false});
    return out;
  };
  hooks.update_choice = [weak]() -> std::optional<UpdateChoice> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    auto choice = updates::update_choice(*app);
    if (!choice) return std::nullopt;
    return UpdateChoice{choice->by_itself, choice->install_id};
  };
  hooks.gaming_mode = [weak]() -> std::optional<bool> {
    auto app = weak.lock();
    auto state = app ? app->state<state::AppState>() : nullptr;
    if (!state) return std::nullopt;
    return state->gaming_mode->load();
  };
  // While the service answers, the app's earlier data moves into it once, and
  // the old vault is tidied now and then.
  hooks.start_migration = [weak] {
    auto app = weak.lock();
    if (!app) return;
    auto database = app->state<db::Database>();
    auto vault = app->state<engine::vault::Vault>();
    auto link = app->state<Link>();
    // All three are needed; while one is not registered, the round passes and a later one tries
    // again.
    if (!database || !vault || !link) return;
    // The company enrolment the app holds goes with the move, or by itself
    // when the app enrolled after the move while the service was down.
    migration::EnrollmentStore enrollment;
    // Both callbacks hold the database by shared pointer because the attempt runs on its own
    // thread and may outlast this call.
    enrollment.read = [database]() -> std::expected<std::optional<fleet::FleetHandOver>, std::string> {
      return fleet::enrollment_for_hand_over(*database);
    };
    enrollment.clear = [database] { fleet::clear_enrollment(*database); };
    (void)migration::tick(database, vault, link->shared_transport(), std::move(enrollment));
  };
  return hooks;
}

// The watch's own record is not touched here, so its next round still sees a changed choice and
// tells it once more.
void send_update_choice_soon(const std::shared_ptr<App>& app) {
  std::weak_ptr<App> weak = app;
  auto started = platform::thread::spawn_detached("update-choice", [weak] {
    auto app = weak.lock();
    if (!app) return;
    auto link = app->state<Link>();
    auto choice = updates::update_choice(*app);
    if (!link || !link->is_up() || !choice) return;
    if (auto sent = client::request<void>(*link, ops::AppUpdates{choice->by_itself, choice->install_id}); !sent)
      watch_log()->debug("The service did not take this app's update choice: {}", sent.error());
  });
  if (!started) watch_log()->debug("The update choice was not handed over: {}", started.error().display());
}

std::expected<void, std::string> send_module_switch(commands::settings::ProtectionLink& link, std::string id,
                                                    bool enabled) {
  return commands::settings::ask_done(link, Request(ops::Module{std::move(id), enabled}));
}

}  // namespace app_lib::protection_service::link
