// The desktop app's own monitors behind the module interface of the
// protection commands: the real-time file watcher over the person's watched
// folders and the ransomware shield over its folder list.
#pragma once

#include <memory>

#include "app/commands/protection.h"
#include "engine/realtime/shield.h"
#include "engine/realtime/watcher.h"

namespace app_lib::commands::protection {

class RealtimeMonitor final : public ModuleMonitor {
 public:
  // `tools` gathers the engines at each start (they may come late in the
  // set-up); `folders` gives the folders to watch.
  RealtimeMonitor(std::function<engine::realtime::WatcherTools()> tools,
                  std::function<std::vector<std::filesystem::path>()> folders);
  std::string id() const override { return "realtime"; }
  std::expected<void, std::string> start() override;
  void stop() override { watcher_->stop(); }
  bool running() const override { return watcher_->running(); }
  std::optional<std::string> last_error() const override { return watcher_->last_error(); }
  std::vector<std::filesystem::path> watched() const override { return watcher_->folders(); }
  const std::shared_ptr<engine::realtime::RealtimeWatcher>& watcher() const { return watcher_; }

 private:
  std::function<engine::realtime::WatcherTools()> tools_;
  std::function<std::vector<std::filesystem::path>()> folders_;
  std::shared_ptr<engine::realtime::RealtimeWatcher> watcher_ =
      std::make_shared<engine::realtime::RealtimeWatcher>();
};

class ShieldMonitor final : public ModuleMonitor {
 public:
  ShieldMonitor(std::shared_ptr<ransomware_folders::SharedRansomwareShield> shield,
                std::function<std::shared_ptr<db::Database>()> database, engine::realtime::ShieldOptions options);
  std::string id() const override { return "ransomware"; }
  std::expected<void, std::string> start() override;
  void stop() override;
  bool running() const override;
  std::optional<std::string> last_error() const override;

 private:
  std::shared_ptr<ransomware_folders::SharedRansomwareShield> shield_;
  std::function<std::shared_ptr<db::Database>()> database_;
  engine::realtime::ShieldOptions options_;
  mutable std::mutex mutex_;
  std::optional<std::string> last_error_;
};

// The engines of the app's real-time watcher from its managed state.
engine::realtime::WatcherTools app_watcher_tools(App& app);

// Registers the app's watcher and shield in its monitor set and applies every
// module's switch. Part of the set-up, after the service link.
void install_monitors(App& app);

}  // namespace app_lib::commands::protection
