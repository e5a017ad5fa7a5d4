// Whether the firewall is on for each of its three network profiles, with
// what the packet filter says beside it, and the one switch that turns it on
// or off for all of them. The firewall's own interface is asked first, then
// PowerShell, then `netsh`; switching goes through `netsh`. Listing the packet
// filter needs root: a person's app reads it from the protection service. Everything here
// blocks: callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/record.h"
#include "base/records/results.h"
#include "engine/firewall/tools.h"

namespace app_lib::engine::firewall {

using app_lib::firewall::FirewallStatus;

inline constexpr std::string_view kNoStatus = "The packet filter did not say whether the firewall is on.";
// A person's app with the protection service down: only root may list the
// packet filter.
inline constexpr std::string_view kNeedsService =
    "Whether the firewall is on can be read only by Corvantis's background service, which is not running.";
// Said of the rules while the program's own firewall is not in force.
inline constexpr std::string_view kStoredNotEnforced =
    "Corvantis's firewall is off, so its rules are stored but not enforced until it is switched on.";

// The firewall as its page shows it: the three profiles, whether the
// program's own firewall is in force (its table in the packet filter drops
// inbound connections that no rule allows; read from the profiles where only
// they are known), the other tables that drop such connections (ufw,
// firewalld, "table ip filter" ...) and the TCP ports its table keeps open for
// SSH.
struct FirewallReading {
  bool domain_enabled = false;
  bool private_enabled = false;
  bool public_enabled = false;
  bool enforced = false;
  std::vector<std::string> also_dropping;
  std::vector<std::uint16_t> ssh_ports;
  bool operator==(const FirewallReading&) const = default;

  FirewallStatus status() const { return {domain_enabled, private_enabled, public_enabled}; }
};

// Where the reading comes from when this process may not list the packet
// filter itself: the desktop app asks the protection service, which reads it
// as root, and answers kNeedsService while the service is down.
using ReadingRoute = std::function<std::expected<FirewallReading, std::string>()>;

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

// The firewall's interface alone: the three profiles and what the packet
// filter says beside them; its error text on failure.
std::expected<FirewallReading, std::string> com_profile_status();
// The reading through the route when one is given; else here: the interface
// (the packet filter's live ruleset, with who drops and the SSH ports), then
// PowerShell, then netsh (the three profiles alone); kNoStatus when none
// answers.
std::expected<FirewallReading, std::string> firewall_reading(const ReadingRoute& route = {});
// The three states of that reading, or why there are none.
std::expected<FirewallStatus, std::string> profile_status(const ReadingRoute& route = {});

// What the page says beside the three states, one sentence each: the SSH
// ports kept open while the program's firewall is in force, and the other
// tables that drop inbound connections too (or still, while it is not).
std::vector<std::string> reading_notes(const FirewallReading& reading);

// Turns the firewall on or off for all profiles: the success sentence, or why
// it failed. Switched on, the sentence names the SSH ports left open; switched
// off, the other tables that still drop inbound connections, as the reading
// after the change (through `reading`) gives them.
std::expected<std::string, std::string> set_all_profiles(bool on, const ChangeRoute& route = {},
                                                         const ReadingRoute& reading = {});

// The notes after the switch's sentence: the SSH ports kept open when it was
// switched on, and who else still drops inbound connections (ufw, firewalld,
// another table) when it was switched off. Empty when there is nothing to say.
std::string switch_notes(bool on, const std::vector<std::uint16_t>& kept_open,
                         const std::vector<std::string>& still_dropping);

}  // namespace app_lib::engine::firewall

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::firewall::FirewallReading> {
  using T = app_lib::engine::firewall::FirewallReading;
  static constexpr std::string_view name = "FirewallReading";
  static constexpr auto fields =
      std::tuple{field("domain_enabled", &T::domain_enabled), field("private_enabled", &T::private_enabled),
                 field("public_enabled", &T::public_enabled), field("enforced", &T::enforced),
                 field("also_dropping", &T::also_dropping), field("ssh_ports", &T::ssh_ports)};
};
