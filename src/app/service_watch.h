// The watch over the service: every 10 seconds the desktop app refreshes the
// Link's status, and when the link goes down or comes up it applies every
// protection module's switch again, so that the app's own file watcher, USB
// guard and process monitor run exactly while the service does not answer.
// While the service answers, each cycle also hands over what only the app
// knows: the modules it runs itself, its update choice and gaming mode.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "net/pipe/link.h"
#include "net/pipe/protection_link.h"

namespace app_lib {
class App;
}

namespace app_lib::protection_service::link {

// The app's update choice: whether it updates by itself, and its install id.
struct UpdateChoice {
  bool by_itself = false;
  std::optional<std::string> install_id;
  bool operator==(const UpdateChoice&) const = default;
};

// What the watch takes from the desktop app; an empty hook does nothing.
struct WatchHooks {
  // Sets every module to its own switch for this link state; false when some
  // monitor's state is not registered yet (nothing was applied).
  std::function<bool(bool up)> apply_switches;
  // The modules the app runs itself, as the service shows them (`add_on`
  // false); none when the app's protection status cannot be built.
  std::function<std::optional<std::vector<ModuleRun>>()> app_modules;
  // The update choice; none when there is none to tell.
  std::function<std::optional<UpdateChoice>()> update_choice;
  // A copy installed from the store updates through the store.
  bool store_install = false;
  // The gaming-mode flag; none while the app's state is not registered.
  std::function<std::optional<bool>()> gaming_mode;
  // Starts moving the app's data into the service unless that already runs.
  std::function<void()> start_migration;
  std::chrono::milliseconds period{std::chrono::seconds(10)};
};

// The watch's state. `cycle` is one round after the sleep; the thread of
// `start_watch` runs it for ever.
class Watch {
 public:
  Watch(std::shared_ptr<Link> link, WatchHooks hooks);

  void cycle();
  std::chrono::milliseconds period() const { return hooks_.period; }
  bool was_up() const { return was_up_; }
  // The gaming-mode flag the service last accepted.
  bool gaming_told() const { return gaming_told_; }

 private:
  void send_modules();
  void send_update_choice();
  void tell_gaming_mode();

  std::shared_ptr<Link> link_;
  WatchHooks hooks_;
  bool was_up_;
  bool gaming_told_ = false;
  // The update choice the service last accepted; the lock is held across its
  // exchange, so two rounds never overlap.
  Guarded<std::optional<UpdateChoice>> update_told_;
};

// Starts the watch on a thread of its own that is never joined, only in
// service mode (true when it started). Its first check comes one period after
// the start.
bool start_watch(std::shared_ptr<Link> link, WatchHooks hooks);

// The hooks over the desktop app's managed state: the monitors' switches, the
// ransomware shield and camera guard as the modules it runs itself, the
// app's update choice, and the gaming-mode flag.
WatchHooks desktop_watch_hooks(const std::shared_ptr<App>& app);

// Hands the app's update choice to the service now, on a thread of its own
// (after the person switched automatic updating); nothing while the link is
// down or for a copy installed from the store. A failure is logged at debug
// level and otherwise left to the watch's next round.
void send_update_choice_soon(const std::shared_ptr<App>& app);

// Hands one module switch to the service (request `module`): nothing, or the
// reply check's error text. Blocks for the exchange: call it from the
// blocking pool.
std::expected<void, std::string> send_module_switch(commands::settings::ProtectionLink& link, std::string id,
                                                    bool enabled);

}  // namespace app_lib::protection_service::link
