// The page's commands for the ransomware shield: whether it runs, and the
// folders it protects. They work on the desktop app's own shield whether or not
// the protection service answers. Each change of the folder list is stored in
// the settings table, and the next start of the app begins with it.
//
// The shield shares its state with these commands through the value below,
// registered as managed state (`shield`) behind the shield's lock, which each
// command holds for its whole work, so the list and the watcher change
// together. Until the shield registers it, the status answers false and the
// folder commands answer that they are not available yet.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc.h"
#include "app/router.h"
#include "base/guarded.h"
#include "engine/realtime/shield_folders.h"

namespace app_lib::commands::ransomware_folders {

ipc::Answer get_ransomware_shield_status(ipc::Invoke& call);
ipc::Answer get_protected_dirs(ipc::Invoke& call);
ipc::Answer add_protected_dir(ipc::Invoke& call);
ipc::Answer remove_protected_dir(ipc::Invoke& call);

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::ransomware_folders
