/*
 * Answers the dashboard's small requests: each handler takes the shared objects it needs from the
 * app's state, calls the engine, the store or the platform, and turns the result into JSON or an
 * error text. A missing database ends a command that needs it, while missing service counters do
 * not. The two security commands work through an engine object that may be absent, and they turn
 * its exceptions into error texts.
 */
#include "app/commands/system.h"

#include <cmath>
#include <thread>

#include "base/args.h"
#include "base/log.h"
#include "platform/system/paths.h"
#include "platform/system/places.h"
#include "store/db/activity.h"
#include "store/db/database.h"
#include "store/db/scan_history.h"

namespace app_lib::commands::system {


ipc::Answer get_app_stats(ipc::Invoke& call) {
  auto app_state = call.state<state::AppState>("state");
  if (!app_state) return std::unexpected(app_state.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  // Until the link registers itself the app runs without the service.
  std::shared_ptr<ServiceCounters> service = call.app ? call.app->state<ServiceCounters>() : nullptr;
  // The scan count is handed over as a function, so the database is read only when `app_stats`
  // calls it. A failed count becomes plain text here, because that is the error type `app_stats`
  // passes on.
  auto stats = app_stats(**app_state, service.get(), [&]() -> std::expected<std::uint64_t, std::string> {
    auto counted = db::sqlite::count_history_scans(**database);
    if (!counted) return std::unexpected(counted.error().display());
    return *counted;
  });
  if (!stats) return std::unexpected(stats.error());
  return codec::to_value(*stats);
}

// Uses nothing from the call, so it answers even when there is no app behind it.
ipc::Answer get_system_health(ipc::Invoke&) {
  return codec::to_value(system_health(process_sampler(), computer_sources()));
}

ipc::Answer get_activity_log(ipc::Invoke& call) {
  // Read before the database is looked up, so a bad argument is what gets reported when both are
  // wrong.
  auto limit = call.arg<std::uint32_t>("limit");
  if (!limit) return std::unexpected(limit.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto lines = db::activity::list(**database, *limit);
  if (!lines) return std::unexpected(error_text(lines.error()));
  return codec::to_value(*lines);
}

namespace {
// Null stands both for a call without an app and for an engine that is not registered; the callers
// treat the two alike.
std::shared_ptr<SecurityCheckEngine> security_engine(const ipc::Invoke& call) {
  return call.app ? call.app->state<SecurityCheckEngine>() : nullptr;
}
}  // namespace

ipc::Answer check_vulnerabilities(ipc::Invoke& call) {
  auto engine = security_engine(call);
  // The engine can be there without its `report` function, so both are tested. Either one missing
  // gives the "not available" text for this command, not a failed check.
  if (!engine || !engine->report) return std::unexpected(not_available_text(call.command));
  try {
    return codec::to_value(engine->report());
  } catch (const std::exception& e) {
    // Exceptions end here as error texts. The second handler is for thrown values that are not a
    // `std::exception` and so carry no message to show.
    return std::unexpected(std::string("Vulnerability check failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("Vulnerability check failed: the check stopped unexpectedly"));
  }
}

ipc::Answer fix_vulnerability(ipc::Invoke& call) {
  auto check_id = call.arg<std::string>("checkId");
  if (!check_id) return std::unexpected(check_id.error());
  auto engine = security_engine(call);
  if (!engine || !engine->fix) return std::unexpected(not_available_text(call.command));
  try {
    auto fixed = engine->fix(*check_id);
    // A fix can fail by returning an error or by throwing, and both get the same opening: the
    // error "access denied" reaches the page as "Fix failed: access denied".
    if (!fixed) return std::unexpected("Fix failed: " + fixed.error());
    return json::Value(*fixed);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Fix failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("Fix failed: the fix stopped unexpectedly"));
  }
}

ipc::Answer get_place_names(ipc::Invoke&) {
  const auto& names = platform::places();
  // The keys on the left are what the caller reads, so renaming a field of the platform's record
  // must leave them as they are.
  return json::Value{{"trash", names.trash},
                     {"start_at_sign_in", names.start_at_sign_in},
                     {"system_drive", names.system_drive},
                     {"program_example", names.program_example},
                     {"folder_example", names.folder_example},
                     {"file_example", names.file_example},
                     {"desktop_shell", names.desktop_shell},
                     {"system", names.system}};
}

void register_commands(CommandTable& table) {
  // Needs no state and does no waiting, so a small function in place is enough and the blocking
  // pool is not used.
  table.add("get_app_version", CommandKind::Async,
            [](ipc::Invoke&) -> ipc::Answer { return json::Value(std::string(app_version())); });
  table.add("get_place_names", CommandKind::Sync, get_place_names);
  // The rest read the store, start Windows tools, ask the service over its pipe
  // or wait for a processor baseline: blocking work, never done on a thread
  // that delivers calls.
  table.add("get_app_stats", CommandKind::Blocking, get_app_stats);
  table.add("get_system_health", CommandKind::Blocking, get_system_health);
  table.add("get_activity_log", CommandKind::Blocking, get_activity_log);
  table.add("check_vulnerabilities", CommandKind::Blocking, check_vulnerabilities);
  table.add("fix_vulnerability", CommandKind::Blocking, fix_vulnerability);
}

}  // namespace app_lib::commands::system
