/*
 * Checks how firewall rules are read, put into words, listed, switched and deleted. The first
 * tests feed numbers, a netsh listing and names straight to the helper functions; the later ones
 * seed an EmulatedFirewall with JSON and go through list_rules, set_rule_enabled and delete_rule.
 * Listing takes the rules from the firewall's interface and turns to netsh's text when that fails,
 * so both routes are covered with the same seed. Changes are confirmed by listing again, not by
 * their message alone. The display name test works on file-level variables, which it must reset
 * before use.
 */
#include "engine/firewall/rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/firewall/firewall_standins.h"
#include "platform/registry/registry.h"

namespace app_lib::engine::firewall {
namespace firewall_rules_test {

using firewall_test_support::EmulatedFirewall;

// netsh's verbose listing as Windows prints it (shortened), with a line before
// the first rule and a last rule that is not followed by "Ok.".
constexpr std::string_view kNetshVerbose =
    "Note: this listing is long\r\n"
    "Enabled:                              No\r\n"
    "\r\n"
    "Rule Name:                            @{Microsoft.Photos_2024.1_x64__8wekyb3d8bbwe?ms-resource://Photos/Title}\r\n"
    "----------------------------------------------------------------------\r\n"
    "Enabled:                              Yes\r\n"
    "Direction:                            In\r\n"
    "Profiles:                             Domain,Private,Public\r\n"
    "Grouping:                             Photos\r\n"
    "LocalIP:                              Any\r\n"
    "Protocol:                             TCP\r\n"
    "LocalPort:                            Any\r\n"
    "RemotePort:                           Any\r\n"
    "Program:                              C:\\Program Files\\WindowsApps\\photos.exe\r\n"
    "Action:                               Allow\r\n"
    "\r\n"
    "Rule Name:                            Remote Desktop: Shadow (TCP-In)\r\n"
    "----------------------------------------------------------------------\r\n"
    "Enabled:                              NO\r\n"
    "Profiles:                             Private\r\n"
    "Protocol:                             UDP\r\n"
    "LocalPort:                            3389\r\n"
    "LocalPort:                            3390\r\n"
    "Action:                               Block\r\n"
    "\r\n"
    "Rule Name:                            Last one\r\n"
    "Application:                          %SystemRoot%\\system32\\svchost.exe\r\n"
    "RemotePort:                           135\r\n";

// Numbers without a known word are treated differently by kind: an unknown action becomes empty
// text, while an unknown protocol is shown as its decimal number, negative ones included.
TEST(FirewallRuleValues, InterfaceNumbersAsTexts) {
  EXPECT_EQ(action_text(0), "Block");
  EXPECT_EQ(action_text(1), "Allow");
  EXPECT_EQ(action_text(2), "");
  EXPECT_EQ(protocol_text(1), "ICMPv4");
  EXPECT_EQ(protocol_text(6), "TCP");
  EXPECT_EQ(protocol_text(17), "UDP");
  EXPECT_EQ(protocol_text(58), "ICMPv6");
  EXPECT_EQ(protocol_text(256), "Any");
  EXPECT_EQ(protocol_text(47), "47");
  EXPECT_EQ(protocol_text(-3), "-3");
  // The list is split at commas, each piece trimmed and empty pieces dropped, so " , ," leaves
  // nothing. A star means "Any" only when it stands alone; beside other ports it is kept as
  // written.
  EXPECT_EQ(ports_text("80, 443"), "80,443");
  EXPECT_EQ(ports_text(" *"), "Any");
  EXPECT_EQ(ports_text("*, 80"), "*,80");
  EXPECT_EQ(ports_text(" , ,"), "");
  // Profiles are bits: 1 is Domain, 2 Private and 4 Public. So 5 is 1 + 4 and gives
  // "Domain,Public", and no bits give empty text.
  EXPECT_EQ(profiles_text(7), "Domain,Private,Public");
  EXPECT_EQ(profiles_text(5), "Domain,Public");
  EXPECT_EQ(profiles_text(0), "");
  // The parts are the pieces before the first and after the last underscore, that is, the app's
  // name and its publisher. Without an underscore the whole text serves as both.
  EXPECT_EQ(package_name_parts("App_1.0_x64__pub"), (std::pair<std::string, std::string>{"App", "pub"}));
  EXPECT_EQ(package_name_parts("plain"), (std::pair<std::string, std::string>{"plain", "plain"}));
}

TEST(FirewallRuleReading, NetshVerboseListing) {
  // The direction argument fills in for rules whose listing has no Direction line, as with the
  // second and third here. The "Enabled" line ahead of the first rule name belongs to no rule and
  // must not create one.
  auto rules = read_netsh_rules(kNetshVerbose, "In");
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].name, "@{Microsoft.Photos_2024.1_x64__8wekyb3d8bbwe?ms-resource://Photos/Title}");
  EXPECT_TRUE(rules[0].enabled);
  EXPECT_EQ(rules[0].direction, "In");
  EXPECT_EQ(rules[0].protocol, "TCP");
  EXPECT_EQ(rules[0].program, "C:\\Program Files\\WindowsApps\\photos.exe");
  EXPECT_EQ(rules[0].profile, "Domain,Private,Public");
  EXPECT_EQ(rules[0].action, "Allow");
  // The name itself contains a colon, so a line may be split only at its first one; the same holds
  // for the drive letter in a program path.
  EXPECT_EQ(rules[1].name, "Remote Desktop: Shadow (TCP-In)");
  EXPECT_FALSE(rules[1].enabled);
  // When a field is repeated within one rule the last line wins, so 3390 replaces 3389.
  EXPECT_EQ(rules[1].local_port, "3390");
  EXPECT_EQ(rules[1].direction, "In");
  // The last rule is kept, without an Enabled line it stays on.
  EXPECT_EQ(rules[2].name, "Last one");
  EXPECT_TRUE(rules[2].enabled);
  // The listing may label the path "Application" instead of "Program"; both fill the same field.
  EXPECT_EQ(rules[2].program, "%SystemRoot%\\system32\\svchost.exe");
  EXPECT_EQ(rules[2].remote_port, "135");
  EXPECT_EQ(rules[2].action, "");
  // Field labels are matched in English, so a German listing gives an empty list, not half-filled
  // rules.
  EXPECT_TRUE(read_netsh_rules("Regelname: Test\nAktiviert: Ja\n", "In").empty());
}

// The indirect strings and packages a test's Windows knows.
std::map<std::string, std::string, std::less<>> known_strings;
std::vector<std::string> packages_listed;
// Counts the calls of fake_packages, which is how the test can tell a cached package list from one
// read again.
int package_reads = 0;
// An empty optional means the string could not be loaded, which is what makes display_name look
// further. The map's transparent comparison lets find take the string_view without building a
// string.
std::optional<std::string> fake_load(std::string_view source) {
  auto found = known_strings.find(source);
  if (found == known_strings.end()) return std::nullopt;
  return found->second;
}
std::vector<std::string> fake_packages() {
  ++package_reads;
  return packages_listed;
}

TEST(FirewallRuleDisplayName, PackageReferencesAndIndirectNames) {
  known_strings = {{"@FirewallAPI.dll,-28502", "File and Printer Sharing"},
                   {"@{Contoso.Notes_2.0_x64__pub?ms-resource://Notes/Name}", "Contoso Notes"}};
  // Holds a differently cased version 1, a version 2 from the same publisher and a version 3 from
  // another one. Name and publisher are compared without regard to case, so version 2 is a
  // candidate for the lower-case reference below, and version 3 is not.
  packages_listed = {"Contoso.Mail_1.0_x64__pub", "contoso.notes_1.0_x64__PUB", "Contoso.Notes_2.0_x64__pub",
                     "Contoso.Notes_3.0_x64__other"};
  package_reads = 0;
  // One cache serves all the calls below, so their order matters: the last check relies on a name
  // resolved earlier.
  DisplayNameCache cache;
  EXPECT_EQ(display_name(cache, "", fake_load, fake_packages), "");
  EXPECT_EQ(display_name(cache, "Plain rule", fake_load, fake_packages), "Plain rule");
  EXPECT_EQ(display_name(cache, "@FirewallAPI.dll,-28502", fake_load, fake_packages), "File and Printer Sharing");
  // Version 1 cannot be loaded: version 2 of the same app and publisher is.
  EXPECT_EQ(display_name(cache, "@{contoso.notes_1.0_x64__PUB?ms-resource://Notes/Name}", fake_load, fake_packages),
            "Contoso Notes");
  // No other version installed: the package's name.
  EXPECT_EQ(display_name(cache, "@{Contoso.Mail_1.0_x64__pub?ms-resource://Mail/Name}", fake_load, fake_packages),
            "Contoso.Mail");
  // An "@" name that is no package reference and does not load stays as it is.
  EXPECT_EQ(display_name(cache, "@unknown.dll,-1", fake_load, fake_packages), "@unknown.dll,-1");
  EXPECT_EQ(display_name(cache, "@{no question}", fake_load, fake_packages), "@{no question}");
  // Names already resolved come from the cache; the packages are read once.
  known_strings.clear();
  // With the known strings gone the loader can find nothing, so this answer can come only from the
  // cache.
  EXPECT_EQ(display_name(cache, "@FirewallAPI.dll,-28502", fake_load, fake_packages), "File and Printer Sharing");
  // Two package references above needed the installed packages, yet the list was read a single
  // time.
  EXPECT_EQ(package_reads, 1);
}

TEST(FirewallRuleNames, UnsafeNamesAreRefused) {
  // netsh takes the name "all" to mean every rule, so passing it on would change or delete them
  // all; it is refused in any case. A quote or control character is refused as well, including
  // U+0085, which is the two bytes C2 85 in UTF-8.
  for (std::string_view bad : {"", "   ", "all", "ALL", "All", "a\"b", "line\nbreak", "bell\x07", "c1\xC2\x85"}) {
    EXPECT_EQ(netsh_rule_name(bad), std::unexpected(std::string(kUnsafeRuleName))) << bad;
  }
  // An accepted name is returned with its blanks untouched, since it has to match the stored rule
  // name exactly.
  EXPECT_EQ(netsh_rule_name(" all "), " all ");
  EXPECT_EQ(netsh_rule_name("allow web"), "allow web");
}

// In this raw string a doubled backslash is JSON's escape for one. The last two rules lack a name
// or a direction and must not be listed. Action 5 and protocol 47 have no word of their own, and
// the blanks around "Contoso Notes" show that a loaded name is trimmed.
constexpr std::string_view kSeededRules = R"({
  "rules": [
    {"name": "Web Server", "enabled": true, "direction": 1, "action": 1, "protocol": 6,
     "local_ports": "80, 443", "remote_ports": "*", "application": "C:\\Srv\\web.exe", "profiles": 7},
    {"name": "Block Telnet", "enabled": false, "direction": 2, "action": 0, "protocol": 6,
     "local_ports": "*", "remote_ports": "23", "profiles": 4},
    {"name": "GRE", "enabled": true, "direction": 1, "action": 5, "protocol": 47, "profiles": 2},
    {"name": "@{Contoso.Notes_1.0_x64__pub?ms-resource://Notes/Name}", "direction": 1},
    {"direction": 1, "action": 1},
    {"name": "no direction"}
  ],
  "strings": {"@{Contoso.Notes_1.0_x64__pub?ms-resource://Notes/Name}": "  Contoso Notes  "}
})";

TEST(FirewallRuleListing, FromTheInterface) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  fw.seed(kSeededRules);
  // No direction means inbound. Of the six seeded rules four have direction 1, and the nameless
  // one is left out, so three remain.
  auto in = list_rules(std::nullopt);
  ASSERT_TRUE(in) << in.error();
  ASSERT_EQ(in->size(), 3u);
  // The fields run: stored name, display name, enabled, direction, action, protocol, local port,
  // remote port, program, profile. "80, 443" loses its blank and the star becomes "Any" on the
  // way.
  EXPECT_EQ((*in)[0], (FirewallRule{"Web Server", "Web Server", true, "In", "Allow", "TCP", "80,443", "Any",
                                    "C:\\Srv\\web.exe", "Domain,Private,Public"}));
  EXPECT_EQ((*in)[1].action, "");
  EXPECT_EQ((*in)[1].protocol, "47");
  EXPECT_EQ((*in)[1].profile, "Private");
  // Properties the interface does not give take their bracketed values.
  EXPECT_EQ((*in)[2], (FirewallRule{"@{Contoso.Notes_1.0_x64__pub?ms-resource://Notes/Name}", "Contoso Notes",
                                    false, "In", "", "Any", "", "", "", ""}));
  auto out = list_rules(std::string("Out"));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].name, "Block Telnet");
  EXPECT_EQ((*out)[0].direction, "Out");
  EXPECT_EQ((*out)[0].remote_port, "23");
  // Only "out" and "Out" list outbound rules.
  for (std::string word : {"OUT", "outbound", "in", ""}) {
    // An unknown word is no error: it falls back to the three inbound rules.
    auto listed = list_rules(word);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 3u) << word;
  }
}

TEST(FirewallRuleListing, FromNetshWhenTheInterfaceFails) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  std::string seeded(kSeededRules);
  // Position 1 is just after the opening brace, so this adds a first member that makes the
  // interface fail while the rules stay the same.
  seeded.insert(1, "\"interface\": false,");
  fw.seed(seeded);
  auto in = list_rules(std::string("in"));
  ASSERT_TRUE(in) << in.error();
  ASSERT_GE(in->size(), 2u);
  EXPECT_EQ((*in)[0].name, "Web Server");
  // On this route the ports stay as netsh prints them, with the blank; the interface route gives
  // "80,443" for the same rule.
  EXPECT_EQ((*in)[0].local_port, "80, 443");
  EXPECT_EQ((*in)[0].program, "C:\\Srv\\web.exe");
  EXPECT_EQ((*in)[0].action, "Allow");
  auto out = list_rules(std::string("out"));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_FALSE((*out)[0].enabled);
  EXPECT_EQ((*out)[0].action, "Block");
  // Removing netsh takes away the second source too. list_rules must then return an error, because
  // an empty list would read as a firewall without rules.
  std::filesystem::remove(platform::folders().tools / "netsh");
  EXPECT_EQ(list_rules(std::nullopt),
            std::unexpected(std::string("The firewall did not list its rules within 30 seconds.")));
}

TEST(FirewallRuleChanges, SwitchAndDeleteRoundTrip) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(kSeededRules);
  EXPECT_EQ(set_rule_enabled("Web Server", false), "Rule 'Web Server' has been disabled.");
  // Lists afresh after the change, so the check sees the firewall's stored state and not just the
  // message.
  EXPECT_FALSE(list_rules(std::nullopt)->at(0).enabled);
  EXPECT_EQ(set_rule_enabled("Web Server", true), "Rule 'Web Server' has been enabled.");
  EXPECT_TRUE(list_rules(std::nullopt)->at(0).enabled);
  // The stored name is given; the display name is told.
  EXPECT_EQ(delete_rule("@{Contoso.Notes_1.0_x64__pub?ms-resource://Notes/Name}"),
            "Rule 'Contoso Notes' has been deleted.");
  // Three inbound rules were seeded, so two are left after the deletion.
  EXPECT_EQ(list_rules(std::nullopt)->size(), 2u);
  EXPECT_EQ(delete_rule("Nothing like it"), std::unexpected(std::string("No rule found with name 'Nothing like it'.")));
  EXPECT_EQ(set_rule_enabled("Nothing", true), std::unexpected(std::string("No rule found with name 'Nothing'.")));
  EXPECT_EQ(delete_rule("All"), std::unexpected(std::string(kUnsafeRuleName)));
  // Still two: the refused name "All" and the unknown name removed nothing.
  EXPECT_EQ(list_rules(std::nullopt)->size(), 2u);
  // Seeding again replaces the rules with a single one in a locked firewall, where both kinds of
  // change must fail.
  fw.seed(R"({"locked": true, "rules": [{"name": "Web", "direction": 1}]})");
  // Refused: as root, what netsh said; otherwise that root is needed.
  const bool root = ::geteuid() == 0;
  // The expected reason depends on the user running the test, so it passes with and without root.
  const std::string why = root ? ": The requested operation requires elevation (Run as administrator)."
                               : ": changing the firewall needs root rights.";
  EXPECT_EQ(delete_rule("Web"), std::unexpected("Failed to delete rule" + why));
  EXPECT_EQ(set_rule_enabled("Web", false), std::unexpected("Failed to toggle rule" + why));
}

TEST(FirewallRuleChanges, ANameEndingInABackslashReachesNetshWhole) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  // The first name ends in one backslash and contains blanks, so it needs quotes on netsh's
  // command line. Unless that backslash is doubled there, it would escape the closing quote and
  // netsh would get a different name.
  fw.seed(R"({"rules": [{"name": "share a b\\", "direction": 1, "enabled": true},
                        {"name": "share a", "direction": 1, "enabled": true}]})");
  EXPECT_EQ(set_rule_enabled("share a b\\", false), "Rule 'share a b\\' has been disabled.");
  auto rules = list_rules(std::nullopt);
  ASSERT_TRUE(rules);
  EXPECT_FALSE(rules->at(0).enabled);
  // The second rule's name is the beginning of the first's, so it must stay on when the longer
  // name is the one switched off.
  EXPECT_TRUE(rules->at(1).enabled);
}

TEST(FirewallRuleDisplayName, InstalledPackagesComeFromTheRegistry) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  namespace reg = platform::registry;
  // Points the whole process at a registry kept under the test's own folder, so the packages read
  // below are just those the test creates.
  reg::Registry::use_for_this_process(reg::Options{platform::folders().root / "registry", "test", true, {}});
  // The packages key does not exist yet; that counts as no packages, not as a failure.
  EXPECT_TRUE(installed_packages().empty());
  auto key = reg::create_key(reg::Hive::LocalMachine, std::string("Software\\Classes\\") + std::string(kPackagesKey));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->create("Contoso.Notes_2.0_x64__pub"));
  ASSERT_TRUE(key->create("Contoso.Mail_1.0_x64__pub"));
  // Each subkey's name is a package's full name. Notes was created before Mail but comes second,
  // so the order is by name and not by creation.
  EXPECT_EQ(installed_packages(), (std::vector<std::string>{"Contoso.Mail_1.0_x64__pub", "Contoso.Notes_2.0_x64__pub"}));
  // The setting holds for the process, so it is taken back for the tests that run afterwards.
  reg::Registry::use_for_this_process(std::nullopt);
}

}  // namespace firewall_rules_test
}  // namespace app_lib::engine::firewall
