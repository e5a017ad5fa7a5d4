// What the packet filter enforces for inbound connections, read from the
// filter's JSON listing: fixture listings of this program's table, ufw's
// chains, firewalld's table, other tables and none; and this computer's own
// ruleset, checked against the text `nft list ruleset` prints.
#include "platform/firewall/live_ruleset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "engine/scanner/scoped_env.h"
#include "support/temp_folder.h"

namespace app_lib::platform::firewall {
namespace live_ruleset_test {

std::string fixture(std::string_view name) {
  return test_support::TempFolder::read(std::filesystem::path(CORVANTIS_SOURCE_DIR) / "tests" / "fixtures" /
                                        "firewall" / name);
}

// The items of two listings as one listing.
std::string both(std::string_view a, std::string_view b) {
  const auto items = [](std::string_view listing) {
    const auto open = listing.find('[');
    const auto close = listing.rfind(']');
    return std::string(listing.substr(open + 1, close - open - 1));
  };
  return "{\"nftables\": [" + items(a) + "," + items(b) + "]}";
}

TEST(LiveRuleset, WhoDropsUnaskedInboundConnections) {
  const std::string none =
      R"({"nftables": [{"metainfo": {"version": "1.0.6", "release_name": "x", "json_schema_version": 1}}]})";
  // A chain that accepts by policy but ends in a counted drop drops too.
  const std::string ends_in_drop = R"({"nftables": [
    {"table": {"family": "ip", "name": "mine", "handle": 1}},
    {"chain": {"family": "ip", "table": "mine", "name": "in", "handle": 1, "type": "filter", "hook": "input",
               "prio": 0, "policy": "accept"}},
    {"rule": {"family": "ip", "table": "mine", "chain": "in", "handle": 2, "expr": [{"counter": {"packets": 3,
              "bytes": 180}}, {"drop": null}]}}]})";
  // The SSH rule of this program's table as nft lists a set (with a range in
  // it), beside a rule for another port.
  std::string ssh_set = fixture("nft-ours.json");
  const std::string one_port = R"("right": 22}}, {"accept": null}]}})";
  ASSERT_NE(ssh_set.find(one_port), std::string::npos);
  ssh_set.replace(ssh_set.find(one_port), one_port.size(),
                  R"("right": {"set": [22, 2222, {"range": [3000, 3002]}]}}}, {"accept": null}]}},
    {"rule": {"family": "inet", "table": "corvantis_firewall", "chain": "inbound", "handle": 6, "comment": "fw 1a2b",
              "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}},
              "right": 8081}}, {"accept": null}]}})");
  const std::string other_ssh = R"({"nftables": [
    {"table": {"family": "inet", "name": "other", "handle": 1}},
    {"chain": {"family": "inet", "table": "other", "name": "inbound", "handle": 1, "type": "filter", "hook": "input",
               "prio": 0, "policy": "drop"}},
    {"rule": {"family": "inet", "table": "other", "chain": "inbound", "handle": 2, "comment": "SSH",
              "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}},
              "right": 22}}, {"accept": null}]}}]})";
  const struct {
    const char* what;
    std::string listing;
    LiveStatus status;
  } cases[] = {
      {"a fresh computer", none, {}},
      {"this program's table", fixture("nft-ours.json"), {true, true, {std::string(kOursName)}, {22}}},
      {"this program's table keeping a set of SSH ports",
       ssh_set,
       {true, true, {std::string(kOursName)}, {22, 2222, 3000, 3001, 3002}}},
      {"ufw active", fixture("nft-ufw.json"), {true, false, {"ufw"}}},
      {"firewalld", fixture("nft-firewalld.json"), {true, false, {"firewalld"}}},
      // Accepting by policy with a drop for one port, and a drop for IPv6
      // alone, leave unasked IPv4 connections in.
      {"other tables that drop little", fixture("nft-other.json"), {}},
      {"a table ending in a drop", ends_in_drop, {true, false, {"table ip mine"}}},
      {"ours beside ufw",
       both(fixture("nft-ufw.json"), fixture("nft-ours.json")),
       {true, true, {"ufw", std::string(kOursName)}, {22}}},
      // Another table's rule named "SSH" keeps nothing open in ours.
      {"an SSH rule of another table", other_ssh, {true, false, {"table inet other"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_live_ruleset(c.listing), c.status) << c.what;
  for (const char* bad : {"", "not json", R"({"tables": []})", R"([1, 2])"})
    EXPECT_FALSE(read_live_ruleset(bad)) << bad;
}

// The text listing's own answer: an input base chain of an ip or inet table
// whose policy is drop, or whose last rule drops or rejects everything.
bool text_listing_drops(const std::string& listing) {
  static const std::regex table_line(R"(^table (\S+) (\S+) \{$)");
  static const std::regex drops_all(R"(^(counter packets \d+ bytes \d+ )?(log( \S+)* )?(drop|reject.*)$)");
  std::istringstream lines(listing);
  std::string line, family, last_rule;
  bool input_chain = false, in_chain = false;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(" \t");
    const std::string t = start == std::string::npos ? "" : line.substr(start);
    std::smatch m;
    if (std::regex_match(t, m, table_line)) {
      family = m[1];
    } else if (t.starts_with("chain ") && t.ends_with("{")) {
      in_chain = true;
      input_chain = false;
      last_rule.clear();
    } else if (in_chain && t == "}") {
      if (input_chain && std::regex_match(last_rule, drops_all)) return true;
      in_chain = false;
    } else if (in_chain && t.starts_with("type filter hook input")) {
      input_chain = family == "ip" || family == "inet";
      if (input_chain && t.find("policy drop;") != std::string::npos) return true;
    } else if (in_chain && !t.empty()) {
      last_rule = t;
    }
  }
  return false;
}

TEST(LiveRuleset, ThisComputersRulesetAgreesWithNft) {
  if (::geteuid() != 0) GTEST_SKIP() << "listing the packet filter needs root";
  if (std::system("command -v nft >/dev/null") != 0) GTEST_SKIP() << "nft is not installed";
  engine::scanner::testing::ScopedEnv default_nft("CORVANTIS_NFT", std::nullopt);
  std::string listing;
  if (FILE* nft = ::popen("nft list ruleset 2>/dev/null", "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, nft)) > 0;) listing.append(buffer, n);
    ASSERT_EQ(::pclose(nft), 0);
  }
  auto live = live_status();
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->inbound_dropped, text_listing_drops(listing)) << listing;
  if (live->ours) {
    EXPECT_NE(listing.find("table inet corvantis_firewall {"), std::string::npos) << listing;
  }
}

}  // namespace live_ruleset_test
}  // namespace app_lib::platform::firewall
