/*
 * Adapts the real-time file watcher and the ransomware shield to the module interface and puts
 * both into the app's monitor set. The monitors keep callbacks instead of engines, so what a start
 * needs is looked up in the app's managed state at that moment. Installation adds the monitors
 * first and applies the switches last, because a switch can start only a monitor that the set
 * already holds.
 */
#include "app/commands/protection_monitors.h"

#include "app/app.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "engine/vault/vault.h"
#include "net/api/client.h"
#include "store/db/database.h"

namespace app_lib::commands::protection {

RealtimeMonitor::RealtimeMonitor(std::function<engine::realtime::WatcherTools()> tools,
                                 std::function<std::vector<std::filesystem::path>()> folders)
    : tools_(std::move(tools)), folders_(std::move(folders)) {}

// The running check comes first, so folders and engines are gathered just for a real start. An
// empty callback falls back to the user folders or to default tools.
std::expected<void, std::string> RealtimeMonitor::start() {
  if (watcher_->running()) return {};
  return watcher_->start(folders_ ? folders_() : engine::realtime::watched_user_folders(),
                         tools_ ? tools_() : engine::realtime::WatcherTools{});
}

ShieldMonitor::ShieldMonitor(std::shared_ptr<ransomware_folders::SharedRansomwareShield> shield,
                             std::function<std::shared_ptr<db::Database>()> database,
                             engine::realtime::ShieldOptions options)
    : shield_(std::move(shield)), database_(std::move(database)), options_(std::move(options)) {}

std::expected<void, std::string> ShieldMonitor::start() {
  auto held = shield_->lock();
  if (!held) return std::unexpected(held.error());
  auto started = engine::realtime::start_shield(**held, database_ ? database_() : nullptr, options_);
  // Taken after the start is over and guarding nothing but the error text, so `last_error` does
  // not wait behind a slow start.
  std::lock_guard lock(mutex_);
  if (!started) {
    last_error_ = started.error();
    return started;
  }
  last_error_.reset();
  return {};
}

void ShieldMonitor::stop() {
  if (auto held = shield_->lock()) engine::realtime::stop_shield(**held);
}

bool ShieldMonitor::running() const {
  auto on = shield_->with([](ransomware_folders::RansomwareShield& s) { return s.running->load(); });
  // Two conditions in one: the shield could be locked, and its flag is set. A shield that cannot
  // be locked reads as not running.
  return on && *on;
}

std::optional<std::string> ShieldMonitor::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

engine::realtime::WatcherTools app_watcher_tools(App& app) {
  engine::realtime::WatcherTools tools;
  tools.database = app.state<db::Database>();
  tools.vault = app.state<engine::vault::Vault>();
  tools.cache = app.state<engine::cache::FileHashCache>();
  tools.rules = app.state<engine::yara::YaraEngine>();
  tools.model = app.state<engine::ai::AiEngine>();
  tools.lookup = engine::realtime::api_lookup(app.state<api::ApiClient>());
  if (auto state = app.state<state::AppState>()) tools.stats = state->stats;
  return tools;
}

void install_monitors(App& app) {
  auto set = monitor_set(app);
  // The app holds the set, the set holds the monitors and they hold these callbacks. A shared
  // pointer here would close that circle and keep the app alive.
  std::weak_ptr<App> weak = app.weak_from_this();
  set->add(std::make_shared<RealtimeMonitor>(
      [weak] {
        auto held = weak.lock();
        return held ? app_watcher_tools(*held) : engine::realtime::WatcherTools{};
      },
      [] { return engine::realtime::watched_user_folders(); }));
  if (auto shield = app.state<ransomware_folders::SharedRansomwareShield>()) {
    set->add(std::make_shared<ShieldMonitor>(
        shield,
        [weak]() -> std::shared_ptr<db::Database> {
          auto held = weak.lock();
          return held ? held->state<db::Database>() : nullptr;
        },
        engine::realtime::ShieldOptions{}));
  }
  apply_switches(app);
}

}  // namespace app_lib::commands::protection
