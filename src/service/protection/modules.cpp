/*
 * Runs the real-time watcher behind its switch and builds the modules part of each caller's
 * status. add_module_handlers ties it together: it sets the callbacks that give a start its
 * folders and tools, puts its own handlers in front of those already present, and starts the
 * watcher when the stored switch is on. `monitors` is held through a whole switch and while a
 * status reads the watcher; `seen_mutex` guards the last answers. A status that cannot get
 * `monitors` in time falls back on the answer kept under its caller's key.
 */
#include "service/protection/modules.h"

#include <fmt/format.h>

#include <thread>

#include "base/log.h"
#include "base/shared.h"
#include "engine/state.h"
#include "net/error_report/sources.h"
#include "platform/service/service_log.h"
#include "service/protection/dispatch.h"
#include "service/protection/host.h"
#include "service/protection/status_findings.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::host {

namespace {

// The service's own modules, in the order a status lists them.
constexpr std::string_view kServiceModuleIds[] = {"realtime", "usb-guard", "process"};

std::shared_ptr<spdlog::logger> modules_log() {
  return log::logger(kHostTarget);
}

// A module with no stored switch counts as on.
bool stored_on(db::Database* database, std::string_view id) {
  return module_enabled(database, id).value_or(true);
}

}  // namespace

std::vector<std::filesystem::path> service_watched_folders(const std::vector<std::string>& profile_folders) {
  std::vector<std::filesystem::path> out;
  for (const auto& home : profile_folders) {
    // The home is resolved as PathScope::for_caller resolves it, so that `inside_own` can match a
    // watched folder with its owner's profile.
    const std::filesystem::path real(real_profile_folder(home));
    for (const char* name : {"Downloads", "Desktop", "Documents"}) out.push_back(real / name);
    out.push_back(real / ".config" / "autostart");
  }
  return out;
}

std::chrono::system_clock::time_point catch_up_since(bool has_watched,
                                                     std::chrono::system_clock::time_point now) {
  return has_watched ? now - std::chrono::hours(24) : now - std::chrono::minutes(10);
}

void switch_realtime(ServiceModules& modules, db::Database* database, bool enabled) {
  // Held to the end, through the start and the catch-up, so a status asked meanwhile waits in
  // monitors_for.
  std::lock_guard lock(modules.monitors);
  if (!enabled) {
    modules.watcher->stop();
    modules.watched.clear();
    return;
  }
  auto folders = modules.folders ? modules.folders() : std::vector<std::filesystem::path>{};
  if (modules.watcher->running()) {
    // The comparison includes the order: the same folders listed in another order also cause a
    // restart.
    if (folders == modules.watched) return;
    // The profiles' folders changed since it started: it watches the new list.
    modules.watcher->stop();
  }
  // Cleared before the start, so that a failed one leaves no folder list behind.
  modules.watched.clear();
  auto started =
      modules.watcher->start(folders, modules.tools ? modules.tools() : engine::realtime::WatcherTools{});
  // The switch returns nothing, so a failed start shows only in the two logs and as a module that
  // is on but not running.
  if (!started) {
    update_service::log_line("real-time protection did not start: " + started.error());
    modules_log()->warn("Real-time protection did not start: {}", started.error());
    return;
  }
  modules.watched = folders;
  const auto watching = modules.watcher->folders();
  // With no folder watched there is neither a catch-up nor a mark, so the first start that does
  // watch one still looks back 10 minutes, not 24 hours.
  if (watching.empty()) return;
  bool has_watched = false;
  if (database) {
    auto stored = db::sqlite::get_setting(*database, kHasWatchedKey);
    // A failed read and a missing setting both count as never watched; any stored text counts as
    // watched.
    has_watched = stored && *stored;
  }
  // The mark is read before this and written after it, so the first start gets the short look
  // back. If the write fails, the next start gets it again.
  modules.watcher->catch_up(watching, catch_up_since(has_watched, std::chrono::system_clock::now()));
  if (database) (void)db::sqlite::set_setting(*database, kHasWatchedKey, "true");
}

MonitorsSeen monitors_for(ServiceModules& modules, db::Database* database, const FindingsKey& key,
                          const PathScope& scope) {
  std::vector<bool> enabled;
  // The switches are read before the lock is taken, so the database is not asked while `monitors`
  // is held.
  for (auto id : kServiceModuleIds) enabled.push_back(module_enabled(database, id).value_or(true));

  const auto began = SteadyClock::now();
  std::unique_lock lock(modules.monitors, std::try_to_lock);
  while (!lock.owns_lock()) {
    // Tries about every 20 ms for 800 ms, some 40 times, instead of blocking at once, so that a
    // slow start does not hold up a caller who can be given an earlier answer.
    if (SteadyClock::now() - began < kMonitorsWait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lock.try_lock();
      continue;
    }
    {
      std::lock_guard seen_lock(modules.seen_mutex);
      // The whole earlier answer is returned, its switch values included, not those just read. A
      // caller without one goes on to wait as long as the lock takes.
      if (auto found = modules.seen.find(key); found != modules.seen.end()) return found->second;
    }
    lock.lock();
  }
  // Whole seconds, rounded down: a wait of 1.9 seconds counts as 1. Callers given an earlier
  // answer have returned by now and are not reported.
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - began).count();
  if (waited >= kSlowRead.count())
    error_report::report_slow_part(kMonitorsPart, static_cast<std::uint64_t>(waited));

  MonitorsSeen seen;
  const bool watching = modules.watcher->running();
  for (std::size_t i = 0; i < std::size(kServiceModuleIds); ++i) {
    const std::string id(kServiceModuleIds[i]);
    // Only the file watcher's running flag is known here; the other modules start as not running.
    seen.modules.push_back({id, enabled[i], id == "realtime" && watching, false});
  }
  if (watching) {
    // Each caller is told only of the folders of their own profile.
    for (const auto& folder : modules.watcher->folders()) {
      auto shown = text::from_path(folder);
      if (scope.inside_own(shown)) seen.folders.push_back(std::move(shown));
    }
  }
  // Released before `seen_mutex` is taken, so this function never holds both locks at once.
  lock.unlock();
  {
    std::lock_guard seen_lock(modules.seen_mutex);
    modules.seen.insert_or_assign(key, seen);
  }
  return seen;
}

void add_module_handlers(DispatchParts& parts, ProtectionHost& host) {
  auto modules = std::make_shared<ServiceModules>();
  // The host keeps a stop handler that owns `modules`, so a shared pointer to the host in the
  // callbacks would make a cycle and neither would be freed.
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
  // Called at each start, so a restarted watcher gets the parts the host holds then. The folder
  // callback is copied in; capturing `modules` itself would make it own itself.
  modules->tools = [weak, stats, folders = modules->folders] {
    engine::realtime::WatcherTools tools;
    auto held = weak.lock();
    if (!held) return tools;
    // A profile made since the start has its folders watched too.
    tools.wanted_folders = folders;
    tools.database = held->database;
    tools.vault = held->vault;
    tools.cache = held->file_cache;
    tools.rules = held->rules;
    tools.model = held->model;
    tools.stats = stats;
    tools.lookup = engine::realtime::api_lookup(held->api);
    tools.open_watch = [](platform::change_watch::Handler handler) {
      std::string note;
      auto watch = platform::change_watch::open(platform::change_watch::Backend::FileSystem,
                                                std::move(handler), &note);
      if (watch && !note.empty())
        modules_log()->warn("Real-time protection watches folder by folder: {}", note);
      return watch;
    };
    return tools;
  };

  auto database = host.database;
  auto earlier_switch = parts.switch_module;
  // The earlier handler is called for every id, "realtime" included, after the watcher has been
  // switched.
  parts.switch_module = [modules, database, earlier_switch](const std::string& id, bool enabled) {
    if (id == "realtime") switch_realtime(*modules, database.get(), enabled);
    if (earlier_switch) earlier_switch(id, enabled);
  };
  // The findings come from the host's table, kept fresh by its reader; the
  // other monitors' running flags are filled in by their own handlers.
  parts.status = [modules, database, weak](const Caller& caller, const PathScope& scope) {
    Status status;
    // When the host is gone the findings keep their defaults, but the modules are still reported.
    if (auto held = weak.lock()) status.findings = status_findings(*held, scope, caller);
    auto seen = monitors_for(*modules, database.get(), findings_key(caller), scope);
    status.modules = std::move(seen.modules);
    status.folders = std::move(seen.folders);
    return status;
  };
  auto earlier_stop = host.stop_monitors;
  host.stop_monitors = [modules, earlier_stop] {
    modules->watcher->stop();
    if (earlier_stop) earlier_stop();
  };
  // Comes after `folders` and `tools` are set, since switch_realtime would otherwise start with an
  // empty folder list and default tools.
  if (stored_on(database.get(), "realtime")) switch_realtime(*modules, database.get(), true);
}

}  // namespace app_lib::protection_service::host
