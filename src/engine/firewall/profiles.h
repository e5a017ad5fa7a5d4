// Whether the firewall is on for each of its three network profiles, and the
// one switch that turns it on or off for all of them. The firewall's own
// interface is asked first, then PowerShell, then `netsh`; switching goes
// through `netsh`. Everything here blocks: callers run it on the blocking pool.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "base/records/results.h"
#include "engine/firewall/tools.h"

namespace app_lib::engine::firewall {

using app_lib::firewall::FirewallStatus;

inline constexpr std::string_view kNoStatus = "The packet filter did not say whether the firewall is on.";

// The PowerShell script that prints one "Name=Enabled" line per profile.
inline constexpr std::string_view kProfileScript =
    "Get-NetFirewallProfile | ForEach-Object { \"$($_.Name)=$($_.Enabled)\" }";

// The three profiles from PowerShell's lines; none unless all three were
// named.
std::optional<FirewallStatus> read_powershell_profiles(std::string_view output);
// The three profiles from the state lines of `netsh advfirewall show
// allprofiles state`, in the order Domain, Private, Public; none when fewer
// than three state lines are there (output in another language, or odd), as
// the profiles' states are then unknown.
std::optional<FirewallStatus> read_netsh_profiles(std::string_view output);

// The firewall's interface alone; its error text on failure.
std::expected<FirewallStatus, std::string> com_profile_status();
// The three states, or kNoStatus.
std::expected<FirewallStatus, std::string> profile_status();

// Turns the firewall on or off for all profiles: the success sentence, or why
// it failed. Switched on, the sentence names the SSH ports left open; switched
// off, the other tables that still drop inbound connections.
std::expected<std::string, std::string> set_all_profiles(bool on, const ChangeRoute& route = {});

// The notes after the switch's sentence: the SSH ports kept open when it was
// switched on, and who else still drops inbound connections (ufw, firewalld,
// another table) when it was switched off. Empty when there is nothing to say.
std::string switch_notes(bool on, const std::vector<std::uint16_t>& kept_open,
                         const std::vector<std::string>& still_dropping);

}  // namespace app_lib::engine::firewall
