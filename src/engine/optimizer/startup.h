// What starts when the person signs in: the desktop's autostart entries (the
// person's and the system's) and the systemd user units that default.target
// wants. An entry is switched the way the desktop switches it: a system entry
// is hidden for the person by a copy of theirs, the person's own entry is
// switched in its own file, and a user unit is enabled or disabled. Units
// enabled for everyone on the computer are only shown.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/shell_results.h"

namespace app_lib::optimizer {

// The scopes of a start-up item.
inline constexpr std::string_view kScopePerson = "autostart";     // the person's autostart entry
inline constexpr std::string_view kScopeSystem = "autostart_all"; // a system autostart entry
inline constexpr std::string_view kScopeUnit = "unit";            // the person's user unit
inline constexpr std::string_view kScopeUnitForAll = "unit_all";  // a user unit enabled for everyone

inline constexpr std::string_view kOwnStartRefused =
    "Corvantis's own start is set in Settings, under Start on Boot.";
inline constexpr std::string_view kComputerRefused =
    "This one starts for everyone on this computer, and only an administrator can change it.";
inline constexpr std::string_view kRunGone = "It is no longer set to start at sign-in.";
inline constexpr std::string_view kUnknownScope = "Corvantis does not know where this one is set.";
inline constexpr std::string_view kNotKept = "The change did not hold.";

// The items: the autostart entries, then the user units. With descriptions,
// a unit shows its Description= and an entry its Name=, and each names its
// program's maker: a Windows program (run as it is, or by the compatibility
// layer's loader) its version resource's description and company, any other
// program the maintainer of the package that installed it. Without, both show
// their file names and no maker.
std::vector<StartupItem> startup_items(bool with_descriptions);

// The first item whose scope, a colon and its name, written together, equal
// the key (the id the Performance page gives an item).
std::optional<StartupItem> find_startup_item_by_key(const std::vector<StartupItem>& items, std::string_view key);

// The file that makes an item start: the autostart entry in force, or the
// unit's link in default.target.wants (its unit file while switched off);
// none for an item that is no longer there.
std::optional<std::filesystem::path> startup_item_file(std::string_view scope, std::string_view name);

std::expected<void, std::string> set_startup_enabled(std::string_view scope, std::string_view name,
                                                     std::string_view path, bool enabled);

}  // namespace app_lib::optimizer
