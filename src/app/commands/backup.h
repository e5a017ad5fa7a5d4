// The backup commands: back up a file or the files of a folder (with its
// sub-folders, in one batch, when asked), list what is held, list one file's
// versions, restore a version (to its own path or into a chosen folder) or a
// whole backed-up folder, delete a version and the store's figures.
//
// While the protection service's link is up, the commands keep the person's
// versions in the service's backup vault, out of reach of the person's own
// programs, and move what the app's local store still holds there first;
// otherwise the local store answers behind its lock.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "app/router.h"
#include "base/guarded.h"
#include "engine/backup/service.h"
#include "engine/backup/store.h"

namespace app_lib::ipc {
struct Invoke;
}

namespace app_lib::commands::backup {

using SharedBackupManager = Guarded<engine::backup::BackupManager>;

// At most one move of the local versions per this long.
inline constexpr std::chrono::seconds kMoveEvery{600};
// The choosers' titles when the page sends no path.
inline constexpr std::string_view kFilePickerTitle = "Choose a file to back up";
inline constexpr std::string_view kFolderPickerTitle = "Choose a folder to back up";
inline constexpr std::string_view kRestorePickerTitle = "Choose a folder to restore into";
inline constexpr std::string_view kRestoreFolderPickerTitle = "Choose a backed-up folder to restore";

// The vault's asker when the service's link is up, after moving the local
// store's versions into the vault (at most once per kMoveEvery, logged with
// the counts); none when the local store is to serve the command.
std::optional<engine::backup::Ask> service_if_up(ipc::Invoke& call, SharedBackupManager& local);

// Requests to the vault through the service's link, when it is up; none else.
std::optional<engine::backup::Ask> vault_if_up(ipc::Invoke& call);

// Lets the next `service_if_up` move again at once.
void reset_move_interval();

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::backup
