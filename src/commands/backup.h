// The backup commands: back up a file or the files of a folder, list what is
// held, list one file's versions, restore a version (to its own path or into
// a chosen folder), delete a version and the store's figures.
//
// The commands use the app's local store behind its lock. The protection
// service's vault takes over once the service's host serves backup requests;
// until the link is up there, every command is answered by the local store.
#pragma once

#include "engine/backup/store.h"
#include "lib/guarded.h"
#include "lib/router.h"

namespace app_lib::commands::backup {

using SharedBackupManager = Guarded<engine::backup::BackupManager>;

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::backup
