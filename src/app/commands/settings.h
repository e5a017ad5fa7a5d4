// The settings page's commands that work on the local database: the settings
// table itself, the update history, gaming mode and the AI engine's status.
// Commands whose work lies with the protection service ask it through the link
// when it is up.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc.h"
#include "app/router.h"
#include "base/records/protection_pipe.h"
#include "net/pipe/protection_link.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::commands::settings {

// The database and the service link a command reads: the service's answers
// while the link is up, the app's own rows otherwise.
struct DatabaseAndLink {
  std::shared_ptr<db::Database> database;
  std::shared_ptr<ProtectionLink> link;
};
std::expected<DatabaseAndLink, std::string> database_and_link(ipc::Invoke& call);

// The keys that hold secrets (matched whole, byte for byte); the page can
// neither read nor write them. Every other key the page may write as it
// likes: `set_setting` changes only the row, so features that keep their
// state in memory as well change through their own commands.
bool is_reserved_key(std::string_view key);

// "<key> is not a setting the page can change"
std::string not_page_setting(std::string_view key);

inline constexpr std::uint32_t kDefaultUpdateHistoryLimit = 50;

ipc::Answer get_settings(ipc::Invoke& call);
ipc::Answer set_setting(ipc::Invoke& call);
ipc::Answer log_update_event(ipc::Invoke& call);
ipc::Answer get_update_history(ipc::Invoke& call);
ipc::Answer set_gaming_mode(ipc::Invoke& call);
ipc::Answer get_gaming_mode(ipc::Invoke& call);
// {`loaded`, `model_version`} of the desktop app's AI engine (managed state `ai`).
ipc::Answer get_ai_engine_status(ipc::Invoke& call);

// Adds the bodies above to the table. The page's neighbours (guards, the
// shield's folders, usage, the Windows pages and the quick-fix shortcut list)
// register their own, from the app's command table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::settings
