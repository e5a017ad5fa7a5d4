#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "base/shared.h"
#include "platform/firewall/firewall_store.h"
#include "platform/firewall/firewall_table.h"
#include "platform/firewall/live_ruleset.h"
#include "platform/host_tools/host_files.h"
#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

namespace netsh_tool {

namespace fw = platform::firewall;

constexpr std::string_view kElevation = kNeedsElevation;
constexpr std::string_view kNoMatch = "\nNo rules match the specified criteria.\n";
constexpr std::string_view kBadSyntax = "The syntax supplied for this command is not valid. Check help for the correct syntax.\n";
constexpr std::string_view kOneProgram =
    "This computer's firewall cannot limit a rule to one program: leave Program empty.\n";
constexpr std::string_view kOk = "Ok.\n\n";
constexpr std::string_view kLocked = "The firewall's settings are locked by a policy: changes are refused.\n";

std::string lower(std::string_view text) {
  return text::ascii_lower(text);
}

// "key=value" words: keys in lower case, values as given; a word without "="
// is a key with no value.
std::map<std::string, std::string> options_of(std::span<const std::string> words) {
  std::map<std::string, std::string> found;
  for (const auto& word : words) {
    const auto eq = word.find('=');
    found[lower(word.substr(0, eq))] = eq == std::string::npos ? std::string() : word.substr(eq + 1);
  }
  return found;
}

std::string field(std::string_view label, std::string_view value) {
  return fmt::format("{:<38}{}\n", fmt::format("{}:", label), value);
}

std::string dashes() {
  return std::string(70, '-') + "\n";
}

std::optional<std::int32_t> protocol_number(std::string_view word) {
  const auto w = lower(word);
  if (w == "tcp") return 6;
  if (w == "udp") return 17;
  if (w == "any") return 256;
  if (w == "icmpv4") return 1;
  if (w == "icmpv6") return 58;
  return std::nullopt;
}

std::string profiles_words(std::int32_t bits) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fw::kProfileNames.size(); ++i)
    if (bits & fw::kProfileBits[i]) names.emplace_back(fw::kProfileNames[i]);
  if (names.empty() || names.size() == fw::kProfileNames.size()) return names.empty() ? "Any" : "Domain,Private,Public";
  return fmt::format("{}", fmt::join(names, ","));
}

std::optional<std::int32_t> profile_bits(std::string_view words) {
  std::int32_t bits = 0;
  std::size_t start = 0;
  for (;;) {
    const auto comma = words.find(',', start);
    const auto word = lower(words.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (word == "any")
      bits |= 7;
    else if (word == "domain")
      bits |= fw::kProfileBits[0];
    else if (word == "private")
      bits |= fw::kProfileBits[1];
    else if (word == "public")
      bits |= fw::kProfileBits[2];
    else
      return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return bits;
}

std::string ports_word(std::string_view ports) {
  return ports.empty() || ports == "*" ? "Any" : std::string(ports);
}

bool same_name(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

// The profiles' states as the packet filter enforces them (one for every
// network here).
int show_state(ToolIo& io) {
  auto live = fw::live_status();
  if (!live) {
    io.out += fmt::format("The packet filter could not be asked: {}\n", live.error());
    return 1;
  }
  for (std::size_t i = 0; i < fw::kProfileNames.size(); ++i) {
    io.out += fmt::format("\n{} Profile Settings: \n{}", fw::kProfileNames[i], dashes());
    io.out += fmt::format("{:<38}{}\n", "State", live->inbound_dropped ? "ON" : "OFF");
  }
  io.out += kOk;
  return 0;
}

int show_rules(std::span<const std::string> words, ToolIo& io) {
  const auto opts = options_of(words);
  auto store = fw::load_store();
  if (!store) {
    io.out += store.error() + "\n";
    return 1;
  }
  const auto name = opts.contains("name") ? opts.at("name") : std::string("all");
  std::optional<std::int32_t> direction;
  if (auto dir = opts.find("dir"); dir != opts.end()) {
    const auto d = lower(dir->second);
    if (d != "in" && d != "out") {
      io.out += kBadSyntax;
      return 1;
    }
    direction = d == "out" ? 2 : 1;
  }
  std::string listed;
  for (const auto& r : store->rules) {
    const std::int32_t dir = r.direction == 2 ? 2 : 1;
    if (direction && dir != *direction) continue;
    if (!same_name(name, "all") && !same_name(r.name, name)) continue;
    listed += "\n" + field("Rule Name", r.name) + dashes();
    listed += field("Enabled", r.enabled ? "Yes" : "No");
    listed += field("Direction", dir == 2 ? "Out" : "In");
    listed += field("Profiles", profiles_words(r.profiles));
    listed += field("Grouping", "");
    listed += field("LocalIP", ports_word(r.local_addresses)) + field("RemoteIP", ports_word(r.remote_addresses));
    listed += field("Protocol", fw::protocol_word(r.protocol));
    listed += field("LocalPort", ports_word(r.local_ports));
    listed += field("RemotePort", ports_word(r.remote_ports));
    listed += field("Edge traversal", "No");
    if (r.application && !r.application->empty()) listed += field("Program", *r.application);
    listed += field("InterfaceTypes", "Any") + field("Security", "NotRequired");
    listed += field("Rule source", "Local Setting");
    listed += field("Action", r.action == 0 ? "Block" : "Allow");
  }
  if (listed.empty()) {
    io.out += kNoMatch;
    return 1;
  }
  io.out += listed;
  io.out += kOk;
  return 0;
}

// A change of the store: it edits the store and says what it printed, or
// gives an exit code to end with before anything is changed.
using Edit = std::function<std::optional<int>(fw::Store&, ToolIo&)>;

// Makes a change as an administrator: under the store's lock, the new
// rules are loaded into the packet filter first and the store is written only
// when the filter took them, so the two never disagree; a failure at any step
// leaves both as they were.
int change(ToolIo& io, const Edit& edit) {
  if (::geteuid() != 0) {
    io.out += kElevation;
    return 1;
  }
  auto lock = fw::lock_store();
  if (!lock) {
    io.out += fmt::format("The firewall's state could not be locked: {}\n", lock.error());
    return 1;
  }
  auto before = fw::load_store();
  if (!before) {
    io.out += before.error() + "\n";
    return 1;
  }
  if (fw::store_locked(*before)) {
    io.out += kLocked;
    return 1;
  }
  fw::Store after = *before;
  ToolIo edit_io;
  if (auto stop = edit(after, edit_io)) {
    io.out += edit_io.out;
    return *stop;
  }
  if (auto applied = fw::apply(after); !applied) {
    io.out += fmt::format("The firewall's rules could not be put in place: {}\n", applied.error());
    return 1;
  }
  if (auto saved = fw::save_store(after); !saved) {
    (void)fw::apply(*before);
    io.out += fmt::format("The firewall's state could not be written: {}\n", saved.error());
    return 1;
  }
  if (auto kept = fw::keep_for_next_start(after); !kept)
    io.out += fmt::format("The firewall's rules are in place but not kept for the next start: {}\n", kept.error());
  io.out += edit_io.out;
  io.out += kOk;
  return 0;
}

int set_all_profiles(std::string_view word, ToolIo& io) {
  const auto w = lower(word);
  if (w != "on" && w != "off") {
    io.out += kBadSyntax;
    return 1;
  }
  return change(io, [on = w == "on"](fw::Store& store, ToolIo&) -> std::optional<int> {
    store.profiles.fill(on);
    return std::nullopt;
  });
}

// The new rule of `add rule`'s options, or the exit code after its refusal
// was printed.
std::expected<fw::StoredRule, int> new_rule(const std::map<std::string, std::string>& opts, ToolIo& io) {
  const auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = opts.find(key);
    if (it == opts.end()) return std::nullopt;
    return it->second;
  };
  const auto refuse = [&](std::string_view text) {
    io.out += text;
    return std::unexpected(1);
  };
  if (get("program") && !get("program")->empty()) return refuse(kOneProgram);
  // Every option a rule names is carried into the packet filter or refused:
  // none is dropped without a word.
  static constexpr std::string_view kCarried[] = {"name",       "dir",        "action",   "protocol",
                                                  "localport",  "remoteport", "localip",  "remoteip",
                                                  "enable",     "profile",    "program"};
  for (const auto& [key, value] : opts) {
    if (std::find(std::begin(kCarried), std::end(kCarried), key) != std::end(kCarried)) continue;
    return refuse(fmt::format("This computer's firewall cannot carry out {}= in a rule, so the rule was not added.\n",
                              key));
  }
  fw::StoredRule rule;
  const auto name = get("name");
  const auto dir = get("dir");
  const auto action = get("action");
  if (!name || name->empty() || same_name(*name, "all") || !dir || !action) return refuse(kBadSyntax);
  rule.name = *name;
  if (same_name(*dir, "in"))
    rule.direction = 1;
  else if (same_name(*dir, "out"))
    rule.direction = 2;
  else
    return refuse(kBadSyntax);
  if (same_name(*action, "allow"))
    rule.action = 1;
  else if (same_name(*action, "block"))
    rule.action = 0;
  else
    return refuse(kBadSyntax);
  if (auto protocol = get("protocol")) {
    auto number = protocol_number(*protocol);
    if (!number) return refuse(kBadSyntax);
    rule.protocol = *number;
  }
  for (auto [key, slot] : {std::pair{"localport", &rule.local_ports}, std::pair{"remoteport", &rule.remote_ports}}) {
    auto ports = get(key);
    if (!ports || same_name(*ports, "any")) continue;
    if (rule.protocol != 6 && rule.protocol != 17) {
      return refuse("The port can only be specified for the TCP or UDP protocol.\n");
    }
    if (!fw::port_match(*ports) || ports->empty()) return refuse(kBadSyntax);
    *slot = *ports;
  }
  for (auto [key, slot] :
       {std::pair{"localip", &rule.local_addresses}, std::pair{"remoteip", &rule.remote_addresses}}) {
    auto addresses = get(key);
    if (!addresses || same_name(*addresses, "any")) continue;
    if (!fw::address_match(*addresses) || addresses->empty())
      return refuse(fmt::format(
          "{} is not an address this computer's firewall can match: give IPv4 or IPv6 addresses, ranges "
          "(a-b) or networks (a/n) of one kind, separated by commas.\n",
          *addresses));
    *slot = *addresses;
  }
  if (!fw::rule_line(rule))
    return refuse("The local and remote addresses of a rule must both be IPv4 or both IPv6.\n");
  if (auto enable = get("enable")) {
    if (!same_name(*enable, "yes") && !same_name(*enable, "no")) return refuse(kBadSyntax);
    rule.enabled = same_name(*enable, "yes");
  }
  if (auto profile = get("profile")) {
    auto bits = profile_bits(*profile);
    if (!bits) return refuse(kBadSyntax);
    rule.profiles = *bits;
  }
  return rule;
}

int add_rule(std::span<const std::string> words, ToolIo& io) {
  auto rule = new_rule(options_of(words), io);
  if (!rule) return rule.error();
  return change(io, [&](fw::Store& store, ToolIo&) -> std::optional<int> {
    store.rules.push_back(*rule);
    return std::nullopt;
  });
}

int delete_rule(std::span<const std::string> words, ToolIo& io) {
  const auto opts = options_of(words);
  const auto name = opts.find("name");
  if (name == opts.end() || name->second.empty()) {
    io.out += kBadSyntax;
    return 1;
  }
  return change(io, [&](fw::Store& store, ToolIo& said) -> std::optional<int> {
    const auto before = store.rules.size();
    std::erase_if(store.rules, [&](const fw::StoredRule& r) {
      return same_name(name->second, "all") || same_name(r.name, name->second);
    });
    const auto gone = before - store.rules.size();
    if (gone == 0) {
      said.out += kNoMatch;
      return 0;
    }
    said.out += fmt::format("\nDeleted {} rule(s).\n", gone);
    return std::nullopt;
  });
}

int set_rule(std::span<const std::string> words, ToolIo& io) {
  std::size_t split = 0;
  while (split < words.size() && lower(words[split]) != "new") ++split;
  if (split == words.size()) {
    io.out += kBadSyntax;
    return 1;
  }
  const auto which = options_of(words.subspan(0, split));
  const auto next = options_of(words.subspan(split + 1));
  const auto name = which.find("name");
  const auto enable = next.find("enable");
  if (name == which.end() || enable == next.end() ||
      (!same_name(enable->second, "yes") && !same_name(enable->second, "no"))) {
    io.out += kBadSyntax;
    return 1;
  }
  const bool on = same_name(enable->second, "yes");
  return change(io, [&](fw::Store& store, ToolIo& said) -> std::optional<int> {
    std::size_t found = 0;
    for (auto& r : store.rules) {
      if (!same_name(name->second, "all") && !same_name(r.name, name->second)) continue;
      r.enabled = on;
      ++found;
    }
    if (found == 0) {
      said.out += kNoMatch;
      return 0;
    }
    said.out += fmt::format("\nUpdated {} rule(s).\n", found);
    return std::nullopt;
  });
}

}  // namespace netsh_tool

int netsh(std::span<const std::string> args, ToolIo& io) {
  namespace nt = netsh_tool;
  std::vector<std::string> lowered;
  for (const auto& a : args) lowered.push_back(nt::lower(a));
  const auto starts = [&](std::initializer_list<std::string_view> words) {
    if (lowered.size() < words.size()) return false;
    std::size_t i = 0;
    for (auto w : words)
      if (lowered[i++] != w) return false;
    return true;
  };
  if (starts({"advfirewall", "show", "allprofiles", "state"}) && lowered.size() == 4) return nt::show_state(io);
  if (starts({"advfirewall", "set", "allprofiles", "state"}) && lowered.size() == 5)
    return nt::set_all_profiles(args[4], io);
  if (starts({"advfirewall", "firewall"}) && lowered.size() >= 4 && lowered[3] == "rule") {
    const auto rest = args.subspan(4);
    if (lowered[2] == "show") return nt::show_rules(rest, io);
    if (lowered[2] == "add") return nt::add_rule(rest, io);
    if (lowered[2] == "delete") return nt::delete_rule(rest, io);
    if (lowered[2] == "set") return nt::set_rule(rest, io);
  }
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  io.out += fmt::format("The following command was not found: {}.\n", joined);
  return 1;
}

}  // namespace app_lib::platform::host_tools
