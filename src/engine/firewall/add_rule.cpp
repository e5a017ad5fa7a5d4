/*
 * Turns typed firewall rule fields into netsh arguments and runs them. add_rule calls
 * check_new_rule, which trims and normalises the fields through rule_ports, rule_program_path and
 * rule_addresses, then passes the finished NewRule to add_rule_args and run_change. Failures
 * travel back as sentences for the user, and the first one ends the work before any change is
 * tried. In the three optional fields an empty result means no restriction, and the matching
 * argument is then left out.
 */
#include "engine/firewall/add_rule.h"

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/backup/store.h"
#include "engine/firewall/tools.h"
#include "platform/firewall/firewall_table.h"
#include "platform/system/places.h"

namespace app_lib::engine::firewall {

namespace firewall_add_detail {

// Counts Unicode scalar values; a byte that is not UTF-8 counts as one.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    char32_t c = 0;
    auto len = text::utf8_char_at(text, i, c);
    // A length of 0 marks a byte that could not be decoded; stepping over it by one keeps the loop
    // moving to the end.
    i += len == 0 ? 1 : len;
  }
  return n;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A full path as Windows writes one (drive, share or variable), or as this
// computer does (from the root).
bool is_full_program_path(std::string_view path) {
  if (path.starts_with("/") && path.size() > 1) return true;
  // A drive needs its backslash: "C:\a.exe" passes, while "C:a.exe" and "C:/a.exe" do not.
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\') return true;
  if (path.starts_with("\\\\")) return true;
  // The search starts at 1 so that the opening percent sign is not taken for the closing one.
  // "%ProgramFiles%\app.exe" passes; "%ProgramFiles%" alone does not. The variable is not looked
  // up.
  return path.starts_with("%") && path.find("%\\", 1) != std::string_view::npos;
}

}  // namespace firewall_add_detail

namespace fad = firewall_add_detail;

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
  // Only digits pass, so signs and inner spaces are refused, and the digit arithmetic below can
  // rely on it.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(fmt::format(
        "\"{}\" is not a port. Use a number from 1 to 65535, a range such as 1000-2000, or several separated by commas.",
        text::quoted_cut(text, text::kQuotedChars)));
  }
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Stopping here keeps long digit strings from wrapping around into a valid port: the value is
    // at most 65535 before each step, so it never exceeds 655359. Leading zeros are harmless, and
    // "0080" gives 80.
    if (value > 65535) break;
  }
  if (value == 0 || value > 65535) {
    return std::unexpected(
        fmt::format("{} is not a port: ports go from 1 to 65535.", text::quoted_cut(text, text::kQuotedChars)));
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<std::optional<std::string>, std::string> rule_ports(std::string_view typed) {
  const auto text = trim_space(typed);
  // "any" counts only as the whole text; in "80,any" it reaches parse_port as an item and is
  // refused.
  if (text.empty() || text::equal_ignoring_ascii_case(text, "any")) return std::optional<std::string>();
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    auto item = trim_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Catches "80,,443" as well as a leading or trailing comma, since the text after the last
    // comma is also taken as an item.
    if (item.empty()) return std::unexpected(std::string("One of the ports in the list is empty."));
    if (!out.empty()) out.push_back(',');
    // Only the first dash splits the item, so "1-2-3" leaves "2-3" as the last port and parse_port
    // refuses it. " 1000 - 2000 " is rebuilt as "1000-2000".
    if (auto dash = item.find('-'); dash != std::string_view::npos) {
      auto first = parse_port(trim_space(item.substr(0, dash)));
      if (!first) return std::unexpected(first.error());
      auto last = parse_port(trim_space(item.substr(dash + 1)));
      if (!last) return std::unexpected(last.error());
      // Equal ends are accepted, so "80-80" stays a range.
      if (*first > *last) return std::unexpected(fmt::format("{} ends before it starts.", item));
      out += fmt::format("{}-{}", *first, *last);
    } else {
      auto port = parse_port(item);
      if (!port) return std::unexpected(port.error());
      out += std::to_string(*port);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::optional<std::string>(std::move(out));
}

std::expected<std::optional<std::string>, std::string> rule_program_path(std::string_view typed) {
  auto path = backup::unquote(typed);
  // Compared after unquoting, so quotes around nothing or around "any" are judged by what they
  // hold.
  if (path.empty() || text::equal_ignoring_ascii_case(path, "any")) return std::optional<std::string>();
  if (has_control_char(path, U"\"<>|*?")) {
    return std::unexpected(std::string("A program's path cannot contain \" < > | * ? or a line break."));
  }
  if (!fad::is_full_program_path(path)) {
    return std::unexpected(fmt::format("Give the program's full path, such as {}.", platform::places().program_example));
  }
  return std::optional<std::string>(std::move(path));
}

std::expected<std::optional<std::string>, std::string> rule_addresses(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c != ' ' && c != '\t') out.push_back(c);
  }
  if (text::equal_ignoring_ascii_case(out, "any")) return std::optional<std::string>();
  // The packet filter's own reading decides, so what is accepted here is
  // what it can enforce; "*" and empty are every address.
  auto match = platform::firewall::address_match(out);
  if (!match) {
    return std::unexpected(fmt::format(
        "\"{}\" is not a remote address. Give IPv4 or IPv6 addresses, ranges such as 10.0.0.1-10.0.0.9 or networks "
        "such as 192.168.1.0/24, of one kind, separated by commas.",
        text::quoted_cut(trim_space(typed), text::kQuotedChars)));
  }
  // An empty family is a match that covers every address, so the rule carries no address
  // restriction.
  if (match->family.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

std::expected<NewRule, std::string> check_new_rule(std::string_view name, std::string_view direction,
                                                   std::string_view action, std::string_view protocol,
                                                   const std::optional<std::string>& local_port,
                                                   const std::optional<std::string>& program,
                                                   const std::optional<std::string>& remote_address) {
  NewRule rule;
  // Trimming comes first, so a name of blanks counts as empty and the length limit applies to the
  // text that is kept.
  rule.name = std::string(trim_space(name));
  if (rule.name.empty()) return std::unexpected(std::string("Give the rule a name."));
  if (fad::char_count(rule.name) > kLongestRuleName) {
    return std::unexpected(fmt::format("A rule's name can be up to {} characters.", kLongestRuleName));
  }
  if (has_control_char(rule.name, U"\"")) {
    return std::unexpected(std::string("A rule's name cannot contain a double quote or a line break."));
  }
  if (text::equal_ignoring_ascii_case(rule.name, "all")) {
    return std::unexpected(std::string("\"all\" means every rule to Windows, so a rule cannot be called that."));
  }
  // Case and outer blanks are ignored, and long forms are reduced to the words netsh takes: "
  // Inbound " becomes "in".
  const auto dir = lower_ascii(trim_space(direction));
  if (dir == "in" || dir == "inbound")
    rule.direction = "in";
  else if (dir == "out" || dir == "outbound")
    rule.direction = "out";
  else
    return std::unexpected(std::string("Direction must be 'in' or 'out'."));
  rule.action = lower_ascii(trim_space(action));
  if (rule.action != "allow" && rule.action != "block") {
    return std::unexpected(std::string("Action must be 'allow' or 'block'."));
  }
  const auto proto = lower_ascii(trim_space(protocol));
  if (proto == "tcp")
    rule.protocol = "TCP";
  else if (proto == "udp")
    rule.protocol = "UDP";
  else if (proto == "any")
    rule.protocol = "any";
  else
    return std::unexpected(std::string("Protocol must be TCP, UDP or Any."));
  // An absent field is treated like an empty one. The temporary string from value_or lives until
  // the call returns, and the result owns its own text.
  auto ports = rule_ports(local_port.value_or(""));
  if (!ports) return std::unexpected(ports.error());
  rule.ports = std::move(*ports);
  // Needs both the protocol and the parsed ports. Typing "any" as the port leaves no ports, so it
  // goes with protocol "any".
  if (rule.ports && rule.protocol == "any") {
    return std::unexpected(std::string("A port can only be set for TCP or UDP."));
  }
  auto path = rule_program_path(program.value_or(""));
  if (!path) return std::unexpected(path.error());
  rule.program = std::move(*path);
  auto addresses = rule_addresses(remote_address.value_or(""));
  if (!addresses) return std::unexpected(addresses.error());
  rule.remote_address = std::move(*addresses);
  return rule;
}

std::vector<std::string> add_rule_args(const NewRule& rule) {
  std::vector<std::string> args{"advfirewall",          "firewall",
                                "add",                  "rule",
                                "name=" + rule.name,    "dir=" + rule.direction,
                                "action=" + rule.action, "protocol=" + rule.protocol};
  // Each key and its value form one element, so a name with spaces stays whole. Ports "80,443" add
  // "localport=80,443".
  if (rule.ports) args.push_back("localport=" + *rule.ports);
  if (rule.program) args.push_back("program=" + *rule.program);
  if (rule.remote_address) args.push_back("remoteip=" + *rule.remote_address);
  return args;
}

std::expected<std::string, std::string> add_rule(std::string_view name, std::string_view direction,
                                                 std::string_view action, std::string_view protocol,
                                                 const std::optional<std::string>& local_port,
                                                 const std::optional<std::string>& program,
                                                 const std::optional<std::string>& remote_address,
                                                 const ChangeRoute& route) {
  auto rule = check_new_rule(name, direction, action, protocol, local_port, program, remote_address);
  if (!rule) return std::unexpected(rule.error());
  auto change = run_change(add_rule_args(*rule), route);
  // There are three ways to fail from here on: run_change reports an error, no tool result came
  // back, or netsh ended with a nonzero status. `ran` must be tested before its status is read.
  if (!change) return std::unexpected("Failed to add rule: " + change.error());
  const auto& ran = change->ran;
  if (!ran) {
    return std::unexpected(fmt::format("Failed to add rule: netsh did not start or did not finish within {} seconds.",
                                       kChangeToolLimit.count()));
  }
  if (ran->status != 0) return std::unexpected(change_refused("add rule", *ran, change->by_root));
  // Shows the trimmed name, which is the one passed to netsh.
  return fmt::format("Rule '{}' has been added.", rule->name);
}

}  // namespace app_lib::engine::firewall
