#include "engine/firewall/profiles.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "base/log.h"
#include "engine/firewall/tools.h"
#include "platform/firewall/firewall_service.h"
#include "platform/firewall/firewall_table.h"
#include "platform/firewall/live_ruleset.h"

namespace app_lib::engine::firewall {

namespace firewall_profiles_detail {

auto profiles_log() {
  return log::logger("app_lib::engine::firewall");
}

}  // namespace firewall_profiles_detail

std::optional<FirewallStatus> read_powershell_profiles(std::string_view output) {
  std::optional<bool> domain, priv, pub;
  for (auto raw : output_lines(output)) {
    auto line = trim_space(raw);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = line.substr(0, eq);
    const bool on = lower_ascii(line.substr(eq + 1)) == "true";
    if (name == "Domain")
      domain = on;
    else if (name == "Private")
      priv = on;
    else if (name == "Public")
      pub = on;
  }
  if (!domain || !priv || !pub) return std::nullopt;
  return FirewallStatus{*domain, *priv, *pub};
}

std::optional<FirewallStatus> read_netsh_profiles(std::string_view output) {
  std::vector<bool> flags;
  for (auto raw : output_lines(output)) {
    const auto line = lower_ascii(trim_space(raw));
    if (line.find("state") == std::string::npos || line.find("---") != std::string::npos) continue;
    flags.push_back(line.find("on") != std::string::npos);
  }
  if (flags.size() < 3) return std::nullopt;
  return FirewallStatus{flags[0], flags[1], flags[2]};
}

std::expected<FirewallStatus, std::string> com_profile_status() {
  std::array<bool, 3> on{};
  constexpr std::array<std::int32_t, 3> kinds{platform::firewall::kProfileDomain, platform::firewall::kProfilePrivate,
                                              platform::firewall::kProfilePublic};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto enabled = platform::firewall::profile_enabled(kinds[i]);
    if (!enabled) return std::unexpected(enabled.error().display());
    on[i] = *enabled;
  }
  return FirewallStatus{on[0], on[1], on[2]};
}

std::expected<FirewallStatus, std::string> profile_status() {
  auto com = com_profile_status();
  if (com) return *com;
  firewall_profiles_detail::profiles_log()->warn(
      "The firewall's interface did not say whether it is on ({}); asking PowerShell", com.error());
  auto shell = run_tool("powershell", {"-NoProfile", "-NonInteractive", "-Command", std::string(kProfileScript)},
                        kStatusToolLimit);
  if (shell) {
    if (auto read = read_powershell_profiles(shell->out)) return *read;
  }
  auto netsh = run_tool("netsh", {"advfirewall", "show", "allprofiles", "state"}, kStatusToolLimit);
  if (!netsh) return std::unexpected(std::string(kNoStatus));
  if (auto read = read_netsh_profiles(netsh->out)) return *read;
  return std::unexpected(std::string(kNoStatus));
}

std::string switch_notes(bool on, const std::vector<std::uint16_t>& kept_open,
                         const std::vector<std::string>& still_dropping) {
  if (on && !kept_open.empty()) {
    return fmt::format(" The SSH {} {} {} open, so remote administration keeps working.",
                       kept_open.size() == 1 ? "port" : "ports", fmt::join(kept_open, ", "),
                       kept_open.size() == 1 ? "stays" : "stay");
  }
  if (!on && !still_dropping.empty()) {
    return fmt::format(" {} still {} inbound connections that no rule allows.", fmt::join(still_dropping, " and "),
                       still_dropping.size() == 1 ? "drops" : "drop");
  }
  return {};
}

std::expected<std::string, std::string> set_all_profiles(bool on, const ChangeRoute& route) {
  const char* word = on ? "on" : "off";
  auto change = run_change({"advfirewall", "set", "allprofiles", "state", word}, route);
  if (!change) return std::unexpected("Failed to toggle firewall: " + change.error());
  const auto& ran = change->ran;
  if (!ran) {
    return std::unexpected(fmt::format("Failed to toggle firewall: netsh did not start or did not finish within {} seconds.",
                                       kChangeToolLimit.count()));
  }
  if (ran->status != 0) return std::unexpected(change_refused("toggle firewall", *ran, change->by_root));
  std::vector<std::uint16_t> kept_open;
  std::vector<std::string> still_dropping;
  if (on) {
    kept_open = platform::firewall::remote_admin_ports();
  } else if (auto live = platform::firewall::live_status(); live && live->inbound_dropped) {
    still_dropping = live->droppers;
  }
  return fmt::format("The firewall has been turned {} for every network.{}", word,
                     switch_notes(on, kept_open, still_dropping));
}

}  // namespace app_lib::engine::firewall
