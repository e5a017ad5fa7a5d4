/*
 * Runs the service's real-time file watcher and ties it to the dispatcher and the host. The
 * callbacks for switch, status and stop share one ServiceModules and wrap the callbacks set before
 * them, which they still call. Folders and tools are gathered anew at each start through a weak
 * pointer to the host. The database, the stats and the earlier callbacks are copied while wiring,
 * so they must be in place by then.
 */
#include "protection_service/modules.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "lib/log.h"
#include "lib/shared.h"
#include "lib/state.h"
#include "protection_service/dispatch.h"
#include "protection_service/host.h"

namespace app_lib::protection_service::host {

namespace scan_requests {
// The status of the stored switches and the caller's findings (requests_scan.cpp).
Status plain_status(DispatchParts& parts, const Caller& caller, const PathScope& scope);
}  // namespace scan_requests

namespace {

std::shared_ptr<spdlog::logger> modules_log() {
  return log::logger(kHostTarget);
}

bool stored_on(db::Database* database, std::string_view id) {
  if (!database) return true;
  auto stored = db::sqlite::get_setting(*database, fmt::format("module.{}.enabled", id));
  // Only the stored text "false" turns a module off; a missing value, a failed read or no database
  // leaves it on.
  return !(stored && *stored && **stored == "false");
}

}  // namespace

std::vector<std::filesystem::path> service_watched_folders(const std::vector<std::string>& profile_folders) {
  std::vector<std::filesystem::path> out;
  for (const auto& home : profile_folders) {
    for (const char* name : {"Downloads", "Desktop", "Documents"}) {
      std::filesystem::path folder = std::filesystem::path(home) / name;
      std::error_code ec;
      // With the error code given, a folder that is missing or cannot be examined is skipped
      // instead of throwing.
      if (std::filesystem::is_directory(folder, ec)) out.push_back(std::move(folder));
    }
  }
  return out;
}

std::chrono::system_clock::time_point catch_up_since(bool has_watched, std::chrono::system_clock::time_point now) {
  // At noon, a first start looks back to 11:50, a later one to noon of the day before.
  return has_watched ? now - std::chrono::hours(24) : now - std::chrono::minutes(10);
}

void switch_realtime(ServiceModules& modules, db::Database* database, bool enabled) {
  if (!enabled) {
    modules.watcher->stop();
    return;
  }
  // Switching on twice neither restarts the watcher nor repeats the catch-up; a changed folder
  // list takes effect only after a stop.
  if (modules.watcher->running()) return;
  auto folders = modules.folders ? modules.folders() : std::vector<std::filesystem::path>{};
  auto started = modules.watcher->start(folders, modules.tools ? modules.tools() : engine::realtime::WatcherTools{});
  if (!started) {
    modules_log()->warn("Real-time protection did not start: {}", started.error());
    return;
  }
  bool has_watched = false;
  if (database) {
    auto stored = db::sqlite::get_setting(*database, kHasWatchedKey);
    // Whatever text is stored counts as yes. A failed read counts as never watched and gives the
    // short look back.
    has_watched = stored && *stored;
  }
  modules.watcher->catch_up(folders, catch_up_since(has_watched, std::chrono::system_clock::now()));
  // Written only after the start succeeded and the old value was used, so a failed start leaves
  // the next one a first start.
  if (database) (void)db::sqlite::set_setting(*database, kHasWatchedKey, "true");
}

void add_module_handlers(DispatchParts& parts, ProtectionHost& host) {
  auto modules = std::make_shared<ServiceModules>();
  // The host will hold `modules` through stop_monitors, so a shared pointer here would form a
  // cycle that keeps the host alive for good. When the host is gone, the folder list is empty and
  // the tools are the defaults.
  std::weak_ptr<ProtectionHost> weak = host.weak_from_this();
  modules->folders = [weak] {
    auto held = weak.lock();
    std::vector<std::string> homes;
    if (held && held->sessions) {
      for (const auto& profile : held->sessions->user_profiles()) homes.push_back(profile.folder);
    }
    return service_watched_folders(homes);
  };
  auto stats = host.app_state ? host.app_state->stats : nullptr;
  modules->tools = [weak, stats] {
    engine::realtime::WatcherTools tools;
    auto held = weak.lock();
    if (!held) return tools;
    tools.database = held->database;
    tools.vault = held->vault;
    tools.cache = held->file_cache;
    tools.rules = held->rules;
    tools.model = held->model;
    tools.stats = stats;
    tools.lookup = engine::realtime::api_lookup(held->api);
    tools.open_watch = [](platform::change_watch::Handler handler) {
      std::string note;
      auto watch = platform::change_watch::open(platform::change_watch::Backend::FileSystem, std::move(handler), &note);
      if (watch && !note.empty())
        modules_log()->warn("Real-time protection watches folder by folder: {}", note);
      return watch;
    };
    return tools;
  };

  auto database = host.database;
  auto earlier_switch = parts.switch_module;
  parts.switch_module = [modules, database, earlier_switch](const std::string& id, bool enabled) {
    // The watcher is switched first; the earlier callback then gets every id, "realtime" included.
    if (id == "realtime") switch_realtime(*modules, database.get(), enabled);
    if (earlier_switch) earlier_switch(id, enabled);
  };
  auto earlier_status = parts.status;
  // The dispatcher owns the parts and the status with them.
  DispatchParts* self = &parts;
  // Since `self` is a plain pointer, `parts` must stay at its address for as long as this callback
  // can run.
  parts.status = [modules, earlier_status, self](const Caller& caller, const PathScope& scope) {
    Status status = earlier_status ? earlier_status(caller, scope) : scan_requests::plain_status(*self, caller, scope);
    for (auto& m : status.modules) {
      // The live state replaces the reported one, because the switch can be on while the watcher
      // failed to start.
      if (m.id == "realtime") m.running = modules->watcher->running();
    }
    // While the watcher is stopped, the folders of the earlier status stay as they were.
    if (modules->watcher->running()) {
      status.folders.clear();
      for (const auto& f : modules->watcher->folders()) status.folders.push_back(text::from_path(f));
    }
    return status;
  };
  auto earlier_stop = host.stop_monitors;
  host.stop_monitors = [modules, earlier_stop] {
    modules->watcher->stop();
    if (earlier_stop) earlier_stop();
  };
  // This comes last because the start calls `folders` and `tools`, which must be set by then.
  if (stored_on(database.get(), "realtime")) switch_realtime(*modules, database.get(), true);
}

}  // namespace app_lib::protection_service::host
