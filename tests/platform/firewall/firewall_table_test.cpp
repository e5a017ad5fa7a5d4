// The firewall's stored rules as the packet filter's table: the text of each
// rule, the whole ruleset, and (as root) the packet filter's own check of it in
// a network namespace of the test's own.
#include "platform/firewall/firewall_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/digest.h"
#include "platform/firewall/listeners_fixture.h"
#include "support/temp_folder.h"

namespace app_lib::platform::firewall {
namespace firewall_table_test {

std::string tag_of(std::string_view name) {
  return "comment \"fw " + digest::sha256_hex(name).substr(0, 12) + "\"";
}

StoredRule rule(std::string name, std::int32_t direction, std::int32_t action, std::int32_t protocol,
                std::string local = "*", std::string remote = "*") {
  StoredRule r;
  r.name = std::move(name);
  r.direction = direction;
  r.action = action;
  r.protocol = protocol;
  r.local_ports = std::move(local);
  r.remote_ports = std::move(remote);
  return r;
}

TEST(FirewallTable, PortListsBecomeSetsOrNothing) {
  const struct {
    const char* ports;
    std::optional<std::string> match;
  } cases[] = {
      {"*", ""},
      {"", ""},
      {"Any", ""},
      {"8081", "8081"},
      {" 8080 , 9000-9001", "{ 8080, 9000-9001 }"},
      {"443,443-443", "{ 443, 443 }"},
      {"0,65535", "{ 0, 65535 }"},
      {"65536", std::nullopt},
      {"9001-9000", std::nullopt},
      {"RPC", std::nullopt},
      {"80,", std::nullopt},
      {"-80", std::nullopt},
      {"+80", std::nullopt},
      {"80 81", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(port_match(c.ports), c.match) << c.ports;
}

TEST(FirewallTable, EachRuleMatchesItsProtocolAndPortsOnItsSide) {
  StoredRule program = rule("App", 1, 1, 6, "80");
  program.application = "/usr/bin/app";
  const struct {
    StoredRule rule;
    std::optional<std::string> line;
  } cases[] = {
      {rule("Web", 1, 1, 6, "8081"), "meta l4proto tcp th dport 8081 accept " + tag_of("Web")},
      {rule("Web", 2, 1, 6, "8081"), "meta l4proto tcp th sport 8081 accept " + tag_of("Web")},
      {rule("DNS", 2, 0, 17, "*", "53"), "meta l4proto udp th dport 53 drop " + tag_of("DNS")},
      {rule("Back", 1, 0, 17, "5000-5002", "53"),
       "meta l4proto udp th dport 5000-5002 th sport 53 drop " + tag_of("Back")},
      {rule("Both", 1, 0, 256, "8080,9000"), "meta l4proto { tcp, udp } th dport { 8080, 9000 } drop " +
                                                 tag_of("Both")},
      {rule("All", 1, 0, 256), "drop " + tag_of("All")},
      {rule("Ping", 1, 0, 1), "meta l4proto icmp drop " + tag_of("Ping")},
      {rule("Ping6", 1, 0, 58), "meta l4proto ipv6-icmp drop " + tag_of("Ping6")},
      {rule("GRE", 2, 0, 47), "meta l4proto 47 drop " + tag_of("GRE")},
      // A name of any text is never written into the ruleset itself.
      {rule("Say \"hi\"; drop", 1, 0, 6, "22"), "meta l4proto tcp th dport 22 drop " + tag_of("Say \"hi\"; drop")},
      {rule("Ports on ICMP", 1, 0, 1, "80"), std::nullopt},
      {rule("Bad port", 1, 0, 6, "RPC"), std::nullopt},
      {rule("Bad protocol", 1, 0, 300), std::nullopt},
      {program, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_line(c.rule), c.line) << c.rule.name;
}

StoredRule with_addresses(StoredRule r, std::string local, std::string remote) {
  r.local_addresses = std::move(local);
  r.remote_addresses = std::move(remote);
  return r;
}

// A rule's addresses are matched on their side of the packet: the remote
// address is the source of what comes in and the destination of what goes
// out. What does not read is never a rule for every address.
TEST(FirewallTable, ARulesAddressesAreMatchedOnTheirSide) {
  const struct {
    std::string addresses;
    std::optional<AddressMatch> match;
  } reads[] = {
      {"*", AddressMatch{}},
      {"Any", AddressMatch{}},
      {"192.0.2.7", AddressMatch{"ip", "192.0.2.7"}},
      {" 10.0.0.0/8 , 192.0.2.1-192.0.2.9", AddressMatch{"ip", "{ 10.0.0.0/8, 192.0.2.1-192.0.2.9 }"}},
      {"2001:db8::/32", AddressMatch{"ip6", "2001:db8::/32"}},
      {"192.0.2.9-192.0.2.1", std::nullopt},
      {"10.0.0.0/33", std::nullopt},
      {"192.0.2.7,2001:db8::1", std::nullopt},
      {"LocalSubnet", std::nullopt},
      {"192.0.2.7; drop", std::nullopt},
      // What follows a NUL is not read by the C library's reader, and a line
      // break would begin another command of the ruleset.
      {std::string("::\0\naccept", 10), std::nullopt},
      {std::string("192.0.2.7\0x", 11), std::nullopt},
      {"", AddressMatch{}},
  };
  for (const auto& c : reads) EXPECT_EQ(address_match(c.addresses), c.match) << c.addresses;

  const struct {
    StoredRule rule;
    std::optional<std::string> line;
  } cases[] = {
      {with_addresses(rule("One", 1, 1, 6, "22"), "*", "192.0.2.7"),
       "ip saddr 192.0.2.7 meta l4proto tcp th dport 22 accept " + tag_of("One")},
      {with_addresses(rule("Out", 2, 0, 256), "*", "2001:db8::/32"), "ip6 daddr 2001:db8::/32 drop " + tag_of("Out")},
      {with_addresses(rule("Both", 1, 0, 17, "53"), "10.0.0.1", "10.0.0.0/8,192.0.2.1"),
       "ip daddr 10.0.0.1 ip saddr { 10.0.0.0/8, 192.0.2.1 } meta l4proto udp th dport 53 drop " + tag_of("Both")},
      {with_addresses(rule("Mixed", 1, 0, 6), "10.0.0.1", "2001:db8::1"), std::nullopt},
      {with_addresses(rule("Unread", 1, 1, 6), "*", "dns"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_line(c.rule), c.line) << c.rule.name;
}

Store sample_store() {
  Store store;
  StoredRule off = rule("Off", 1, 0, 6, "25");
  off.enabled = false;
  StoredRule domain_only = rule("Domain only", 1, 0, 6, "26");
  domain_only.profiles = 1;
  store.rules = {rule("Web", 1, 1, 6, "8081"), rule("Telnet", 1, 0, 6, "23"), off, domain_only,
                 rule("Out DNS", 2, 0, 17, "*", "53")};
  store.profiles = {false, true, true};
  return store;
}

// On, the inbound chain drops what nothing allows: replies, loopback and the
// network's essentials pass, then the person's blocks, the SSH ports and the
// person's allows, in that order; outbound accepts what no block names. Rules
// that are off, or whose profiles are all off, are left out; with every
// profile off the table goes.
TEST(FirewallTable, TheRulesetDropsWhatNothingAllows) {
  const std::string head = "table inet corvantis_firewall\ndelete table inet corvantis_firewall\n";
  const std::vector<std::uint16_t> ssh{22, 2222};
  const std::string ruleset = firewall_ruleset(sample_store(), ssh);
  EXPECT_EQ(ruleset,
            head + "table inet corvantis_firewall {\n"
                   "  chain inbound {\n"
                   "    type filter hook input priority filter + 10; policy drop;\n"
                   "    ct state established,related accept\n"
                   "    iif \"lo\" accept\n"
                   "    ct state invalid drop\n"
                   "    meta l4proto tcp th dport 23 drop " +
                tag_of("Telnet") +
                "\n"
                "    icmpv6 type { destination-unreachable, packet-too-big, time-exceeded, parameter-problem, "
                "nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, mld-listener-query } accept\n"
                "    icmp type { destination-unreachable, time-exceeded, parameter-problem } accept\n"
                "    udp sport 67 udp dport 68 accept comment \"DHCP\"\n"
                "    ip6 saddr fe80::/10 udp sport 547 udp dport 546 accept comment \"DHCPv6\"\n"
                "    tcp dport { 22, 2222 } accept comment \"SSH\"\n"
                "    meta l4proto tcp th dport 8081 accept " +
                tag_of("Web") +
                "\n"
                "  }\n"
                "  chain outbound {\n"
                "    type filter hook output priority filter + 10; policy accept;\n"
                "    meta l4proto udp th dport 53 drop " +
                tag_of("Out DNS") +
                "\n"
                "  }\n"
                "}\n");
  // No SSH server listening: no SSH line.
  EXPECT_EQ(firewall_ruleset(sample_store(), {}).find("SSH"), std::string::npos);
  Store off = sample_store();
  off.profiles = {false, false, false};
  EXPECT_EQ(firewall_ruleset(off, ssh), head);
  // A store never written is off.
  EXPECT_EQ(firewall_ruleset(Store{}, ssh), head);
}

// The SSH ports kept open are those an SSH server listens on, read from a
// process table of the test's own: sshd's listeners on any address or one
// address, IPv4 or IPv6, and port 22 whoever holds it; no other program's.
TEST(FirewallTable, SshPortsAreWhereAnSshServerListens) {
  using test_support::FixtureListener;
  test_support::TempFolder temp;
  const auto proc = temp.path() / "proc";
  test_support::write_listeners(proc, {
                                          {700, "sshd", 22},
                                          {700, "sshd", 22, true},
                                          {1, "systemd", 22},
                                          {812, "sshd", 2222, true},
                                          // Bound to 192.168.1.5 alone.
                                          {813, "sshd", 2200, false, "0501A8C0"},
                                          {900, "python3", 8080},
                                          {901, "sshd-helper", 2022},
                                          {0, "", 2023},
                                      });
  EXPECT_EQ(remote_admin_ports(proc), (std::vector<std::uint16_t>{22, 2200, 2222}));
  // Socket-activated: port 22 held by the service manager alone.
  test_support::write_listeners(proc, {{1, "systemd", 22}, {900, "python3", 2222}});
  EXPECT_EQ(remote_admin_ports(proc), (std::vector<std::uint16_t>{22}));
  test_support::write_listeners(proc, {{900, "python3", 8080}});
  EXPECT_TRUE(remote_admin_ports(proc).empty());
  EXPECT_TRUE(remote_admin_ports(temp.path() / "no-proc").empty());
}

TEST(FirewallTable, ThePacketFilterTakesTheRuleset) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
  if (std::system("command -v nft >/dev/null && command -v unshare >/dev/null") != 0)
    GTEST_SKIP() << "the check needs nft and unshare (scripts/deps installs them)";
  test_support::TempFolder temp;
  Store store = sample_store();
  store.rules.push_back(rule("Both", 1, 0, 256, "8080,9000-9001", "1-1024"));
  store.rules.push_back(rule("Ping6", 2, 1, 58));
  store.rules.push_back(rule("GRE", 2, 0, 47));
  store.rules.push_back(with_addresses(rule("From one", 1, 1, 6, "22"), "*", "192.0.2.7,198.51.100.0/24"));
  store.rules.push_back(with_addresses(rule("To a range", 2, 0, 256), "fe80::1", "2001:db8::1-2001:db8::ff"));
  Store off = store;
  off.profiles = {false, false, false};
  const std::vector<std::uint16_t> ssh{22};
  for (const auto& s : {store, off, Store{}}) {
    const auto file = temp.write("ruleset.nft", firewall_ruleset(s, ssh));
    EXPECT_EQ(std::system(("unshare -n nft -c -f '" + file.string() + "' >/dev/null").c_str()), 0)
        << firewall_ruleset(s, ssh);
  }
}

}  // namespace firewall_table_test
}  // namespace app_lib::platform::firewall
