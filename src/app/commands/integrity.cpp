/*
 * Lets the page check the watched files and change which files are watched, through one shared
 * monitor behind a lock. The two report commands run the same verification. Adding and removing
 * first settle the path and the database, then take the lock and hold it to the end while they
 * change two places in turn: the monitor's baseline and the person's own list in the database.
 * Each step returns its error at once, so the second place is touched only after the first has
 * succeeded.
 */
#include "app/commands/integrity.h"

#include <filesystem>
#include <string>

#include "app/app.h"
#include "base/shared.h"
#include "engine/integrity/integrity.h"
#include "engine/path_args.h"
#include "store/db/database.h"

namespace app_lib::commands::integrity {

namespace {
using engine::integrity::SharedIntegrityMonitor;

ipc::Answer verification(ipc::Invoke& call) {
  auto monitor = call.state<SharedIntegrityMonitor>("monitor");
  if (!monitor) return std::unexpected(monitor.error());
  // The verification runs inside the lock, so a file cannot be added or removed halfway through a
  // report.
  auto report = (*monitor)->with([](engine::integrity::IntegrityMonitor& m) { return m.verify_baseline(); });
  if (!report) return std::unexpected(report.error());
  return codec::to_value(*report);
}
}  // namespace

ipc::Answer get_integrity_status(ipc::Invoke& call) {
  return verification(call);
}

ipc::Answer verify_integrity(ipc::Invoke& call) {
  return verification(call);
}

ipc::Answer add_monitored_file(ipc::Invoke& call) {
  auto monitor = call.state<SharedIntegrityMonitor>("monitor");
  if (!monitor) return std::unexpected(monitor.error());
  auto given = call.optional_arg<std::string>("filePath");
  if (!given) return std::unexpected(given.error());
  std::string text;
  if (*given) {
    text = std::move(**given);
  } else {
    // The app is needed only to show the chooser; a call that brings its own path works without
    // one.
    if (!call.app) return std::unexpected(call.missing_state("app"));
    auto chosen = call.app->shell().pick_file(kFilePickerTitle);
    // Cancelling is a success with nothing changed: it returns before the database or the lock is
    // asked for.
    if (!chosen) return nullptr;
    text = text::from_path(*chosen);
  }
  // Chosen and given paths go through the same check, so the monitor and the database receive the
  // same checked path.
  auto path = whole_path_arg(text, "file");
  if (!path) return std::unexpected(path.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  // Taken only now, so a chooser left open does not keep the other integrity commands waiting.
  auto guard = (*monitor)->lock();
  if (!guard) return std::unexpected(guard.error());
  // The monitor goes first because it has to read the file: one it refuses never enters the
  // person's list.
  if (auto added = (*guard)->add_monitored_file(*path); !added) {
    return std::unexpected(added.error());
  }
  // The person's list is also kept apart from the baseline file, so a damaged
  // baseline never loses it.
  if (auto kept = engine::integrity::keep_watched_file(**database, *path); !kept)
    return std::unexpected(kept.error());
  return nullptr;
}

ipc::Answer remove_monitored_file(ipc::Invoke& call) {
  auto monitor = call.state<SharedIntegrityMonitor>("monitor");
  if (!monitor) return std::unexpected(monitor.error());
  auto text = call.arg<std::string>("filePath");
  if (!text) return std::unexpected(text.error());
  auto path = whole_path_arg(*text, "file");
  if (!path) return std::unexpected(path.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto guard = (*monitor)->lock();
  if (!guard) return std::unexpected(guard.error());
  // A path the monitor does not watch is refused here, and the person's list stays as it was.
  if (auto removed = (*guard)->remove_monitored_file(*path); !removed) return std::unexpected(removed.error());
  if (auto forgotten = engine::integrity::forget_watched_file(**database, *path); !forgotten)
    return std::unexpected(forgotten.error());
  return nullptr;
}

void register_commands(CommandTable& table) {
  // Each hashes files while it holds the monitor's lock.
  table.add("get_integrity_status", CommandKind::Blocking, get_integrity_status);
  table.add("verify_integrity", CommandKind::Blocking, verify_integrity);
  table.add("add_monitored_file", CommandKind::Blocking, add_monitored_file);
  table.add("remove_monitored_file", CommandKind::Blocking, remove_monitored_file);
}

}  // namespace app_lib::commands::integrity
