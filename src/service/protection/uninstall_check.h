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

// The places of this computer: the machine data folder and the service's
// folder-owner rule.
CheckPlaces this_computer();

// 0 when no valid lock is in a trusted service folder (nothing is created to
// find out); with one, 5 when `silent`, else 0 when `ask` says the password
// was given and 1 when it was not or there is no window (`ask` empty).
int uninstall_check(const CheckPlaces& places, std::string_view product, bool silent, const Ask& ask);
int uninstall_check(std::string_view product, bool silent, const Ask& ask);

}  // namespace app_lib::protection_service::uninstall_lock
