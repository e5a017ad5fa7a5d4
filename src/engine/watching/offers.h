// Who may remove a watching entry, and what it amounts to when removed: the
// rules the report uses to settle every entry's offer and that a removal checks
// again before it acts. A registry target is judged by its kind, its hive and
// its key paths; one of this computer's files (a settings file, an autostart
// entry) by whether the acting account may change it itself. The acting
// account is a parameter, so the desktop app and the service judge the same
// request for the same person alike.
#pragma once

#include <optional>

#include "base/records/watching.h"
#include "platform/fs/user_access.h"

namespace app_lib::engine::watching::remove {

inline constexpr std::string_view kCannotRemoveHere = "Corvantis cannot remove this one from here.";
inline constexpr std::string_view kWindowsOwn =
    "It is Microsoft's or Windows' own, so Corvantis leaves it alone.";
inline constexpr std::string_view kCompanyPolicy =
    "Your company's IT manages this computer (see Who manages this computer) and set this policy: removed "
    "from here, it would come back. Ask them about it.";

Removal offer_here();
Removal offer_admin();
Removal offer_no(std::string_view why);
bool offers_here(const Removal& removal);
bool offers_admin(const Removal& removal);

// The account whose rights decide what a removal may change itself: the
// person the desktop app runs as, or the person the service acts for.
using Account = platform::user_access::Identity;
// The account this process runs as (the desktop app's person).
Account this_process_account();

// The offer for a leftover when `account` asks: `here`, `admin`, or `no` with
// why. A file of this computer is `here` when the account may change it
// itself and `admin` (the service) otherwise.
Removal refuse_windows_own(const LeftoverView& leftover, const Account& account);
// The target is a setting a policy imposes.
bool is_policy(const RemovalTarget& target);
// The target is the computer's rather than the person's.
bool is_machine_wide(const RemovalTarget& target);
// The leftover a not-safe watcher with a target amounts to; none otherwise.
std::optional<LeftoverView> leftover_view(const WatcherView& watcher);

}  // namespace app_lib::engine::watching::remove
