/*
 * Finds the user name behind the current process and stores quick fix runs with a user name
 * attached. The two steps are separate: the caller passes the name in.
 */
#include "app/commands/quick_fix_console.h"

#include "base/shared.h"
#include "engine/fleet/sections.h"
#include "platform/process/session_processes.h"
#include "platform/service/user_sessions.h"

namespace app_lib::commands::quick_fixes {

std::optional<std::string> own_account_user() {
  auto me = platform::processes::self();
  if (!me || !me->user_sid) return std::nullopt;
  auto account = platform::sessions::account_name(*me->user_sid);
  if (!account) return std::nullopt;
  // `PC\anna` gives `anna`; a name without a backslash is kept whole.
  const auto slash = account->rfind('\\');
  std::string user = slash == std::string::npos ? *account : account->substr(slash + 1);
  if (text::trim_ascii(user).empty()) return std::nullopt;
  return user;
}

bool remember_quick_fix_run(db::Database& database, fleet::QuickFixRun run,
                            const std::optional<std::string>& user) {
  // Overwrites whatever user the run came with. The run is a copy, so the caller's record is
  // unchanged.
  run.windows_user = user && !text::trim_ascii(*user).empty() ? user : std::nullopt;
  return fleet::add_quick_fix_run(database, run);
}

}  // namespace app_lib::commands::quick_fixes
