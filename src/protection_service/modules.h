// The service's own protection modules: the real-time file watcher, run with
// the whole-file-system change notification (or, where the system refuses
// it, folder by folder, which the log says), over the watched folders of
// every person's profile. The module switch `realtime` starts and stops it;
// a start is followed by a look at the programs that changed while nothing
// watched. The status the service gives reports whether it runs, and the
// folders it watches.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/realtime/watcher.h"

namespace app_lib::protection_service {
struct DispatchParts;
}

namespace app_lib::protection_service::host {

struct ProtectionHost;

inline constexpr std::string_view kHasWatchedKey = "service.has_watched";

// The folders the service watches for people: Downloads, Desktop and
// Documents of each profile folder that has them.
std::vector<std::filesystem::path> service_watched_folders(const std::vector<std::string>& profile_folders);

// How far back the catch-up after a start looks: 10 minutes before the
// service first watched, 24 hours after that.
std::chrono::system_clock::time_point catch_up_since(bool has_watched, std::chrono::system_clock::time_point now);

struct ServiceModules {
  std::shared_ptr<engine::realtime::RealtimeWatcher> watcher =
      std::make_shared<engine::realtime::RealtimeWatcher>();
  std::function<std::vector<std::filesystem::path>()> folders;
  std::function<engine::realtime::WatcherTools()> tools;
};

// Starts or stops the service's watcher for the switch; a start is followed
// by the catch-up and marks `service.has_watched`.
void switch_realtime(ServiceModules& modules, db::Database* database, bool enabled);

// Wires the modules into the dispatcher (switch and status) and the host
// (stop), and starts the watcher when its stored switch is on.
void add_module_handlers(DispatchParts& parts, ProtectionHost& host);

}  // namespace app_lib::protection_service::host
