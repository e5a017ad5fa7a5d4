#include "app/commands/ransomware_folders.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/path_args.h"
#include "store/db/database.h"

namespace app_lib::commands::ransomware_folders {

namespace {

// Runs `work` on the shield under its lock; without a registered shield the
// command is not available yet.
template <class Work>
ipc::Answer with_shield(const ipc::Invoke& call, Work work) {
  auto shared = call.app ? call.app->state<SharedRansomwareShield>() : nullptr;
  if (!shared) return std::unexpected(not_available_text(call.command));
  auto held = shared->lock();
  if (!held) return std::unexpected(held.error());
  return work(**held);
}

}  // namespace

ipc::Answer get_ransomware_shield_status(ipc::Invoke& call) {
  auto shared = call.app ? call.app->state<SharedRansomwareShield>() : nullptr;
  if (!shared) return false;
  auto held = shared->lock();
  if (!held) return std::unexpected(held.error());
  return (*held)->running->load();
}

ipc::Answer get_protected_dirs(ipc::Invoke& call) {
  return with_shield(
      call, [](RansomwareShield& shield) -> ipc::Answer { return codec::to_value(folder_texts(shield)); });
}

// The change is stored with the shield's lock still held, so two changes
// cannot store their lists in the wrong order; a store that fails is
// answered, and the list in memory keeps the change.
ipc::Answer add_protected_dir(ipc::Invoke& call) {
  auto dir = call.arg<std::string>("dir");
  if (!dir) return std::unexpected(dir.error());
  auto folder = protectable_folder(*dir);
  if (!folder) return std::unexpected(folder.error());
  return with_shield(call, [&](RansomwareShield& shield) -> ipc::Answer {
    auto database = call.state<db::Database>("db");
    if (!database) return std::unexpected(database.error());
    if (auto added = add_folder(shield, *folder); !added) return std::unexpected(added.error());
    if (auto stored = store_folders(shield, **database); !stored) return std::unexpected(stored.error());
    return nullptr;
  });
}

ipc::Answer remove_protected_dir(ipc::Invoke& call) {
  auto dir = call.arg<std::string>("dir");
  if (!dir) return std::unexpected(dir.error());
  return with_shield(call, [&](RansomwareShield& shield) -> ipc::Answer {
    auto database = call.state<db::Database>("db");
    if (!database) return std::unexpected(database.error());
    remove_folder(shield, std::filesystem::path(*dir));
    if (auto stored = store_folders(shield, **database); !stored) return std::unexpected(stored.error());
    return nullptr;
  });
}

void register_commands(CommandTable& table) {
  table.add("get_ransomware_shield_status", CommandKind::Async, get_ransomware_shield_status);
  table.add("get_protected_dirs", CommandKind::Async, get_protected_dirs);
  // Reading a folder's metadata and starting a watch touch the disk.
  table.add("add_protected_dir", CommandKind::Blocking, add_protected_dir);
  table.add("remove_protected_dir", CommandKind::Blocking, remove_protected_dir);
}

}  // namespace app_lib::commands::ransomware_folders
