// Who may remove a watching entry, and what it amounts to when removed: the
// rules the report uses to settle every entry's offer and that a removal checks
// again before it acts. They read nothing from Windows: a target is judged by
// its kind, its hive and its key paths.
#pragma once

#include <optional>

#include "base/records/watching.h"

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

// The offer for a leftover: `here`, `admin`, or `no` with why.
Removal refuse_windows_own(const LeftoverView& leftover);
// The target is a setting a policy imposes.
bool is_policy(const RemovalTarget& target);
// The target is the computer's rather than the person's.
bool is_machine_wide(const RemovalTarget& target);
// The leftover a not-safe watcher with a target amounts to; none otherwise.
std::optional<LeftoverView> leftover_view(const WatcherView& watcher);

}  // namespace app_lib::engine::watching::remove
