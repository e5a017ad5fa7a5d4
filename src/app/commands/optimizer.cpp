/*
 * Connects the optimizer page to the engine's cleaning, startup, process, disk, update and backup
 * functions. The handlers hold little logic: they read the arguments, stop at the first bad one,
 * call the engine and turn its result into a value for the page. A few add something of their own,
 * such as progress events while junk is cleaned, the list of folders that reveal remembers, and
 * the vault's figures in the backup status.
 */
#include "app/commands/optimizer.h"
#include "app/commands/backup.h"

#include "app/commands/reveal.h"
#include "base/records/file_tools.h"
#include "engine/optimizer/browsers.h"
#include "engine/optimizer/checks.h"
#include "engine/optimizer/disk.h"
#include "engine/optimizer/installed.h"
#include "engine/optimizer/junk.h"
#include "engine/optimizer/processes.h"
#include "engine/optimizer/registry_check.h"
#include "engine/optimizer/slowness.h"
#include "engine/optimizer/startup.h"
#include "engine/usage/app_counter.h"
#include "platform/system/paths.h"

namespace app_lib::commands::optimizer {

namespace opt = app_lib::optimizer;

namespace {

ipc::Answer startup_list() {
  return codec::to_value(opt::startup_items(true));
}

ipc::Answer clean_junk(ipc::Invoke& call) {
  auto paths = call.arg<std::vector<std::string>>("filePaths");
  if (!paths) return std::unexpected(paths.error());
  auto app = call.app;
  // The callback sends the running totals to the page as events while the cleaning goes on; the
  // last totals also come back as the command's answer. Without an app the cleaning still runs,
  // only silently.
  auto result = opt::clean_junk(*paths, [app](const opt::CleanupResult& totals) {
    if (app) app->emit(opt::kJunkProgressEvent, codec::to_value(totals));
  });
  return codec::to_value(result);
}

ipc::Answer set_startup_enabled(ipc::Invoke& call) {
  auto scope = call.arg<std::string>("scope");
  if (!scope) return std::unexpected(scope.error());
  auto name = call.arg<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  if (auto set = opt::set_startup_enabled(*scope, *name, *path, *enabled); !set)
    return std::unexpected(set.error());
  // Answers with the list read again after the change, so the page shows what the system now holds
  // and not what was asked for.
  return startup_list();
}

ipc::Answer end_process(ipc::Invoke& call) {
  auto pid = call.arg<std::uint32_t>("pid");
  if (!pid) return std::unexpected(pid.error());
  auto name = call.arg<std::string>("name");
  if (!name) return std::unexpected(name.error());
  // The system hands a finished process's number to a new one, so the number alone may no longer
  // mean the process the page showed. Its name and start time go along to tell the two apart.
  auto started = call.arg<std::uint64_t>("startedAt");
  if (!started) return std::unexpected(started.error());
  return codec::to_value(opt::end_process(*pid, *name, *started));
}

ipc::Answer analyze_disk_usage(ipc::Invoke& call) {
  auto root = call.arg<std::string>("root");
  if (!root) return std::unexpected(root.error());
  auto usage = opt::analyze_disk_usage(*root);
  // Runs before the answer leaves, so the folders are already remembered when the page can first
  // ask to reveal one. Only the top folders are registered, not the whole result.
  reveal::remember_listed(
      "disk", usage.top_folders, [](const opt::TopFolder& f) { return f.path; },
      [](const opt::TopFolder& f) { return f.path; });
  return codec::to_value(usage);
}

// The folder's figures and the restore points; while the protection link is
// up, the service vault's figures replace the folder's.
ipc::Answer backup_status(ipc::Invoke& call) {
  const auto data = platform::folders().app_data;
  // With an empty base the join below would give the relative path "ransomware_backups", which
  // would be looked up in whatever folder the process happens to run in.
  if (data.empty())
    return std::unexpected(std::string("The app's data folder is unknown: no home folder is known"));
  auto status = opt::restore_points(data / "ransomware_backups");
  // Runs after the folder's figures are in, since it writes over them. Its outcome is ignored, so
  // trouble with the vault does not cost the page its restore points.
  if (auto vault = backup::vault_if_up(call)) (void)engine::backup::vault_counts_into(*vault, status);
  return codec::to_value(status);
}

}  // namespace

// The page finds a command by the text given here, so a renamed one must change on both sides.
// Commands without arguments are short lambdas that ignore the call; the longer ones are the
// functions above.
void register_commands(CommandTable& table) {
  // The walks and tools block: they run on the blocking pool.
  table.add("scan_junk", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::scan_junk()); });
  table.add("clean_junk", CommandKind::Blocking, clean_junk);
  table.add("scan_browsers", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::browser_caches()); });
  table.add("clean_browser", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto browser = call.arg<std::string>("browser");
    // Stops before any cleaning when the browser's name is missing or is not text.
    if (!browser) return std::unexpected(browser.error());
    return codec::to_value(opt::clean_browser(*browser));
  });
  // Shares startup_list with set_startup_enabled, so the page gets the same form of list from both
  // and can replace the one it shows.
  table.add("get_startup_list", CommandKind::Blocking, [](ipc::Invoke&) { return startup_list(); });
  table.add("set_startup_enabled", CommandKind::Blocking, set_startup_enabled);
  table.add("end_process", CommandKind::Blocking, end_process);
  table.add("get_disk_drives", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::disk_drives()); });
  table.add("analyze_disk_usage", CommandKind::Blocking, analyze_disk_usage);
  table.add("check_drivers", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::list_drivers()); });
  table.add("check_driver_updates", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::driver_updates()); });
  table.add("check_windows_updates", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::check_windows_updates()); });
  table.add("scan_registry", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::scan_registry()); });
  table.add("diagnose_slowness", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::diagnose_slowness()); });
  table.add("get_memory_info", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return codec::to_value(opt::memory_figures()); });
  table.add("list_installed_programs", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    // Where the system keeps no record of use, the usage counter's stands.
    auto database = call.state<db::Database>("db");
    // The database is optional here: without it an empty map is passed and the programs are still
    // listed, only without the counter's last-use times.
    return codec::to_value(opt::installed_programs(
        database && *database ? usage_counter::counted_last_use(**database) : opt::LastUsedMap{}));
  });
  table.add("get_backup_status", CommandKind::Blocking, backup_status);
}

}  // namespace app_lib::commands::optimizer
