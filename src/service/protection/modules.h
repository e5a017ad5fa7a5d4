// The service's own protection modules: the real-time file watcher, run with
// the whole-file-system change notification (or, where the system refuses
// it, folder by folder, which the log says), over the watched folders of
// every person's profile. The module switch `realtime` starts and stops it;
// switched on while it runs, it starts again when the profiles' folders have
// changed since (a person's Downloads made later), and a start is followed by
// a look at the programs that changed while nothing watched. The status the
// service gives reports each module's switch and whether it runs, the folders
// watched that the caller may see, and the caller's finding counts.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/records/pipe_pieces.h"
#include "engine/realtime/watcher.h"
#include "service/protection/findings_reader.h"

namespace app_lib::protection_service {
struct DispatchParts;
}

namespace app_lib::protection_service::host {

struct ProtectionHost;

inline constexpr std::string_view kHasWatchedKey = "service.has_watched";

// The folders the service watches for people: Downloads, Desktop, Documents
// and the autostart folder of each profile folder, also those not made yet
// (the watcher takes each up when it appears).
std::vector<std::filesystem::path> service_watched_folders(const std::vector<std::string>& profile_folders);

// How far back the catch-up after a start looks: 10 minutes before the
// service first watched, 24 hours after that.
std::chrono::system_clock::time_point catch_up_since(bool has_watched, std::chrono::system_clock::time_point now);

// How long a status tries for the monitors before it answers with what its
// caller was last told.
inline constexpr std::chrono::milliseconds kMonitorsWait{800};
inline constexpr std::string_view kMonitorsPart = "waiting for the monitors";

// The module and folder lists of the last status built for a caller.
struct MonitorsSeen {
  std::vector<ModuleRun> modules;
  std::vector<std::string> folders;
};

struct ServiceModules {
  std::shared_ptr<engine::realtime::RealtimeWatcher> watcher =
      std::make_shared<engine::realtime::RealtimeWatcher>();
  std::function<std::vector<std::filesystem::path>()> folders;
  std::function<engine::realtime::WatcherTools()> tools;
  // Held by a switch while it starts or stops a monitor.
  std::mutex monitors;
  // The folder list the running watcher was started with; empty when stopped.
  std::vector<std::filesystem::path> watched;
  std::mutex seen_mutex;
  std::map<FindingsKey, MonitorsSeen> seen;
};

// Starts or stops the service's watcher for the switch. On while it runs
// with another folder list, it starts again over the new one. A start that
// watches any folder is followed by the catch-up and marks
// `service.has_watched`.
void switch_realtime(ServiceModules& modules, db::Database* database, bool enabled);

// The modules part of a status: each service module's switch and whether it
// runs, and the watched folders inside the caller's own profile folder (none
// while the watcher is stopped). Waits at most 800 ms for a switch that holds the monitors when the
// caller has had an answer before, and then gives that answer again.
MonitorsSeen monitors_for(ServiceModules& modules, db::Database* database, const FindingsKey& key,
                          const PathScope& scope);

// Wires the modules into the dispatcher (switch and status) and the host
// (stop), and starts the watcher when its stored switch is on.
void add_module_handlers(DispatchParts& parts, ProtectionHost& host);

}  // namespace app_lib::protection_service::host
