/*
 * Answers the backup commands from one of two places: the protection service's vault while its
 * link is up, or the app's own local store otherwise. Most commands read their arguments first,
 * opening a chooser if no path was sent, and then give `with_store` one body for each place. On
 * the way to the vault, versions still held locally are moved over, with a shared time stamp
 * limiting how often. A cancelled chooser answers null and changes nothing.
 */
#include "app/commands/backup.h"

#include <chrono>
#include <optional>

#include <spdlog/spdlog.h>

#include "app/app.h"
#include "app/commands/settings.h"
#include "app/ipc.h"
#include "base/log.h"
#include "base/records/file_tools.h"
#include "base/shared.h"
#include "engine/backup/service.h"
#include "engine/files.h"
#include "platform/fs/fs.h"

namespace app_lib::commands::backup {

namespace bk = engine::backup;

namespace {

using settings::ProtectionLink;
using MoveClock = std::chrono::steady_clock;

// When the local versions were last moved into the service's vault; one move
// per ten minutes at most, failed or not.
Guarded<std::optional<MoveClock::time_point>> last_local_move;

// Turns a result into an answer: an error text stays an error, a success without a value becomes
// null, and any other value is encoded. The `if constexpr` is needed because a void result has no
// value to encode.
template <class T>
ipc::Answer answer_of(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return json::Value();
  } else {
    return codec::to_value(*result);
  }
}

// The returned function holds its own shared pointer, so the link lives as long as the function
// does.
bk::Ask ask_of(const std::shared_ptr<ProtectionLink>& link) {
  return [link](const protection_service::Request& request) { return link->request(request); };
}

// The frame of every backup command: the service's vault while the link is
// up (the local versions moved there first, at most once per ten minutes),
// else the local store under its lock.
template <class Vault, class Local>
ipc::Answer with_store(ipc::Invoke& call, Vault&& vault, Local&& local) {
  auto store = call.state<SharedBackupManager>("mgr");
  if (!store) return std::unexpected(store.error());
  // Comes before the lock is taken, because `service_if_up` locks the same store itself. The vault
  // body therefore runs without the local store's lock.
  if (auto ask = service_if_up(call, **store)) return vault(*ask);
  // Held until the local body returns, so local backups, restores and deletions run one at a time.
  auto guard = (*store)->lock();
  if (!guard) return std::unexpected(guard.error());
  return local(**guard);
}

// The path the page sent, or the one the person picks in the chooser
// `pick` opens with `title` when the page sent none; none when the chooser
// was cancelled.
using Picked = std::expected<std::optional<std::string>, std::string>;
// The result has three forms: an error, an empty optional for a cancelled chooser, and a path.
// Callers have to check the error first and the optional second.
Picked given_or_picked(ipc::Invoke& call, std::string_view key, std::string_view title,
                       std::optional<std::filesystem::path> (Shell::*pick)(std::string_view)) {
  auto given = call.optional_arg<std::string>(key);
  if (!given) return std::unexpected(given.error());
  // A path sent by the page goes through `unquote`; one from the chooser is used as it comes.
  if (*given) return std::optional<std::string>(bk::unquote(**given));
  if (!call.app) return std::unexpected(call.missing_state("app"));
  // `pick` is a pointer to a member of Shell, so the same helper serves the file chooser and the
  // folder chooser.
  auto chosen = (call.app->shell().*pick)(title);
  if (!chosen) return std::optional<std::string>();
  return std::optional<std::string>(text::from_path(*chosen));
}

ipc::Answer backup_file(ipc::Invoke& call) {
  auto path = given_or_picked(call, "path", kFilePickerTitle, &Shell::pick_file);
  if (!path) return std::unexpected(path.error());
  // Cancelled in the chooser: null, not an error, and no store is touched.
  if (!*path) return json::Value();
  const std::string cleaned = **path;
  return with_store(
      call, [&](const bk::Ask& ask) { return answer_of(bk::service_back_up_file(ask, cleaned)); },
      [&](bk::BackupManager& store) -> ipc::Answer {
        // The local store's result holds more than the page is sent; just its entry is turned into
        // JSON text and answered.
        auto made = store.back_up_file(cleaned);
        if (!made) return std::unexpected(made.error());
        return ipc::answer_from_text(bk::backup_entry_to_json(std::move(made->entry)));
      });
}

ipc::Answer backup_directory(ipc::Invoke& call) {
  auto subfolders = call.optional_arg<bool>("subfolders");
  if (!subfolders) return std::unexpected(subfolders.error());
  // Subfolders are left out unless the page asks for them.
  const bool tree = subfolders->value_or(false);
  auto path = given_or_picked(call, "path", kFolderPickerTitle, &Shell::pick_folder);
  if (!path) return std::unexpected(path.error());
  if (!*path) return json::Value();
  const std::string cleaned = **path;
  // A copy of the shared pointer for the emitter's callback. With no app the progress reports are
  // dropped and the backup still runs.
  auto app = call.app;
  engine::files::ProgressEmitter emitter("backup", [app](std::string_view event, const json::Value& payload) {
    if (app) app->emit(event, payload);
  });
  // Refers to `emitter` by reference, which works because `with_store` finishes the whole backup
  // before this function returns. Three of ten files done gives files 3 and files_total 10, with
  // the current file's text in `folder`.
  const bk::FolderProgress progress = [&](std::uint64_t done, std::uint64_t total, const std::string& file) {
    engine::files::FileProgress report;
    report.phase = "copying";
    report.files = done;
    report.files_total = total;
    report.folder = file;
    emitter.send(report);
  };
  return with_store(
      call,
      [&](const bk::Ask& ask) { return answer_of(bk::service_back_up_directory(ask, cleaned, tree, progress)); },
      [&](bk::BackupManager& store) { return answer_of(store.back_up_directory(cleaned, tree, progress)); });
}

ipc::Answer list_backups(ipc::Invoke& call) {
  return with_store(
      call, [](const bk::Ask& ask) { return answer_of(bk::service_list(ask)); },
      [](bk::BackupManager& store) -> ipc::Answer { return codec::to_value(store.entries()); });
}

ipc::Answer get_file_backup_versions(ipc::Invoke& call) {
  auto path = call.arg<std::string>("originalPath");
  if (!path) return std::unexpected(path.error());
  return with_store(
      call,
      [&](const bk::Ask& ask) -> ipc::Answer {
        // The service's versions have a type of their own, so each is converted to a BackupEntry;
        // the page then gets the same shape as from the local store.
        auto versions = bk::service_versions_of(ask, *path);
        if (!versions) return std::unexpected(versions.error());
        std::vector<bk::BackupEntry> shown;
        for (const auto& k : *versions) shown.push_back(bk::shown_as_entry(k));
        return codec::to_value(shown);
      },
      [&](bk::BackupManager& store) -> ipc::Answer { return codec::to_value(store.versions_of(*path)); });
}

// Reads and checks every argument before any chooser opens or any store is touched, so a malformed
// call fails without side effects.
ipc::Answer restore_backup(ipc::Invoke& call) {
  auto path = call.arg<std::string>("originalPath");
  if (!path) return std::unexpected(path.error());
  auto version = call.optional_arg<std::uint32_t>("version");
  if (!version) return std::unexpected(version.error());
  auto keep = call.optional_arg<bool>("keepCurrent");
  if (!keep) return std::unexpected(keep.error());
  auto folder = call.optional_arg<std::string>("toFolder");
  if (!folder) return std::unexpected(folder.error());
  auto choose = call.optional_arg<bool>("chooseFolder");
  if (!choose) return std::unexpected(choose.error());
  // A folder sent by the page wins over `chooseFolder`: the chooser opens just when no folder came
  // and the flag is true. With neither, the file goes back to its original path.
  if (!*folder && choose->value_or(false)) {
    if (!call.app) return std::unexpected(call.missing_state("app"));
    auto chosen = call.app->shell().pick_folder(kRestorePickerTitle);
    if (!chosen) return json::Value();
    *folder = text::from_path(*chosen);
  }
  // Both places answer a restore into a folder with the path that was written, as in
  // {"restored_to": "D:\\out\\a.txt"}.
  auto restored_to = [](std::expected<std::filesystem::path, std::string> written) -> ipc::Answer {
    if (!written) return std::unexpected(written.error());
    return json::Value{{"restored_to", text::from_path(*written)}};
  };
  return with_store(
      call,
      [&](const bk::Ask& ask) -> ipc::Answer {
        // `keepCurrent` plays no part when restoring into a folder. An absent version is handed on
        // as absent, not replaced by a number here.
        if (*folder)
          return restored_to(bk::service_restore_into(ask, *path, *version,
                                                      platform::fs::path_of_bytes(bk::unquote(**folder))));
        // Keeping the current file is the default; the page must send false to give that up.
        return answer_of(bk::service_restore(ask, *path, *version, keep->value_or(true)));
      },
      [&](bk::BackupManager& store) -> ipc::Answer {
        if (*folder)
          return restored_to(store.restore_into(*path, *version, platform::fs::path_of_bytes(bk::unquote(**folder))));
        return answer_of(store.restore(*path, *version, keep->value_or(true)));
      });
}

// The newest version of every file held inside a folder, each back at its
// own path, keeping what is in place first unless `keepCurrent` is false.
ipc::Answer restore_backup_folder(ipc::Invoke& call) {
  auto keep = call.optional_arg<bool>("keepCurrent");
  if (!keep) return std::unexpected(keep.error());
  auto folder = given_or_picked(call, "folder", kRestoreFolderPickerTitle, &Shell::pick_folder);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return json::Value();
  const std::string cleaned = **folder;
  return with_store(
      call,
      [&](const bk::Ask& ask) { return answer_of(bk::service_restore_folder(ask, cleaned, keep->value_or(true))); },
      [&](bk::BackupManager& store) { return answer_of(store.restore_folder(cleaned, keep->value_or(true))); });
}

// The version is read with `arg`, not `optional_arg` as in a restore, so a deletion has to name
// the version it means.
ipc::Answer delete_backup_version(ipc::Invoke& call) {
  auto path = call.arg<std::string>("originalPath");
  if (!path) return std::unexpected(path.error());
  auto version = call.arg<std::uint32_t>("version");
  if (!version) return std::unexpected(version.error());
  return with_store(
      call, [&](const bk::Ask& ask) { return answer_of(bk::service_delete_version(ask, *path, *version)); },
      [&](bk::BackupManager& store) { return answer_of(store.delete_version(*path, *version)); });
}

ipc::Answer get_backup_stats(ipc::Invoke& call) {
  // Fetched here as well as in `with_store`, because the vault body needs the local store to count
  // what is still in it.
  auto store = call.state<SharedBackupManager>("mgr");
  if (!store) return std::unexpected(store.error());
  return with_store(
      call,
      [&](const bk::Ask& ask) -> ipc::Answer {
        // The totals come from the service; the count of local leftovers is added afterwards. If
        // the local store cannot be locked, the totals are answered without that count.
        auto totals = bk::service_statistics(ask);
        if (!totals) return std::unexpected(totals.error());
        // What the last move left in the app's own folder.
        if (auto guard = (*store)->lock()) totals->not_moved = (**guard).entries().size();
        return codec::to_value(*totals);
      },
      [](bk::BackupManager& store) -> ipc::Answer { return codec::to_value(store.statistics()); });
}

}  // namespace

// A missing link state and a link that is down both give none, so callers fall back to the local
// store without an error.
std::optional<engine::backup::Ask> vault_if_up(ipc::Invoke& call) {
  auto link = call.state<ProtectionLink>("link");
  if (!link || !(*link)->is_up()) return std::nullopt;
  return ask_of(*link);
}

// Once the link is up, every path returns the service. The move is an extra on the way: a lock
// that fails, an empty store or a recent move skips it but does not hold back the command.
std::optional<engine::backup::Ask> service_if_up(ipc::Invoke& call, SharedBackupManager& local) {
  auto vault = vault_if_up(call);
  if (!vault) return std::nullopt;
  const bk::Ask ask = std::move(*vault);
  auto store = local.lock();
  if (!store) return ask;
  // Leaves before the time stamp is touched, so a call with nothing to move does not use up the
  // interval.
  if ((**store).entries().empty()) return ask;
  auto moved_at = last_local_move.lock();
  if (!moved_at) return ask;
  const auto now = MoveClock::now();
  // The first test lets the very first move through. With an interval of ten minutes, a move at
  // 12:00 blocks one at 12:09, while one at 12:10 goes ahead, because the comparison is strict.
  if (**moved_at && now - ***moved_at < kMoveEvery) return ask;
  // Set before moving, so a move that fails waits its turn too.
  **moved_at = now;
  // Runs with both the store and the time stamp locked, so two commands arriving together cannot
  // move the same versions twice. A command that needs either lock waits until the move is done.
  const auto outcome = bk::move_local_versions(ask, **store);
  log::logger("app_lib::commands::backup")
      ->info("Backups: {} version(s) moved where they are protected, {} left in the old folder", outcome.moved,
             outcome.not_moved);
  return ask;
}

// Clears the stamp, so the next command that finds the link up and local versions present moves
// them at once.
void reset_move_interval() {
  if (auto moved_at = last_local_move.lock()) **moved_at = std::nullopt;
}

void register_commands(CommandTable& table) {
  // Each copies or reads files, or waits for the service, off the command
  // thread.
  table.add("backup_file", CommandKind::Blocking, backup_file);
  table.add("backup_directory", CommandKind::Blocking, backup_directory);
  table.add("list_backups", CommandKind::Blocking, list_backups);
  table.add("get_file_backup_versions", CommandKind::Blocking, get_file_backup_versions);
  table.add("restore_backup", CommandKind::Blocking, restore_backup);
  table.add("restore_backup_folder", CommandKind::Blocking, restore_backup_folder);
  table.add("delete_backup_version", CommandKind::Blocking, delete_backup_version);
  table.add("get_backup_stats", CommandKind::Blocking, get_backup_stats);
}

}  // namespace app_lib::commands::backup
