#include "app/fleet_client.h"

#include <atomic>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/protection.h"
#include "app/commands/settings.h"
#include "app/usage/locate_watch.h"
#include "base/log.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/quarantine/quarantine.h"
#include "engine/rules/engine.h"
#include "engine/scanner/driver.h"
#include "engine/security_checks/runner.h"
#include "engine/state.h"
#include "engine/usage/fleet_locate.h"
#include "engine/vault/vault.h"
#include "net/api/client.h"
#include "platform/process/thread.h"
#include "store/db/database.h"
#include "store/db/stats.h"

namespace app_lib::fleet_client {

namespace fleet_client_detail {

auto client_log() {
  return log::logger("app_lib::fleet");
}

// The stop flag the app's threads read; they hold it, not the app.
struct StopFlag {
  std::atomic<bool> stopping{false};
};

// Managed by the app for as long as it lives: the locate question's slot its
// orders use, and, when the app's objects go, the stop of its threads.
class ClientRun {
 public:
  ClientRun(std::shared_ptr<StopFlag> stop, std::shared_ptr<fleet::FleetReportState> state)
      : stop_(std::move(stop)), state_(std::move(state)) {}
  ClientRun(const ClientRun&) = delete;
  ClientRun& operator=(const ClientRun&) = delete;
  ~ClientRun() {
    stop_->stopping.store(true);
    state_->wake.wake_for_stop();
  }

  std::shared_ptr<fleet::locate::LocateSlot> locate = std::make_shared<fleet::locate::LocateSlot>();

 private:
  std::shared_ptr<StopFlag> stop_;
  std::shared_ptr<fleet::FleetReportState> state_;
};

std::string missing_part(std::string_view part) {
  return fmt::format("Not done: the app's {} is not ready.", part);
}

// What a scan that the console asked for works with: the app's own engines,
// as a scan the person starts.
std::expected<engine::scanner::ScanTools, std::string> console_scan_tools(App& app) {
  engine::scanner::ScanTools tools;
  tools.database = app.state<db::Database>();
  tools.cache = app.state<engine::cache::FileHashCache>();
  tools.rules = app.state<engine::yara::YaraEngine>();
  if (!tools.database || !tools.cache || !tools.rules) return std::unexpected(missing_part("scanner"));
  tools.vault = app.state<engine::vault::Vault>();
  tools.model = app.state<engine::ai::AiEngine>();
  tools.api = app.state<api::ApiClient>();
  return tools;
}

}  // namespace fleet_client_detail

std::optional<fleet::ReportInputs> app_inputs(App& app) {
  auto database = app.state<db::Database>();
  auto state = app.state<fleet::FleetReportState>();
  if (!database || !state) return std::nullopt;
  fleet::ReportInputs inputs;
  inputs.db = database.get();
  inputs.state = state;
  if (auto stats = db::sqlite::app_stats(*database)) inputs.stats = *stats;
  inputs.protection = commands::protection::status_from_app(app);
  inputs.check_folders = {vulnerability::temp_folder()};
  // The app reports for the one person it runs for: every row is theirs.
  inputs.app_open = true;
  return inputs;
}

std::optional<fleet_actions::ActionContext> app_action_context(App& app) {
  using namespace fleet_client_detail;
  auto database = app.state<db::Database>();
  auto state = app.state<fleet::FleetReportState>();
  auto app_state = app.state<state::AppState>();
  auto run = app.state<ClientRun>();
  if (!database || !state || !app_state || !run) return std::nullopt;
  const std::weak_ptr<App> weak = app.weak_from_this();
  fleet_actions::ActionContext context;
  context.db = database.get();
  context.state = state;
  context.scan_state = app_state->scan;
  context.begin_scan = [weak, app_state](std::string_view kind,
                                         const std::optional<std::vector<std::filesystem::path>>& folders)
      -> std::expected<void, std::string> {
    auto held = weak.lock();
    if (!held) return std::unexpected(missing_part("window"));
    auto tools = console_scan_tools(*held);
    if (!tools) return std::unexpected(tools.error());
    std::optional<std::vector<std::string>> paths;
    if (folders) {
      paths.emplace();
      for (const auto& folder : *folders) paths->push_back(folder.string());
    }
    return engine::scanner::begin_scan(std::string(kind), std::move(paths), *app_state, std::move(*tools));
  };
  context.quarantine_reported =
      [weak, app_state, database](std::string_view threat_id) -> std::expected<std::string, std::string> {
    auto held = weak.lock();
    auto vault = held ? held->state<engine::vault::Vault>() : nullptr;
    if (!vault) return std::unexpected(missing_part("quarantine"));
    auto item = commands::quarantine::quarantine_reported(threat_id, *app_state->scan, *app_state->stats,
                                                          *database, *vault);
    if (!item) return std::unexpected(item.error());
    return item->id;
  };
  context.locate_slot = run->locate;
  context.locator = fleet::locate::InAppLocator{[weak](std::string_view company) -> fleet::locate::Outcome {
    auto held = weak.lock();
    if (!held) return fleet::locate::Outcome{fleet::locate::Failure::NoAnswer};
    return usage_locate::locate_for_console(*held, company);
  }};
  return context;
}

fleet::ReportHooks app_hooks(const std::weak_ptr<App>& weak) {
  fleet::ReportHooks hooks;
  hooks.stands_aside = [weak] {
    auto app = weak.lock();
    auto link = app ? app->state<commands::settings::ProtectionLink>() : nullptr;
    return link && link->is_up();
  };
  hooks.inputs = [weak]() -> std::optional<fleet::ReportInputs> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    return app_inputs(*app);
  };
  hooks.action_context = [weak]() -> std::optional<fleet_actions::ActionContext> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    return app_action_context(*app);
  };
  return hooks;
}

void start(const std::shared_ptr<App>& app, fleet::ReportTimings timings) {
  using namespace fleet_client_detail;
  if (!app) return;
  auto state = app->state_or_manage<fleet::FleetReportState>(
      [] { return std::make_shared<fleet::FleetReportState>(); });
  auto database = app->state<db::Database>();
  auto client = app->state<api::ApiClient>();
  if (!database || !client) {
    client_log()->warn(
        "The company report does not run from this app: its database or API client is missing");
    return;
  }
  auto stop = std::make_shared<StopFlag>();
  bool first = false;
  (void)app->state_or_manage<ClientRun>([&] {
    first = true;
    return std::make_shared<ClientRun>(stop, state);
  });
  if (!first) return;
  auto started = platform::thread::spawn_detached(
      "fleet-report", [state, database, client, stop, timings, hooks = app_hooks(app)]() mutable {
        fleet::run_report_loop(state, *database, *client, std::move(hooks), stop->stopping, timings);
      });
  if (!started) {
    client_log()->warn("The company report does not run from this app: {}", started.error().display());
    return;
  }
  // A monitor alert recorded in the database has the report go out soon.
  started = platform::thread::spawn_detached("fleet-alerts", [state, database, stop] {
    while (!stop->stopping.load()) {
      if (database->alert_signal().wait_for(std::chrono::seconds(1))) state->raise_new_alert();
    }
  });
  if (!started)
    client_log()->warn("New alerts do not hasten the company report: {}", started.error().display());
}

}  // namespace app_lib::fleet_client
