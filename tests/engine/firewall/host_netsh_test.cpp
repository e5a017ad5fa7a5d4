// The firewall page's calls through the program's own netsh and powershell
// (the tools folder beside the built program), read back by the same parsers
// the page uses, with the rules landing in the packet filter of a network
// namespace of the test's own. Needs root, `ip` and `nft`; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "engine/firewall/add_rule.h"
#include "engine/firewall/profiles.h"
#include "engine/firewall/rules.h"
#include "engine/firewall/tools.h"
#include "platform/firewall/firewall_service.h"
#include "platform/firewall/firewall_table.h"
#include "platform/firewall/listeners_fixture.h"
#include "platform/firewall/packet_filter.h"
#include "platform/system/paths.h"
#include "support/as_user.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"

namespace app_lib::engine::firewall {
namespace host_netsh_test {

bool run_shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

class HostNetsh : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
    if (!run_shell("command -v ip >/dev/null && test -x /usr/sbin/nft"))
      GTEST_SKIP() << "the firewall run needs ip and /usr/sbin/nft (scripts/deps installs them)";
    // The process id alone is not enough: runs in process namespaces of their
    // own all have the same one.
    ns_ = "cvfw" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}() % 1000000);
    ASSERT_TRUE(run_shell("ip netns add " + ns_));
    made_ = true;
    nft_ = temp_.write("nft-in-ns", "#!/bin/sh\nexec ip netns exec " + ns_ + " /usr/sbin/nft \"$@\"\n");
    std::filesystem::permissions(nft_, std::filesystem::perms::owner_all);
    root_.emplace(temp_.path());
    auto folders = platform::folders();
    folders.tools = std::filesystem::path(CORVANTIS_PROGRAM).parent_path() / "tools";
    platform::set_folders(folders);
    // The tools are other processes: they find the store and nft from the
    // environment.
    set_env("CORVANTIS_PLATFORM_ROOT", folders.root.string());
    set_env("CORVANTIS_NFT", nft_.string());
  }

  void TearDown() override {
    if (!made_) return;
    for (const auto& [name, value] : saved_env_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    run_shell("ip netns delete " + ns_);
  }

  void set_env(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The firewall's table in the namespace as nft lists it; empty when absent.
  std::string table() const {
    const auto out = temp_ / "listed";
    if (!run_shell(nft_.string() + " list table inet corvantis_firewall > '" + out.string() + "' 2>/dev/null"))
      return {};
    return test_support::TempFolder::read(out);
  }

  void seed(std::string_view json) const { temp_.write("data/platform/firewall/firewall.json", json); }
  std::string stored() const { return test_support::TempFolder::read(platform::firewall::store_path()); }

  test_support::TempFolder temp_;
  std::string ns_;
  std::filesystem::path nft_;
  std::optional<test_support::InTempRoot> root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  bool made_ = false;
};

// Switching off and on: the state reads back through the interface, the
// profile script and netsh's listing alike, and the table (and the file it is
// kept in for the next start) is there only while a profile is on.
TEST_F(HostNetsh, SwitchingAllProfilesReachesThePacketFilter) {
  const auto boot = platform::packet_filter::boot_file(platform::firewall::kBootName);
  // A fresh namespace has no table: the firewall reads off everywhere.
  EXPECT_EQ(profile_status(), (FirewallStatus{false, false, false}));
  ASSERT_EQ(set_all_profiles(false), "The firewall has been turned off for every network.");
  EXPECT_EQ(table(), "");
  EXPECT_FALSE(std::filesystem::exists(boot));
  EXPECT_EQ(profile_status(), (FirewallStatus{false, false, false}));
  auto shell = run_tool("powershell", {"-NoProfile", "-NonInteractive", "-Command", std::string(kProfileScript)},
                        kStatusToolLimit);
  ASSERT_TRUE(shell);
  EXPECT_EQ(read_powershell_profiles(shell->out), (FirewallStatus{false, false, false})) << shell->out;
  auto netsh = run_tool("netsh", {"advfirewall", "show", "allprofiles", "state"}, kStatusToolLimit);
  ASSERT_TRUE(netsh);
  EXPECT_EQ(netsh->status, 0);
  EXPECT_EQ(read_netsh_profiles(netsh->out), (FirewallStatus{false, false, false})) << netsh->out;

  auto on = set_all_profiles(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->starts_with("The firewall has been turned on for every network.")) << *on;
  EXPECT_NE(table().find("policy drop"), std::string::npos) << table();
  EXPECT_EQ(profile_status(), (FirewallStatus{true, true, true}));
  netsh = run_tool("netsh", {"advfirewall", "show", "allprofiles", "state"}, kStatusToolLimit);
  ASSERT_TRUE(netsh);
  EXPECT_EQ(read_netsh_profiles(netsh->out), (FirewallStatus{true, true, true})) << netsh->out;
  ASSERT_TRUE(std::filesystem::exists(boot));
  EXPECT_TRUE(run_shell("ip netns exec " + ns_ + " /usr/sbin/nft -c -f '" + boot.string() + "'"));
}

// The service's start makes the packet filter hold what the store says: a
// flushed filter gets the table back, a stray table goes when the store is
// off, and a filter that refuses is told, not taken for done.
TEST_F(HostNetsh, TheStartPutsTheStoreInPlace) {
  ASSERT_TRUE(platform::firewall::apply_stored());
  EXPECT_EQ(table(), "");
  ASSERT_TRUE(set_all_profiles(true));
  ASSERT_EQ(add_rule("Kept web", "in", "allow", "tcp", "8082", std::nullopt), "Rule 'Kept web' has been added.");
  const auto listed = table();
  ASSERT_NE(listed.find("tcp dport 8082 accept"), std::string::npos) << listed;
  ASSERT_TRUE(run_shell(nft_.string() + " flush ruleset"));
  ASSERT_EQ(profile_status(), (FirewallStatus{false, false, false}));
  ASSERT_TRUE(platform::firewall::apply_stored());
  EXPECT_EQ(table(), listed);
  EXPECT_EQ(profile_status(), (FirewallStatus{true, true, true}));
  // Applying again replaces the table rather than adding to it.
  ASSERT_TRUE(platform::firewall::apply_stored());
  EXPECT_EQ(table(), listed);

  const auto refusing = temp_.write("nft-refuses", "#!/bin/sh\necho 'Error: Operation not permitted'\nexit 1\n");
  std::filesystem::permissions(refusing, std::filesystem::perms::owner_all);
  ::setenv("CORVANTIS_NFT", refusing.c_str(), 1);
  auto refused = platform::firewall::apply_stored();
  ::setenv("CORVANTIS_NFT", nft_.c_str(), 1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Operation not permitted"), std::string::npos) << refused.error();

  // The store switched off while a table stayed behind: the start removes it.
  const auto boot = platform::packet_filter::boot_file(platform::firewall::kBootName);
  ASSERT_TRUE(run_shell(nft_.string() + " -f '" + boot.string() + "'"));
  seed(R"({"profiles": {"Domain": false, "Private": false, "Public": false}})");
  ASSERT_NE(table(), "");
  ASSERT_TRUE(platform::firewall::apply_stored());
  EXPECT_EQ(table(), "");
  EXPECT_FALSE(std::filesystem::exists(boot));
}

// A rule added, listed through netsh's output, switched off and on and
// deleted: each step in the table as it is in the store.
TEST_F(HostNetsh, ARulesLifeIsThePacketFiltersToo) {
  // The interface does not answer, so the page lists through netsh.
  seed(R"({"interface": false, "profiles": {"Domain": true, "Private": true, "Public": true}})");
  const std::string name = "Corvantis host test";
  ASSERT_EQ(add_rule(name, "in", "allow", "tcp", "8081", std::nullopt), "Rule 'Corvantis host test' has been added.");
  EXPECT_NE(table().find("tcp dport 8081 accept"), std::string::npos) << table();
  auto listed = list_rules(std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], (FirewallRule{name, name, true, "In", "Allow", "TCP", "8081", "Any", "",
                                        "Domain,Private,Public", "Any", "Any"}));
  ASSERT_TRUE(list_rules(std::string("out")));
  EXPECT_TRUE(list_rules(std::string("out"))->empty());

  EXPECT_EQ(set_rule_enabled(name, false), "Rule 'Corvantis host test' has been disabled.");
  EXPECT_EQ(table().find("8081"), std::string::npos) << table();
  EXPECT_FALSE(list_rules(std::nullopt)->at(0).enabled);
  EXPECT_EQ(set_rule_enabled(name, true), "Rule 'Corvantis host test' has been enabled.");
  EXPECT_NE(table().find("tcp dport 8081 accept"), std::string::npos) << table();

  EXPECT_EQ(delete_rule(name), "Rule 'Corvantis host test' has been deleted.");
  EXPECT_EQ(table().find("8081"), std::string::npos) << table();
  EXPECT_TRUE(list_rules(std::nullopt)->empty());
  EXPECT_EQ(delete_rule(name), std::unexpected(std::string("No rule found with name 'Corvantis host test'.")));
  EXPECT_EQ(set_rule_enabled(name, true),
            std::unexpected(std::string("No rule found with name 'Corvantis host test'.")));
  EXPECT_NE(stored().find("\"interface\": false"), std::string::npos) << stored();
}

// A rule for one remote address is that rule in the packet filter, and
// netsh lists the address; an option or address it cannot carry out is
// refused with a sentence and adds nothing.
TEST_F(HostNetsh, ARulesRemoteAddressReachesThePacketFilter) {
  ASSERT_TRUE(set_all_profiles(true));
  const auto netsh = [](std::vector<std::string> words) {
    std::vector<std::string> args{"advfirewall", "firewall"};
    args.insert(args.end(), words.begin(), words.end());
    return run_tool("netsh", args, kChangeToolLimit);
  };
  auto added = netsh({"add", "rule", "name=Admin", "dir=in", "action=allow", "protocol=tcp", "localport=8022",
                      "remoteip=192.0.2.7"});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 0) << added->out;
  EXPECT_NE(table().find("ip saddr 192.0.2.7 tcp dport 8022 accept"), std::string::npos) << table();
  auto shown = netsh({"show", "rule", "name=Admin"});
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->out.find("RemoteIP:                             192.0.2.7\n"), std::string::npos) << shown->out;
  // The engine's own adding carries a network there too, and the listing
  // shows both rules' addresses.
  ASSERT_EQ(add_rule("Office", "in", "allow", "udp", "5353", std::nullopt, std::string("198.51.100.0/24")),
            "Rule 'Office' has been added.");
  EXPECT_NE(table().find("ip saddr 198.51.100.0/24 udp dport 5353 accept"), std::string::npos) << table();
  auto listed = list_rules(std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, std::string> remote_of;
  for (const auto& rule : *listed) remote_of[rule.name] = rule.remote_address;
  EXPECT_EQ(remote_of["Admin"], "192.0.2.7");
  EXPECT_EQ(remote_of["Office"], "198.51.100.0/24");

  const auto before = stored();
  const struct {
    std::string option;
    std::string said;
  } refused[] = {
      {"remoteip=LocalSubnet",
       "LocalSubnet is not an address this computer's firewall can match: give IPv4 or IPv6 addresses, ranges "
       "(a-b) or networks (a/n) of one kind, separated by commas.\n"},
      {"remoteip=192.0.2.7,2001:db8::1",
       "192.0.2.7,2001:db8::1 is not an address this computer's firewall can match: give IPv4 or IPv6 "
       "addresses, ranges (a-b) or networks (a/n) of one kind, separated by commas.\n"},
      {"interfacetype=wireless",
       "This computer's firewall cannot carry out interfacetype= in a rule, so the rule was not added.\n"},
  };
  for (const auto& c : refused) {
    auto ran = netsh({"add", "rule", "name=Other", "dir=in", "action=allow", "protocol=tcp", c.option});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status, 1) << c.option;
    EXPECT_EQ(ran->out, c.said) << c.option;
  }
  auto mixed = netsh({"add", "rule", "name=Other", "dir=in", "action=allow", "localip=10.0.0.1",
                      "remoteip=2001:db8::1"});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->out, "The local and remote addresses of a rule must both be IPv4 or both IPv6.\n");
  EXPECT_EQ(stored(), before);
}

// What netsh refuses changes nothing, and the page says why.
TEST_F(HostNetsh, RefusalsChangeNothing) {
  EXPECT_EQ(add_rule("App", "in", "allow", "tcp", "80", std::string("C:\\Apps\\app.exe")),
            std::unexpected(std::string("Failed to add rule: This computer's firewall "
                                        "cannot limit a rule to one program: leave Program empty.")));
  EXPECT_FALSE(std::filesystem::exists(platform::firewall::store_path()));
  ASSERT_TRUE(set_all_profiles(true));
  ASSERT_EQ(add_rule("Kept", "in", "block", "udp", "5353", std::nullopt), "Rule 'Kept' has been added.");
  const auto before = stored();
  const auto listed = table();

  // A person's process is not an administrator.
  EXPECT_TRUE(test_support::passes_as(test_support::kPersonUid, [] {
    return set_all_profiles(false) ==
               std::unexpected(std::string("Failed to toggle firewall: changing the firewall needs root rights.")) &&
           delete_rule("Kept") ==
               std::unexpected(std::string("Failed to delete rule: changing the firewall needs root rights."));
  }));
  // The packet filter refusing the table leaves the store as it was.
  const auto refusing = temp_.write("nft-refuses", "#!/bin/sh\necho 'Error: Operation not permitted'\nexit 1\n");
  std::filesystem::permissions(refusing, std::filesystem::perms::owner_all);
  ::setenv("CORVANTIS_NFT", refusing.c_str(), 1);
  // As root, the answer says what went wrong rather than asking for rights.
  EXPECT_EQ(set_all_profiles(false),
            std::unexpected(std::string("Failed to toggle firewall: The firewall's rules could not be put in place: the "
                                        "packet filter refused it (exit code 1): Error: Operation not permitted")));
  auto added = add_rule("New", "out", "block", "tcp", std::nullopt, std::nullopt);
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().find("could not be put in place"), std::string::npos) << added.error();
  ::setenv("CORVANTIS_NFT", nft_.c_str(), 1);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(table(), listed);
}

// The service's later checks keep the table's SSH ports in step with the SSH
// servers that listen (read from a process table of the test's own): one
// started on another port after the switch is let in at the next check, one
// that stopped is shut out again, a table in step is left alone, a flushed
// filter gets the table back and a table left while off goes. The page's
// reading names the ports the table keeps.
TEST_F(HostNetsh, LaterChecksKeepTheSshPortsInStep) {
  const auto proc = temp_.path() / "proc";
  const auto boot = platform::packet_filter::boot_file(platform::firewall::kBootName);
  test_support::write_listeners(proc, {{700, "sshd", 22}});
  ASSERT_TRUE(set_all_profiles(true));
  ASSERT_TRUE(platform::firewall::keep_in_step(proc));
  EXPECT_EQ(firewall_reading()->ssh_ports, (std::vector<std::uint16_t>{22}));
  EXPECT_EQ(platform::firewall::keep_in_step(proc), false);

  test_support::write_listeners(proc, {{700, "sshd", 22}, {812, "sshd", 2222, true}});
  EXPECT_EQ(platform::firewall::keep_in_step(proc), true);
  auto reading = firewall_reading();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->ssh_ports, (std::vector<std::uint16_t>{22, 2222}));
  EXPECT_EQ(reading_notes(*reading),
            (std::vector<std::string>{
                "The SSH ports 22, 2222 stay open, so remote administration keeps working."}));
  EXPECT_NE(table().find("tcp dport { 22, 2222 } accept comment \"SSH\""), std::string::npos) << table();
  EXPECT_NE(test_support::TempFolder::read(boot).find("tcp dport { 22, 2222 }"), std::string::npos);
  EXPECT_EQ(platform::firewall::keep_in_step(proc), false);

  test_support::write_listeners(proc, {{700, "sshd", 22}});
  EXPECT_EQ(platform::firewall::keep_in_step(proc), true);
  EXPECT_EQ(firewall_reading()->ssh_ports, (std::vector<std::uint16_t>{22}));

  ASSERT_TRUE(run_shell(nft_.string() + " flush ruleset"));
  EXPECT_EQ(platform::firewall::keep_in_step(proc), true);
  EXPECT_NE(table().find("policy drop"), std::string::npos) << table();

  // Off: the listeners do not matter, and a stray table goes.
  ASSERT_TRUE(set_all_profiles(false));
  EXPECT_EQ(platform::firewall::keep_in_step(proc), false);
  ASSERT_TRUE(run_shell(nft_.string() + " -f '" +
                        (temp_.write("stray.nft",
                                     "table inet corvantis_firewall {\n"
                                     "  chain inbound {\n    type filter hook input "
                                     "priority filter + 10; policy drop;\n  }\n}\n"))
                            .string() +
                        "'"));
  EXPECT_EQ(platform::firewall::keep_in_step(proc), true);
  EXPECT_EQ(table(), "");
  EXPECT_FALSE(firewall_reading()->enforced);
}

}  // namespace host_netsh_test
}  // namespace app_lib::engine::firewall
