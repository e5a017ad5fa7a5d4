#include "engine/firewall/add_rule.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/shared.h"
#include "engine/firewall/firewall_standins.h"
#include "engine/firewall/rules.h"

namespace app_lib::engine::firewall {
namespace firewall_add_rule_test {

using firewall_test_support::EmulatedFirewall;
using Opt = std::optional<std::string>;

// Each case puts the refused piece in front, in double quotes. For a range that is only the bad
// end: "80-x" is refused with "x" quoted.
const std::string kNotAPortTail =
    " is not a port. Use a number from 1 to 65535, a range such as 1000-2000, or several separated by commas.";

// One row of input and its outcome: `checked` holds either the tidied rule or the refusal.
// `remote` comes last with a default, so rows that do not concern addresses can stop before it.
struct RuleCase {
  std::string name, direction, action, protocol;
  Opt port, program;
  std::expected<NewRule, std::string> checked;
  Opt remote = {};
};

// Builds the expected rule from values already in their final form, in the order of NewRule's
// fields. It tidies nothing itself, so a case cannot pass by having the same clean-up done on both
// sides. Options left out stay empty, which is also what "any" has to become for ports, programs
// and addresses.
NewRule rule(std::string name, std::string dir, std::string action, std::string proto, Opt ports = {},
             Opt program = {}, Opt remote = {}) {
  return NewRule{std::move(name),  std::move(dir),     std::move(action), std::move(proto),
                 std::move(ports), std::move(program), std::move(remote)};
}

const std::string kNotAnAddressTail =
    " is not a remote address. Give IPv4 or IPv6 addresses, ranges such as 10.0.0.1-10.0.0.9 or networks such as "
    "192.168.1.0/24, of one kind, separated by commas.";
// Gives a case its error side, so that the table can hold rules and refusals in the same column.
std::unexpected<std::string> says(std::string text) {
  return std::unexpected(std::move(text));
}

TEST(FirewallNewRuleChecks, EveryInputInOrder) {
  // 255 letters of two bytes each make 510 bytes. The row using this text must pass, which shows
  // that the limit of 255 counts characters and not bytes.
  std::string e_acute;
  for (int i = 0; i < 255; ++i) e_acute += "\xC3\xA9";
  // Names are trimmed before they are judged, so " \t " counts as empty and " ALL " as the
  // reserved word, while "allow all" is accepted. Ports are rewritten piece by piece: " 0080 ,
  // 1000 - 2000,443" becomes "80,1000-2000,443". A range may start and end on the same port but
  // not run backwards. The twenty nines do not fit in 64 bits and must still be reported as out of
  // range, not as something other than a number. Protocol "any" accepts port "ANY", since that
  // means no port, but refuses 80.
  const std::vector<RuleCase> cases{
      {"  Web  ", "Inbound", "ALLOW", "tcp", " 80 ", {}, rule("Web", "in", "allow", "TCP", "80")},
      {"Web", "OUT", "block", "Udp", {}, {}, rule("Web", "out", "block", "UDP")},
      {"Web", "outbound", "Block", "any", "ANY", "any", rule("Web", "out", "block", "any")},
      {"", "in", "allow", "tcp", {}, {}, says("Give the rule a name.")},
      {" \t ", "in", "allow", "tcp", {}, {}, says("Give the rule a name.")},
      {std::string(255, 'a'), "in", "allow", "tcp", {}, {}, rule(std::string(255, 'a'), "in", "allow", "TCP")},
      {std::string(256, 'a'), "in", "allow", "tcp", {}, {}, says("A rule's name can be up to 255 characters.")},
      {e_acute, "in", "allow", "tcp", {}, {}, rule(e_acute, "in", "allow", "TCP")},
      {"say \"hi\"", "in", "allow", "tcp", {}, {}, says("A rule's name cannot contain a double quote or a line break.")},
      {"two\nlines", "in", "allow", "tcp", {}, {}, says("A rule's name cannot contain a double quote or a line break.")},
      {" ALL ", "in", "allow", "tcp", {}, {}, says("\"all\" means every rule to Windows, so a rule cannot be called that.")},
      {"All", "in", "allow", "tcp", {}, {}, says("\"all\" means every rule to Windows, so a rule cannot be called that.")},
      {"allow all", "in", "allow", "tcp", {}, {}, rule("allow all", "in", "allow", "TCP")},
      {"Web", "incoming", "allow", "tcp", {}, {}, says("Direction must be 'in' or 'out'.")},
      {"Web", "in", "permit", "tcp", {}, {}, says("Action must be 'allow' or 'block'.")},
      {"Web", "in", "allow", "icmp", {}, {}, says("Protocol must be TCP, UDP or Any.")},
      {"Web", "in", "allow", "any", "80", {}, says("A port can only be set for TCP or UDP.")},
      {"Web", "in", "allow", "tcp", " 0080 , 1000 - 2000,443", {}, rule("Web", "in", "allow", "TCP", "80,1000-2000,443")},
      {"Web", "in", "allow", "tcp", "1000-1000", {}, rule("Web", "in", "allow", "TCP", "1000-1000")},
      {"Web", "in", "allow", "tcp", "80,,443", {}, says("One of the ports in the list is empty.")},
      {"Web", "in", "allow", "tcp", "80,", {}, says("One of the ports in the list is empty.")},
      {"Web", "in", "allow", "tcp", "2000-1000", {}, says("2000-1000 ends before it starts.")},
      {"Web", "in", "allow", "tcp", "0", {}, says("0 is not a port: ports go from 1 to 65535.")},
      {"Web", "in", "allow", "tcp", "70000", {}, says("70000 is not a port: ports go from 1 to 65535.")},
      {"Web", "in", "allow", "tcp", "99999999999999999999", {},
       says("99999999999999999999 is not a port: ports go from 1 to 65535.")},
      {"Web", "in", "allow", "tcp", "+80", {}, says("\"+80\"" + kNotAPortTail)},
      {"Web", "in", "allow", "tcp", "http", {}, says("\"http\"" + kNotAPortTail)},
      {"Web", "in", "allow", "tcp", "-", {}, says("\"\"" + kNotAPortTail)},
      {"Web", "in", "allow", "tcp", "80-x", {}, says("\"x\"" + kNotAPortTail)},
      {"Web", "in", "allow", "tcp", {}, "\"C:\\Program Files\\App\\app.exe\"",
       rule("Web", "in", "allow", "TCP", {}, "C:\\Program Files\\App\\app.exe")},
      {"Web", "in", "allow", "tcp", {}, "%ProgramFiles%\\App\\app.exe",
       rule("Web", "in", "allow", "TCP", {}, "%ProgramFiles%\\App\\app.exe")},
      {"Web", "in", "allow", "tcp", {}, "\\\\server\\share\\app.exe",
       rule("Web", "in", "allow", "TCP", {}, "\\\\server\\share\\app.exe")},
      {"Web", "in", "allow", "tcp", {}, "/usr/bin/tool", rule("Web", "in", "allow", "TCP", {}, "/usr/bin/tool")},
      {"Web", "in", "allow", "tcp", {}, "/", says("Give the program's full path, such as /usr/bin/app.")},
      {"Web", "in", "allow", "tcp", {}, "app.exe",
       says("Give the program's full path, such as /usr/bin/app.")},
      {"Web", "in", "allow", "tcp", {}, "C:/Apps/app.exe",
       says("Give the program's full path, such as /usr/bin/app.")},
      {"Web", "in", "allow", "tcp", {}, "%ProgramFiles%",
       says("Give the program's full path, such as /usr/bin/app.")},
      {"Web", "in", "allow", "tcp", {}, "C:\\Apps\\a?.exe",
       says("A program's path cannot contain \" < > | * ? or a line break.")},
      {"Web", "in", "allow", "tcp", {}, "C:\\Apps\\a\nb.exe",
       says("A program's path cannot contain \" < > | * ? or a line break.")},
      // Remote addresses: spaces dropped, every address left out, the packet
      // filter's reading refusing what it cannot match.
      {"Web", "in", "allow", "tcp", {}, {},
       rule("Web", "in", "allow", "TCP", {}, {}, "192.0.2.7,10.0.0.0/8,10.1.0.1-10.1.0.9"),
       " 192.0.2.7 , 10.0.0.0/8,10.1.0.1 - 10.1.0.9 "},
      {"Web", "in", "allow", "any", {}, {}, rule("Web", "in", "allow", "any", {}, {}, "2001:db8::/32"), "2001:db8::/32"},
      {"Web", "in", "allow", "tcp", {}, {}, rule("Web", "in", "allow", "TCP"), " ANY "},
      {"Web", "in", "allow", "tcp", {}, {}, rule("Web", "in", "allow", "TCP"), "*"},
      {"Web", "in", "allow", "tcp", {}, {}, says("\"LocalSubnet\"" + kNotAnAddressTail), "LocalSubnet"},
      {"Web", "in", "allow", "tcp", {}, {}, says("\"192.0.2.7,2001:db8::1\"" + kNotAnAddressTail),
       "192.0.2.7,2001:db8::1"},
      {"Web", "in", "allow", "tcp", {}, {}, says("\"10.0.0.1,,10.0.0.2\"" + kNotAnAddressTail), "10.0.0.1,,10.0.0.2"},
      {"Web", "in", "allow", "tcp", {}, {}, says("\"10.0.0.300\"" + kNotAnAddressTail), "10.0.0.300"},
      {"Web", "in", "allow", "tcp", {}, {}, says("\"10.0.0.1\" x\"" + kNotAnAddressTail), "10.0.0.1\" x"},
  };
  // Programs lose one surrounding pair of quotes but keep %ProgramFiles% unexpanded. For remote
  // addresses, " ANY " and "*" both end as no address at all, the same as leaving the field out.
  for (const auto& c : cases) {
    // Comparing whole results covers both sides at once: a rule where a refusal was expected fails
    // too. The inputs are printed because every row fails on this same line.
    EXPECT_EQ(check_new_rule(c.name, c.direction, c.action, c.protocol, c.port, c.program, c.remote), c.checked)
        << c.name << " / " << c.port.value_or("-") << " / " << c.program.value_or("-") << " / "
        << c.remote.value_or("-");
  }
}

TEST(FirewallNewRuleChecks, NetshArgumentsCarryOnlyWhatWasGiven) {
  // Exactly eight arguments: ports, program and address were not given, so no key for them may
  // appear, not even with an empty value.
  EXPECT_EQ(add_rule_args(rule("Web", "in", "allow", "TCP")),
            (std::vector<std::string>{"advfirewall", "firewall", "add", "rule", "name=Web", "dir=in", "action=allow",
                                      "protocol=TCP"}));
  // Only the last argument is looked at: the program follows the ports, and in the next check the
  // address closes the list.
  EXPECT_EQ(add_rule_args(rule("Web", "out", "block", "UDP", "53", "C:\\a.exe")).back(), "program=C:\\a.exe");
  EXPECT_EQ(add_rule_args(rule("Web", "in", "allow", "TCP", {}, {}, "192.0.2.0/24")).back(), "remoteip=192.0.2.0/24");
}

TEST(FirewallNewRule, AddedThroughNetshAndListed) {
  EmulatedFirewall fw;
  // The skip returns from the function it stands in, so this has to be in the test body, after
  // `fw` exists and before the first rule is added.
  FIREWALL_NEEDS_STANDINS(fw);
  // The input is untidy on purpose: the message must carry the trimmed name, and the listing below
  // must show the ports without spaces and the path without its quotes.
  EXPECT_EQ(add_rule("  Web App  ", "in", "allow", "tcp", " 8080 , 9000-9010", "\"C:\\Apps\\web app\\web.exe\""),
            "Rule 'Web App' has been added.");
  auto rules = list_rules(std::nullopt);
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  // Fields that add_rule was never given come back filled in, with all three profiles and "Any",
  // and the direction and action are listed with a capital.
  EXPECT_EQ((*rules)[0], (FirewallRule{"Web App", "Web App", true, "In", "Allow", "TCP", "8080,9000-9010", "Any",
                                       "C:\\Apps\\web app\\web.exe", "Domain,Private,Public", "Any", "Any"}));
  EXPECT_EQ(add_rule("Quiet", "out", "block", "any", std::nullopt, std::nullopt), "Rule 'Quiet' has been added.");
  // The direction filter leaves out the inbound "Web App", so the first row is "Quiet".
  EXPECT_EQ(list_rules(std::string("out"))->at(0).protocol, "Any");
}

TEST(FirewallNewRule, RefusedByNetsh) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(R"({"locked": true})");
  // As root, netsh's own reason (said on its standard output) is told, or
  // its exit code when it said nothing; otherwise that root is needed.
  const bool root = ::geteuid() == 0;
  const std::string needs_root = "Failed to add rule: changing the firewall needs root rights.";
  EXPECT_EQ(add_rule("Web", "in", "allow", "tcp", "80", std::nullopt),
            std::unexpected(root ? std::string("Failed to add rule: The requested operation requires elevation (Run as "
                                               "administrator).")
                                 : needs_root));
  fw.tool("netsh", "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(add_rule("Web", "in", "allow", "tcp", "80", std::nullopt),
            std::unexpected(root ? std::string("Failed to add rule: netsh ended with exit code 1.") : needs_root));
  // With the tool gone, the failure is in starting it, not in its answer. That wording depends on
  // the system, so just the prefix is compared, and it holds with or without root rights.
  std::filesystem::remove(platform::folders().tools / "netsh");
  auto missing = add_rule("Web", "in", "allow", "tcp", "80", std::nullopt);
  // Must stop the test here: reading error() from a result that holds a value is undefined.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to add rule: ")) << missing.error();
}

// One port's text, digits only: the bounds, what is not a number, and a huge
// text whose refusal quotes only its start.
TEST(FirewallNewRuleChecks, OnePortText) {
  const std::string kOutOfRange = " is not a port: ports go from 1 to 65535.";
  // Digits that miss the range and text that is not all digits get different refusals. 65536 and
  // 4294967296 would wrap to 0 in 16 and 32 bits, so they show that the range is judged before any
  // narrowing. "00080" gives 80, but "000" is refused with its zeros as typed.
  const std::pair<std::string, std::expected<std::uint16_t, std::string>> cases[] = {
      {"1", 1},
      {"65535", 65535},
      {"00080", 80},
      {"", std::unexpected("\"\"" + kNotAPortTail)},
      {"8 0", std::unexpected("\"8 0\"" + kNotAPortTail)},
      {"\xEF\xBC\x98\xEF\xBC\x90", std::unexpected("\"\xEF\xBC\x98\xEF\xBC\x90\"" + kNotAPortTail)},
      {"000", std::unexpected("000" + kOutOfRange)},
      {"65536", std::unexpected("65536" + kOutOfRange)},
      {"4294967296", std::unexpected("4294967296" + kOutOfRange)},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_port(text), want) << text;

  // About a million digits: a message that repeated them all would be as long as the input.
  const std::string huge(1 << 20, '9');
  const std::string cut = std::string(text::kQuotedChars, '9') + "\u2026";
  EXPECT_EQ(parse_port(huge), std::unexpected(cut + kOutOfRange));
  // The final "x" lies far beyond the part quoted, yet it changes the refusal from out of range to
  // not a port, so the whole text is examined. Here the ellipsis falls inside the quotes.
  EXPECT_EQ(parse_port(huge + "x"), std::unexpected("\"" + std::string(text::kQuotedChars, '9') + "\u2026\"" + kNotAPortTail));
}

}  // namespace firewall_add_rule_test
}  // namespace app_lib::engine::firewall
