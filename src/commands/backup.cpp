/*
 * Turns backup requests into calls on one store that the commands share. A handler first reads its
 * arguments and returns at the first that fails, then does its work through with_store, which
 * finds the store in the app's state and holds its lock while the answer is built. Failures go
 * back as error text and results as JSON. A folder backup also sends progress events while it
 * holds the lock.
 */
#include "commands/backup.h"

#include "engine/files.h"
#include "lib/ipc.h"
#include "lib/shared.h"
#include "platform/fs.h"
#include "records/file_tools.h"

namespace app_lib::commands::backup {

namespace bk = engine::backup;

namespace {

// The guard lives until the body has returned, so the JSON is made from the store's data while the
// lock is still held. A missing store or a failed lock ends the command before the body runs.
template <class Body>
ipc::Answer with_store(ipc::Invoke& call, Body&& body) {
  auto store = call.state<SharedBackupManager>("mgr");
  if (!store) return std::unexpected(store.error());
  auto guard = (*store)->lock();
  if (!guard) return std::unexpected(guard.error());
  return body(**guard);
}

// Success without a value gives a default-built JSON value. The choice must be made at compile
// time, because a void result has nothing to convert.
template <class T>
ipc::Answer answer_of(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return json::Value();
  } else {
    return codec::to_value(*result);
  }
}

ipc::Answer backup_file(ipc::Invoke& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  return with_store(call, [&](bk::BackupManager& store) -> ipc::Answer {
    // The given path goes through unquote first; the commands that take "originalPath" hand that
    // text to the store unchanged.
    auto made = store.back_up_file(bk::unquote(*path));
    if (!made) return std::unexpected(made.error());
    return ipc::answer_from_text(bk::backup_entry_to_json(std::move(made->entry)));
  });
}

ipc::Answer backup_directory(ipc::Invoke& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto app = call.app;
  // The lambda keeps its own copy of the app handle. With no app the progress is dropped and the
  // backup still runs. The emitter is built before the lock is taken and outlives the store call,
  // so the callback can use it by reference.
  engine::files::ProgressEmitter emitter("backup", [app](std::string_view event, const json::Value& payload) {
    if (app) app->emit(event, payload);
  });
  return with_store(call, [&](bk::BackupManager& store) {
    return answer_of(store.back_up_directory(
        bk::unquote(*path), [&](std::uint64_t done, std::uint64_t total, const std::string& file) {
          engine::files::FileProgress progress;
          progress.phase = "copying";
          progress.files = done;
          progress.files_total = total;
          progress.folder = file;
          emitter.send(progress);
        }));
  });
}

ipc::Answer list_backups(ipc::Invoke& call) {
  return with_store(call,
                    [](bk::BackupManager& store) -> ipc::Answer { return codec::to_value(store.entries()); });
}

ipc::Answer get_file_backup_versions(ipc::Invoke& call) {
  auto path = call.arg<std::string>("originalPath");
  if (!path) return std::unexpected(path.error());
  return with_store(call, [&](bk::BackupManager& store) -> ipc::Answer {
    return codec::to_value(store.versions_of(*path));
  });
}

ipc::Answer restore_backup(ipc::Invoke& call) {
  auto path = call.arg<std::string>("originalPath");
  if (!path) return std::unexpected(path.error());
  // An optional argument has two layers: the outer one fails when the value cannot be read, the
  // inner one is empty when it was not given.
  auto version = call.optional_arg<std::uint32_t>("version");
  if (!version) return std::unexpected(version.error());
  auto keep = call.optional_arg<bool>("keepCurrent");
  if (!keep) return std::unexpected(keep.error());
  auto folder = call.optional_arg<std::string>("toFolder");
  if (!folder) return std::unexpected(folder.error());
  return with_store(call, [&](bk::BackupManager& store) -> ipc::Answer {
    // With a folder given, "keepCurrent" is read but has no effect, and the answer names the path
    // that was written.
    if (*folder) {
      auto written = store.restore_into(*path, *version, platform::fs::path_of_bytes(bk::unquote(**folder)));
      if (!written) return std::unexpected(written.error());
      return json::Value{{"restored_to", text::from_path(*written)}};
    }
    // A missing "keepCurrent" counts as true. A missing version reaches the store as an empty
    // optional.
    return answer_of(store.restore(*path, *version, keep->value_or(true)));
  });
}

ipc::Answer delete_backup_version(ipc::Invoke& call) {
  auto path = call.arg<std::string>("originalPath");
  if (!path) return std::unexpected(path.error());
  // Unlike in a restore, the version must be given here.
  auto version = call.arg<std::uint32_t>("version");
  if (!version) return std::unexpected(version.error());
  return with_store(
      call, [&](bk::BackupManager& store) { return answer_of(store.delete_version(*path, *version)); });
}

ipc::Answer get_backup_stats(ipc::Invoke& call) {
  return with_store(
      call, [](bk::BackupManager& store) -> ipc::Answer { return codec::to_value(store.statistics()); });
}

}  // namespace

void register_commands(CommandTable& table) {
  // Each copies or reads files under the store's lock.
  table.add("backup_file", CommandKind::Blocking, backup_file);
  table.add("backup_directory", CommandKind::Blocking, backup_directory);
  table.add("list_backups", CommandKind::Blocking, list_backups);
  table.add("get_file_backup_versions", CommandKind::Blocking, get_file_backup_versions);
  table.add("restore_backup", CommandKind::Blocking, restore_backup);
  table.add("delete_backup_version", CommandKind::Blocking, delete_backup_version);
  table.add("get_backup_stats", CommandKind::Blocking, get_backup_stats);
}

}  // namespace app_lib::commands::backup
