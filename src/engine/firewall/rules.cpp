#include "engine/firewall/rules.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared.h"
#include "engine/firewall/tools.h"
#include "platform/firewall/firewall_service.h"
#include "platform/firewall/firewall_store.h"
#include "platform/registry/registry.h"

namespace app_lib::engine::firewall {

namespace firewall_rules_detail {

auto rules_log() {
  return log::logger("app_lib::engine::firewall");
}

// Finishes a change run by `netsh`: the success text, or why it failed.
std::expected<std::string, std::string> change_outcome(const std::expected<ChangeRun, std::string>& change,
                                                       std::string_view what, std::string_view name,
                                                       std::string_view success) {
  if (!change) return std::unexpected(fmt::format("Failed to {} rule: {}", what, change.error()));
  const auto& ran = change->ran;
  if (!ran) {
    return std::unexpected(fmt::format("Failed to {} rule: netsh did not start or did not finish within {} seconds.",
                                       what, kChangeToolLimit.count()));
  }
  if (ran->status != 0) return std::unexpected(change_refused(fmt::format("{} rule", what), *ran, change->by_root));
  DisplayNameCache cache;
  const auto shown = display_name(cache, name);
  if (lower_ascii(ran->out).find("no rules match") != std::string::npos) {
    return std::unexpected(fmt::format("No rule found with name '{}'.", shown));
  }
  return fmt::vformat(success, fmt::make_format_args(shown));
}

}  // namespace firewall_rules_detail

namespace frd = firewall_rules_detail;

std::string action_text(std::int32_t action) {
  if (action == 0) return "Block";
  if (action == 1) return "Allow";
  return "";
}

std::string protocol_text(std::int32_t protocol) {
  return platform::firewall::protocol_word(protocol);
}

std::string ports_text(std::string_view ports) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto comma = ports.find(',', start);
    auto piece = trim_space(ports.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      if (!out.empty()) out.push_back(',');
      out += piece;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out == "*" ? "Any" : out;
}

std::string profiles_text(std::int32_t profiles) {
  std::string out;
  for (auto [bit, name] : {std::pair{1, "Domain"}, std::pair{2, "Private"}, std::pair{4, "Public"}}) {
    if ((profiles & bit) == 0) continue;
    if (!out.empty()) out.push_back(',');
    out += name;
  }
  return out;
}

std::pair<std::string, std::string> package_name_parts(std::string_view full_name) {
  auto first = full_name.find('_');
  auto last = full_name.rfind('_');
  return {std::string(first == std::string_view::npos ? full_name : full_name.substr(0, first)),
          std::string(last == std::string_view::npos ? full_name : full_name.substr(last + 1))};
}

std::optional<std::string> load_indirect_string(std::string_view source) {
  auto loaded = platform::firewall::load_indirect_string(source);
  if (!loaded) return std::nullopt;
  auto trimmed = std::string(trim_space(text::lossy_utf8(*loaded)));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<std::string> installed_packages() {
  namespace reg = platform::registry;
  auto key = reg::open_key(reg::Hive::LocalMachine, fmt::format("Software\\Classes\\{}", kPackagesKey), reg::Access::Read);
  if (!key) return {};
  auto names = key->sub_keys();
  if (!names) return {};
  return std::move(*names);
}

std::string display_name(DisplayNameCache& cache, std::string_view name, IndirectLoader load,
                         PackageLister packages) {
  if (name.empty()) return "";
  if (name.front() != '@') return std::string(name);
  if (auto found = cache.resolved.find(name); found != cache.resolved.end()) return found->second;
  std::string result(name);
  if (auto loaded = load(name)) {
    result = std::move(*loaded);
  } else if (name.size() >= 3 && name.starts_with("@{") && name.ends_with("}") &&
             name.substr(2, name.size() - 3).find('?') != std::string_view::npos) {
    const auto inner = name.substr(2, name.size() - 3);
    const auto q = inner.find('?');
    const auto package = inner.substr(0, q);
    const auto resource = inner.substr(q + 1);
    const auto [package_name, publisher] = package_name_parts(package);
    if (!cache.packages) cache.packages = packages();
    std::optional<std::string> other;
    for (const auto& full : *cache.packages) {
      auto [first, last] = package_name_parts(full);
      if (text::equal_ignoring_ascii_case(first, package_name) && text::equal_ignoring_ascii_case(last, publisher) &&
          !text::equal_ignoring_ascii_case(full, package)) {
        other = full;
        break;
      }
    }
    std::optional<std::string> through_other;
    if (other) through_other = load(fmt::format("@{{{}?{}}}", *other, resource));
    result = through_other ? std::move(*through_other) : package_name;
  }
  cache.resolved.emplace(std::string(name), result);
  return result;
}

std::vector<FirewallRule> read_netsh_rules(std::string_view output, std::string_view direction) {
  std::vector<FirewallRule> out;
  std::optional<FirewallRule> open;
  for (auto raw : output_lines(output)) {
    auto line = trim_space(raw);
    if (line.empty() || line.starts_with("---")) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = lower_ascii(trim_space(line.substr(0, colon)));
    const std::string value(trim_space(line.substr(colon + 1)));
    if (key == "rule name") {
      if (open) out.push_back(std::move(*open));
      open = FirewallRule{};
      open->name = value;
      open->display_name = value;
      open->direction = std::string(direction);
      open->enabled = true;
      continue;
    }
    if (!open) continue;
    if (key == "enabled")
      open->enabled = lower_ascii(value) == "yes";
    else if (key == "direction")
      open->direction = value;
    else if (key == "action")
      open->action = value;
    else if (key == "protocol")
      open->protocol = value;
    else if (key == "localport")
      open->local_port = value;
    else if (key == "remoteport")
      open->remote_port = value;
    else if (key == "localip")
      open->local_address = value;
    else if (key == "remoteip")
      open->remote_address = value;
    else if (key == "program" || key == "application")
      open->program = value;
    else if (key == "profiles")
      open->profile = value;
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

std::expected<std::vector<FirewallRule>, std::string> com_rules(bool inbound) {
  auto raw = platform::firewall::rules();
  if (!raw) return std::unexpected(raw.error().display());
  const std::int32_t wanted = inbound ? 1 : 2;
  std::vector<FirewallRule> out;
  for (const auto& r : *raw) {
    if (!r.direction || *r.direction != wanted) continue;
    if (!r.name) continue;
    FirewallRule rule;
    rule.name = *r.name;
    rule.display_name = *r.name;
    rule.enabled = r.enabled.value_or(false);
    rule.direction = inbound ? "In" : "Out";
    rule.action = r.action ? action_text(*r.action) : "";
    rule.protocol = protocol_text(r.protocol.value_or(256));
    rule.local_port = r.local_ports ? ports_text(*r.local_ports) : "";
    rule.remote_port = r.remote_ports ? ports_text(*r.remote_ports) : "";
    rule.program = r.application.value_or("");
    rule.profile = profiles_text(r.profiles.value_or(0));
    rule.local_address = r.local_addresses ? ports_text(*r.local_addresses) : "";
    rule.remote_address = r.remote_addresses ? ports_text(*r.remote_addresses) : "";
    out.push_back(std::move(rule));
  }
  return out;
}

std::expected<std::vector<FirewallRule>, std::string> list_rules(const std::optional<std::string>& direction) {
  const bool outbound = direction && (*direction == "out" || *direction == "Out");
  auto listed = com_rules(!outbound);
  std::vector<FirewallRule> rules;
  if (listed) {
    rules = std::move(*listed);
  } else {
    frd::rules_log()->warn("The firewall's interface did not list its rules ({}); asking netsh", listed.error());
    auto ran = run_tool("netsh",
                        {"advfirewall", "firewall", "show", "rule", "name=all", outbound ? "dir=out" : "dir=in", "verbose"},
                        kListToolLimit);
    if (!ran) {
      return std::unexpected(
          fmt::format("The firewall did not list its rules within {} seconds.", kListToolLimit.count()));
    }
    rules = read_netsh_rules(ran->out, outbound ? "Out" : "In");
  }
  DisplayNameCache cache;
  for (auto& rule : rules) rule.display_name = display_name(cache, rule.name);
  return rules;
}

std::expected<std::string, std::string> netsh_rule_name(std::string_view name) {
  if (trim_space(name).empty() || text::equal_ignoring_ascii_case(name, "all") ||
      name.find('"') != std::string_view::npos || has_control_char(name)) {
    return std::unexpected(std::string(kUnsafeRuleName));
  }
  return std::string(name);
}

std::expected<std::string, std::string> delete_rule(std::string_view name, const ChangeRoute& route) {
  auto safe = netsh_rule_name(name);
  if (!safe) return std::unexpected(safe.error());
  auto ran = run_change({"advfirewall", "firewall", "delete", "rule", "name=" + *safe}, route);
  return frd::change_outcome(ran, "delete", name, "Rule '{}' has been deleted.");
}

std::expected<std::string, std::string> set_rule_enabled(std::string_view name, bool enabled, const ChangeRoute& route) {
  auto safe = netsh_rule_name(name);
  if (!safe) return std::unexpected(safe.error());
  auto ran = run_change({"advfirewall", "firewall", "set", "rule", "name=" + *safe, "new",
                         std::string("enable=") + (enabled ? "yes" : "no")},
                        route);
  return frd::change_outcome(ran, "toggle", name,
                             enabled ? "Rule '{}' has been enabled." : "Rule '{}' has been disabled.");
}

}  // namespace app_lib::engine::firewall
