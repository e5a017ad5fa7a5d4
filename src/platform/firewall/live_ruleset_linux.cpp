/*
 * Works out from a JSON listing who drops unasked inbound IPv4 connections and which SSH ports the
 * program's own table leaves open. One pass over the listing gathers the input chains, the tables
 * holding ufw's chains and the ports; a second pass over the gathered chains names the droppers,
 * since a ufw chain may be listed after the input chain of its table. A chain must be listed
 * before its rules, because a rule whose chain is not yet recorded cannot mark it as dropping. The
 * periodic check in put_in_step compares the result with the store and the listening servers.
 */
#include "platform/firewall/live_ruleset.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "base/json/reader.h"
#include "platform/firewall/firewall_table.h"
#include "platform/firewall/packet_filter.h"

namespace app_lib::platform::firewall {

namespace live_ruleset_detail {

using Key = std::tuple<std::string, std::string, std::string>;  // family, table, chain

// A missing member and one that is not text both give an empty text, so callers can compare at
// once without checking the type.
std::string text_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A rule that drops or rejects every packet that reaches it: nothing but
// counters and logging before its verdict.
bool drops_everything(const json::Value& expr) {
  if (!expr.is_array() || expr.empty()) return false;
  // Looks at all but the last expression. A counter followed by a drop passes; a match followed by
  // a drop does not, as it lets other packets go on.
  for (std::size_t i = 0; i + 1 < expr.size(); ++i) {
    const auto& item = expr[i];
    if (!item.is_object() || item.size() != 1) return false;
    const auto& key = item.begin().key();
    if (key != "counter" && key != "log") return false;
  }
  const auto& last = expr.back();
  if (!last.is_object() || last.size() != 1) return false;
  const auto& verdict = last.begin().key();
  return verdict == "drop" || verdict == "reject";
}

// Families whose input hook sees IPv4.
bool sees_ipv4(std::string_view family) {
  // The "inet" family covers IPv4 and IPv6 together, so its chains count; "ip6" chains see no
  // IPv4.
  return family == "ip" || family == "inet";
}

// The ports of a match's right side: one number, or a set of numbers and
// ranges ({"range": [low, high]}); nothing for anything else.
void add_ports(const json::Value& right, std::vector<std::uint16_t>& out) {
  const auto one = [&](const json::Value& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) {
      out.push_back(static_cast<std::uint16_t>(v.get<std::uint64_t>()));
    } else if (v.is_object() && v.size() == 1 && v.begin().key() == "range") {
      const auto& range = v.begin().value();
      if (!range.is_array() || range.size() != 2 || !range[0].is_number_unsigned() ||
          !range[1].is_number_unsigned())
        return;
      const auto low = range[0].get<std::uint64_t>();
      const auto high = range[1].get<std::uint64_t>();
      // The range is spelled out port by port: 2200 to 2202 adds three entries. The 65535 bound
      // keeps the cast from wrapping and the loop short however large the upper number is, and a
      // backwards range adds nothing.
      for (auto port = low; port <= high && port <= 65535; ++port)
        out.push_back(static_cast<std::uint16_t>(port));
    }
  };
  // A set holding 22 and the range 2200 to 2202 gives 22, 2200, 2201 and 2202; a lone 22 takes the
  // other branch.
  if (right.is_object() && right.size() == 1 && right.begin().key() == "set" &&
      right.begin().value().is_array()) {
    for (const auto& item : right.begin().value()) one(item);
  } else {
    one(right);
  }
}

// The TCP destination ports a rule's matches name.
void add_tcp_dports(const json::Value& expr, std::vector<std::uint16_t>& out) {
  if (!expr.is_array()) return;
  for (const auto& item : expr) {
    if (!item.is_object() || item.size() != 1 || item.begin().key() != "match") continue;
    const auto& match = item.begin().value();
    auto left = match.find("left");
    auto right = match.find("right");
    // A match on something other than a packet field, such as a meta key, has no payload member
    // and is passed over below.
    if (left == match.end() || right == match.end() || !left->is_object()) continue;
    auto payload = left->find("payload");
    if (payload == left->end() || !payload->is_object() || text_member(*payload, "protocol") != "tcp" ||
        text_member(*payload, "field") != "dport")
      continue;
    add_ports(*right, out);
  }
}

// Either flag is enough to make the chain a dropper. The policy comes from the chain's own entry,
// the other from the rules listed after it.
struct InputChain {
  bool policy_drop = false;
  bool ends_in_drop = false;
};

}  // namespace live_ruleset_detail

std::expected<LiveStatus, std::string> read_live_ruleset(std::string_view nft_json) {
  namespace lrd = live_ruleset_detail;
  auto parsed = json::parse(nft_json);
  const std::string not_a_listing = "the packet filter's listing could not be read";
  if (!parsed || !parsed->is_object()) return std::unexpected(not_a_listing);
  auto items = parsed->find("nftables");
  if (items == parsed->end() || !items->is_array()) return std::unexpected(not_a_listing);

  // The tables in order, with whether ufw's chains are in them.
  std::vector<std::pair<std::string, std::string>> tables;
  // Keyed by family and name together, since tables of different families may share a name.
  std::map<std::pair<std::string, std::string>, bool> holds_ufw;
  std::map<lrd::Key, lrd::InputChain> inputs;
  // The map sorts its keys, so the listing's order is kept here for the order of the droppers.
  std::vector<lrd::Key> input_order;
  std::vector<std::uint16_t> kept_open;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    if (auto table = item.find("table"); table != item.end() && table->is_object()) {
      tables.emplace_back(lrd::text_member(*table, "family"), lrd::text_member(*table, "name"));
    } else if (auto chain = item.find("chain"); chain != item.end() && chain->is_object()) {
      const auto family = lrd::text_member(*chain, "family");
      const auto table_name = lrd::text_member(*chain, "table");
      const auto name = lrd::text_member(*chain, "name");
      // Done before the hook test below: a chain that is only jumped to has no hook and would be
      // skipped, yet its name still marks the table.
      if (name.starts_with("ufw-") || name.starts_with("ufw6-")) holds_ufw[{family, table_name}] = true;
      if (!lrd::sees_ipv4(family) || lrd::text_member(*chain, "hook") != "input" ||
          lrd::text_member(*chain, "type") != "filter")
        continue;
      lrd::Key key{family, table_name, name};
      inputs[key].policy_drop = lrd::text_member(*chain, "policy") == "drop";
      input_order.push_back(std::move(key));
    } else if (auto rule = item.find("rule"); rule != item.end() && rule->is_object()) {
      lrd::Key key{lrd::text_member(*rule, "family"), lrd::text_member(*rule, "table"),
                   lrd::text_member(*rule, "chain")};
      // These names refer into the key, which therefore must stay unmoved while they are used.
      const auto& [rule_family, rule_table, rule_chain] = key;
      // kTable holds family and name in one text, so the two are joined the same way before
      // comparing.
      if (fmt::format("{} {}", rule_family, rule_table) == kTable && rule_chain == "inbound" &&
          lrd::text_member(*rule, "comment") == "SSH") {
        if (auto expr = rule->find("expr"); expr != rule->end()) lrd::add_tcp_dports(*expr, kept_open);
      }
      // Rules of chains that are not IPv4 input filters, including chains only jumped to, do not
      // affect the result.
      auto chain_it = inputs.find(key);
      if (chain_it == inputs.end()) continue;
      // Rules are listed in their chain's order: the last one listed decides.
      auto expr = rule->find("expr");
      chain_it->second.ends_in_drop = expr != rule->end() && lrd::drops_everything(*expr);
    }
  }

  LiveStatus status;
  for (const auto& key : input_order) {
    const auto& chain = inputs.at(key);
    if (!chain.policy_drop && !chain.ends_in_drop) continue;
    const auto& [family, table_name, name] = key;
    std::string who;
    if (fmt::format("{} {}", family, table_name) == kTable) {
      who = std::string(kOursName);
      // Set only when the program's own table really drops. If that table is present but lets
      // everything in, this stays false, and keep_in_step rebuilds it.
      status.ours = true;
    } else if (holds_ufw[{family, table_name}]) {
      who = "ufw";
    } else if (table_name == "firewalld") {
      who = "firewalld";
    } else {
      who = fmt::format("table {} {}", family, table_name);
    }
    status.inbound_dropped = true;
    // Several dropping chains can belong to one owner, such as ufw in two tables; the owner is
    // named once.
    if (std::find(status.droppers.begin(), status.droppers.end(), who) == status.droppers.end())
      status.droppers.push_back(std::move(who));
  }
  // Sorting comes first because unique removes only neighbouring repeats. remote_admin_ports
  // orders its list the same way, so put_in_step can compare the two directly: 2222, 22, 22
  // becomes 22, 2222.
  std::sort(kept_open.begin(), kept_open.end());
  kept_open.erase(std::unique(kept_open.begin(), kept_open.end()), kept_open.end());
  status.kept_open = std::move(kept_open);
  return status;
}

// A listing that fails or does not read is passed on as an error, so put_in_step stops there and
// does not take it for a firewall that is off.
std::expected<LiveStatus, std::string> live_status() {
  auto listing = packet_filter::list_ruleset_json();
  if (!listing) return std::unexpected(listing.error());
  return read_live_ruleset(*listing);
}

}  // namespace app_lib::platform::firewall
