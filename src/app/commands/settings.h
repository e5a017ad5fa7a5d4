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

namespace app_lib::db {
class Database;
}

namespace app_lib::commands::settings {

// What these commands need of the link to the protection service; the link
// registers itself as the managed state `link` under this type.
class ProtectionLink {
 public:
  virtual ~ProtectionLink() = default;
  // True when the link holds a status that the service gave at its last refresh.
  virtual bool is_up() const = 0;
  // Sends one request and checks its reply: the reply's `data` (null for a
  // done reply), or one sentence for the person (the service's reason, an
  // approval's error, or the link's own text for a missing or unexpected
  // answer). Blocks for the exchange: call it from the blocking pool.
  virtual std::expected<json::Value, std::string> request(protection_service::Request request) = 0;
  // The module of this id in the status that the service last gave; none when
  // no status is held, no module has the id, or the link's lock is poisoned.
  // Sends nothing.
  virtual std::optional<protection_service::ModuleRun> module_run(std::string_view id) const {
    (void)id;
    return std::nullopt;
  }
};

// The failure of a data reply whose `data` does not read as what was asked for.
std::string unreadable_answer(std::string_view reader_error);

// A checked answer read as T: the failure as it is, or the unreadable-answer
// text when the data does not read as T (null, a done reply's, reads only as
// an optional record or as any JSON value).
template <class T>
std::expected<T, std::string> read_answer(std::expected<json::Value, std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto read = codec::from_value<T>(*answer);
  if (!read) return std::unexpected(unreadable_answer(read.error().display()));
  return std::move(*read);
}
// The same for a request that expects nothing: done, or data null.
std::expected<void, std::string> read_nothing(std::expected<json::Value, std::string> answer);

// Asks and reads the answer as T.
template <class T>
std::expected<T, std::string> ask_data_as(ProtectionLink& link, protection_service::Request request) {
  return read_answer<T>(link.request(std::move(request)));
}
// Asks for something to be done.
std::expected<void, std::string> ask_done(ProtectionLink& link, protection_service::Request request);
// The database and the service link a command reads: the service's answers
// while the link is up, the app's own rows otherwise.
struct DatabaseAndLink {
  std::shared_ptr<db::Database> database;
  std::shared_ptr<ProtectionLink> link;
};
std::expected<DatabaseAndLink, std::string> database_and_link(ipc::Invoke& call);

// Asks for a count (an unsigned 64-bit number).
std::expected<std::uint64_t, std::string> ask_count(ProtectionLink& link,
                                                    protection_service::Request request);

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
