// The check the package's removal runs (`--uninstall-check [--silent]`): while
// an uninstall password is set in the service's data folder, the removal goes
// on only when the person types it in the password window. Its whole answer is
// the exit code.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/records/fleet.h"
#include "engine/uninstall_lock/prompt.h"

namespace app_lib::protection_service::uninstall_lock {

// Exit codes: go on with the removal; stop it (no password, a wrong one, no
// window); a password is set but nobody can be asked for it.
inline constexpr int kRemovalMayGoOn = 0;
inline constexpr int kRemovalStopped = 1;
inline constexpr int kNobodyToAsk = 5;

// Shows the password window for the product and the lock; true when the right
// password was typed.
using Ask = std::function<bool(std::string_view product, const Lock& lock)>;

// Where the check looks, and which folders it trusts.
struct CheckPlaces {
  // The machine data folder; none on a computer without one.
  std::optional<std::filesystem::path> machine_data;
  // Whether a folder is the service's own (a real folder of the system account).
  std::function<bool(const std::filesystem::path&)> trusted;
};

// The places of this computer: the machine data folder as the machine's own
// settings name it (never the caller's environment) and the service's
// folder-owner rule.
CheckPlaces this_computer();

// 0 when no valid lock is in a trusted service folder (nothing is created to
// find out); with one, 5 when `silent`, else 0 when `ask` says the password
// was given and 1 when it was not or there is no window (`ask` empty).
int uninstall_check(const CheckPlaces& places, std::string_view product, bool silent, const Ask& ask);
int uninstall_check(std::string_view product, bool silent, const Ask& ask);

// The window is drawn by a helper: this program again, started with
// `--uninstall-password-window own|company`, with a clean environment of the
// display's few variables and, where someone is signed in to the removal's
// session, as that account. The check keeps the lock and does the hashing;
// the helper sends each typed password as one line, "try " and its bytes in
// hexadecimal, and reads one answer line: "accepted", "again" or "closed".
inline constexpr std::string_view kWindowSwitch = "--uninstall-password-window";

// The check's side of the talk: reads the helper's lines until the helper
// ends, answers each, and is true once the right password came. A line of
// another form ends the talk without the password.
bool converse(uninstall_prompt::PromptState& state, const std::function<std::optional<std::string>()>& next_line,
              const std::function<bool(std::string_view)>& answer, const uninstall_prompt::Hasher& hash);

// The Ask that starts the helper and talks with it.
Ask window_helper();

// What the window does with one typed password: the check's answer. The
// window keeps what is typed in memory of its own (locked, and wiped when it
// is done with it); the check makes no other copy of it than the line it
// sends, kept the same way.
using Checker = std::function<uninstall_prompt::Outcome(std::string_view typed)>;
// The helper's side: shows the window through `prompt` (the desktop's
// window, on this thread), hands each typed password to the check over
// standard output and reads the answer on standard input. The exit code.
// The helper's process was kept from its own account before it got here
// (platform/security/private_memory.h).
int password_window(std::string_view product, std::string_view which,
                    bool (*prompt)(std::string_view product, bool managed, const Checker& check));
// Writes to the service log that the window was not drawn, and why.
void window_not_drawn(std::string_view why);

}  // namespace app_lib::protection_service::uninstall_lock
