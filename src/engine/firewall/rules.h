// The firewall's rules of one direction, each under the name Windows shows
// for it, and deleting a rule or switching it on or off. Listing asks the
// firewall's interface first and reads `netsh` output when it fails; deleting
// and switching go through `netsh`. Everything here blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/network.h"
#include "engine/firewall/tools.h"

namespace app_lib::engine::firewall {

using app_lib::firewall::FirewallRule;

inline constexpr std::string_view kUnsafeRuleName =
    "This rule's name cannot be passed to the firewall's tool safely.";

// The registry key (under the classes root) whose sub-keys are the installed
// packages' full names.
inline constexpr std::string_view kPackagesKey =
    "Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

// One listing's memory of resolved names, and of the installed packages once
// they were read.
struct DisplayNameCache {
  std::optional<std::vector<std::string>> packages;
  std::map<std::string, std::string, std::less<>> resolved;
};

// Value texts of the interface's numbers and lists (ports_text serves the
// address lists too: the same commas, the same "*" for any).
std::string action_text(std::int32_t action);
std::string protocol_text(std::int32_t protocol);
std::string ports_text(std::string_view ports);
std::string profiles_text(std::int32_t profiles);

// The text before the first "_" and after the last "_" of a package's full
// name (the whole text for either when there is none).
std::pair<std::string, std::string> package_name_parts(std::string_view full_name);

// The text an indirect string stands for, trimmed; none when it cannot be
// loaded or is empty.
std::optional<std::string> load_indirect_string(std::string_view source);
// The installed packages' full names in the registry's order; empty when the
// key cannot be read.
std::vector<std::string> installed_packages();

// The name Windows shows for a rule's stored name. `load` and `packages` are
// the two sources it asks (the real ones by default).
using IndirectLoader = std::optional<std::string> (*)(std::string_view);
using PackageLister = std::vector<std::string> (*)();
std::string display_name(DisplayNameCache& cache, std::string_view name, IndirectLoader load = load_indirect_string,
                         PackageLister packages = installed_packages);

// The rules of `netsh advfirewall firewall show rule name=all dir=.. verbose`
// output, with `direction` ("In" or "Out") as the requested one; display
// names are the stored names (not resolved).
std::vector<FirewallRule> read_netsh_rules(std::string_view output, std::string_view direction);

// The interface's rules of one direction (display names not resolved), or
// its error text.
std::expected<std::vector<FirewallRule>, std::string> com_rules(bool inbound);

// The rules of the direction "out"/"Out" (outbound), else inbound, with
// display names resolved; or the message that Windows did not list them.
std::expected<std::vector<FirewallRule>, std::string> list_rules(const std::optional<std::string>& direction);

// The name as `netsh` may be given it, or kUnsafeRuleName.
std::expected<std::string, std::string> netsh_rule_name(std::string_view name);

std::expected<std::string, std::string> delete_rule(std::string_view name, const ChangeRoute& route = {});
std::expected<std::string, std::string> set_rule_enabled(std::string_view name, bool enabled,
                                                         const ChangeRoute& route = {});

}  // namespace app_lib::engine::firewall
