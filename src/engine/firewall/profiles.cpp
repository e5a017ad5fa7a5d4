#include "engine/firewall/profiles.h"

#include <fmt/format.h>

#include <vector>

#include "base/log.h"
#include "engine/firewall/tools.h"
#include "platform/firewall/firewall_service.h"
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

std::expected<FirewallReading, std::string> com_profile_status() {
  // One profile serves every network here: the packet filter is read once
  // for the three.
  auto live = platform::firewall::enforcement();
  if (!live) return std::unexpected(live.error().display());
  FirewallReading reading;
  reading.domain_enabled = reading.private_enabled = reading.public_enabled = live->inbound_dropped;
  reading.enforced = live->ours;
  for (const auto& who : live->droppers)
    if (who != platform::firewall::kOursName) reading.also_dropping.push_back(who);
  if (live->ours) reading.ssh_ports = live->kept_open;
  return reading;
}

namespace firewall_profiles_detail {

// A reading of the three profiles alone (PowerShell, netsh): the emulated
// firewall is in force while a profile is on.
FirewallReading reading_of(const FirewallStatus& status) {
  FirewallReading reading;
  reading.domain_enabled = status.domain_enabled;
  reading.private_enabled = status.private_enabled;
  reading.public_enabled = status.public_enabled;
  reading.enforced = status.domain_enabled || status.private_enabled || status.public_enabled;
  return reading;
}

std::string kept_open_sentence(const std::vector<std::uint16_t>& kept_open) {
  return fmt::format("The SSH {} {} {} open, so remote administration keeps working.",
                     kept_open.size() == 1 ? "port" : "ports", fmt::join(kept_open, ", "),
                     kept_open.size() == 1 ? "stays" : "stay");
}

// "ufw still drops ...", "firewalld and table ip filter also drop ...".
std::string dropping_sentence(std::string_view how, const std::vector<std::string>& who) {
  return fmt::format("{} {} {} inbound connections that no rule allows.", fmt::join(who, " and "), how,
                     who.size() == 1 ? "drops" : "drop");
}

}  // namespace firewall_profiles_detail

namespace fpd = firewall_profiles_detail;

std::expected<FirewallReading, std::string> firewall_reading(const ReadingRoute& route) {
  if (route) return route();
  auto com = com_profile_status();
  if (com) return *com;
  fpd::profiles_log()->warn("The firewall's interface did not say whether it is on ({}); asking PowerShell",
                            com.error());
  auto shell = run_tool("powershell", {"-NoProfile", "-NonInteractive", "-Command", std::string(kProfileScript)},
                        kStatusToolLimit);
  if (shell) {
    if (auto read = read_powershell_profiles(shell->out)) return fpd::reading_of(*read);
  }
  auto netsh = run_tool("netsh", {"advfirewall", "show", "allprofiles", "state"}, kStatusToolLimit);
  if (!netsh) return std::unexpected(std::string(kNoStatus));
  if (auto read = read_netsh_profiles(netsh->out)) return fpd::reading_of(*read);
  return std::unexpected(std::string(kNoStatus));
}

std::expected<FirewallStatus, std::string> profile_status(const ReadingRoute& route) {
  auto reading = firewall_reading(route);
  if (!reading) return std::unexpected(reading.error());
  return reading->status();
}

std::vector<std::string> reading_notes(const FirewallReading& reading) {
  std::vector<std::string> notes;
  if (reading.enforced && !reading.ssh_ports.empty())
    notes.push_back(fpd::kept_open_sentence(reading.ssh_ports));
  if (!reading.also_dropping.empty())
    notes.push_back(fpd::dropping_sentence(reading.enforced ? "also" : "still", reading.also_dropping));
  return notes;
}

std::string switch_notes(bool on, const std::vector<std::uint16_t>& kept_open,
                         const std::vector<std::string>& still_dropping) {
  if (on && !kept_open.empty()) return " " + fpd::kept_open_sentence(kept_open);
  if (!on && !still_dropping.empty()) return " " + fpd::dropping_sentence("still", still_dropping);
  return {};
}

std::expected<std::string, std::string> set_all_profiles(bool on, const ChangeRoute& route,
                                                         const ReadingRoute& reading) {
  const char* word = on ? "on" : "off";
  auto change = run_change({"advfirewall", "set", "allprofiles", "state", word}, route);
  if (!change) return std::unexpected("Failed to toggle firewall: " + change.error());
  const auto& ran = change->ran;
  if (!ran) {
    return std::unexpected(fmt::format("Failed to toggle firewall: netsh did not start or did not finish within {} seconds.",
                                       kChangeToolLimit.count()));
  }
  if (ran->status != 0) return std::unexpected(change_refused("toggle firewall", *ran, change->by_root));
  // What the packet filter holds now: the ports the table keeps open, and who
  // else drops.
  std::vector<std::uint16_t> kept_open;
  std::vector<std::string> still_dropping;
  if (auto after = firewall_reading(reading)) {
    kept_open = after->ssh_ports;
    still_dropping = after->also_dropping;
  }
  return fmt::format("The firewall has been turned {} for every network.{}", word,
                     switch_notes(on, kept_open, still_dropping));
}

}  // namespace app_lib::engine::firewall
