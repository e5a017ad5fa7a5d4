#include "engine/firewall/tools.h"

#include "engine/firewall/add_rule.h"
#include "engine/firewall/profiles.h"
#include "engine/firewall/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace app_lib::engine::firewall {
namespace firewall_tools_test {

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

TEST(FirewallToolQuoting, EachArgumentStaysOneItem) {
  const std::vector<QuoteCase> cases{
      {"advfirewall", "advfirewall"},
      {"", "\"\""},
      {"name=Web Server", "\"name=Web Server\""},
      {"tab\there", "\"tab\there\""},
      // A name ending in a backslash must not escape the closing quote.
      {"name=a b\\", "\"name=a b\\\\\""},
      {"program=C:\\Program Files\\App\\", "\"program=C:\\Program Files\\App\\\\\""},
      // Backslashes before an inner quote are doubled, and the quote escaped.
      {"say \\\"hi\"", "\"say \\\\\\\"hi\\\"\""},
      // Backslashes elsewhere stay as written.
      {"C:\\a b\\c", "\"C:\\a b\\c\""},
      {"no\\space\\", "no\\space\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.arg), c.quoted) << c.arg;
}

TEST(FirewallToolQuoting, CommandLineJoinsQuotedArguments) {
  EXPECT_EQ(windows_command_line("netsh", {"advfirewall", "firewall", "delete", "rule", "name=a b\\", "dir=in"}),
            "netsh advfirewall firewall delete rule \"name=a b\\\\\" dir=in");
}

TEST(FirewallToolText, OutputIsDecodedWithReplacementAndSplitIntoLines) {
  EXPECT_EQ(tool_text({'o', 'k', 0xFF, '!'}), "ok\xEF\xBF\xBD!");
  auto lines = output_lines("a\r\nb\n\r\nc\r\r\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c\r");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(trim_space("\xC2\xA0 Domain=True \t\xE3\x80\x80"), "Domain=True");
  EXPECT_EQ(trim_space("\xC2\xA0"), "");
}

// A refused change says what is true: root is told the tool's reason (its
// first line that says something), anyone else that root is needed.
TEST(FirewallTools, ARefusedChangeSaysWhatIsTrue) {
  const struct {
    bool root;
    std::string said;
    std::string text;
  } cases[] = {
      {true, "\nThe firewall's rules could not be put in place: refused\nOk.\n",
       "Failed to add rule: The firewall's rules could not be put in place: refused"},
      {true, "  \n", "Failed to add rule: netsh ended with exit code 1."},
      {false, "The firewall's rules could not be put in place: refused\n",
       "Failed to add rule: changing the firewall needs root rights."},
  };
  for (const auto& c : cases) EXPECT_EQ(change_refused("add rule", ToolRun{1, c.said, c.said}, c.root), c.text) << c.said;
}

// Only the firewall's changes are made for someone else: a switch of every
// profile, or adding, deleting or changing a rule.
TEST(FirewallTools, OnlyChangesAreChanges) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"advfirewall", "set", "allprofiles", "state", "on"}, true},
      {{"ADVFIREWALL", "Set", "AllProfiles", "State", "OFF"}, true},
      {{"advfirewall", "firewall", "add", "rule", "name=Web", "dir=in", "action=allow"}, true},
      {{"advfirewall", "firewall", "delete", "rule", "name=Web"}, true},
      {{"advfirewall", "firewall", "set", "rule", "name=Web", "new", "enable=no"}, true},
      {{"advfirewall", "set", "allprofiles", "state", "on", "extra"}, false},
      {{"advfirewall", "set", "allprofiles", "logging", "on"}, false},
      {{"advfirewall", "firewall", "show", "rule", "name=all"}, false},
      {{"advfirewall", "reset"}, false},
      {{"interface", "set", "interface", "eth0", "disabled"}, false},
      {{}, false},
  };
  for (const auto& [args, change] : cases) {
    EXPECT_EQ(is_change(args), change) << windows_command_line("netsh", args);
  }
}

// A change handed to a route is made there, and what comes back is told as a
// change made by root: the tool's own words, not a want of rights; a route
// that could not make it says why.
TEST(FirewallTools, AChangeGoesWhereItsRouteTakesIt) {
  std::vector<std::vector<std::string>> routed;
  const ChangeRoute refusing = [&](const std::vector<std::string>& args) -> std::expected<ToolRun, std::string> {
    routed.push_back(args);
    return ToolRun{1, "", "The rule could not be put in place\n"};
  };
  auto made = run_change({"advfirewall", "firewall", "delete", "rule", "name=Web"}, refusing);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->by_root);
  ASSERT_TRUE(made->ran);
  EXPECT_EQ(change_refused("delete rule", *made->ran, made->by_root),
            "Failed to delete rule: The rule could not be put in place");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0], (std::vector<std::string>{"advfirewall", "firewall", "delete", "rule", "name=Web"}));

  const ChangeRoute declined = [](const std::vector<std::string>&) -> std::expected<ToolRun, std::string> {
    return std::unexpected(std::string("Administrator permission was not given."));
  };
  const auto not_made = run_change({"advfirewall", "set", "allprofiles", "state", "on"}, declined);
  ASSERT_FALSE(not_made);
  EXPECT_EQ(not_made.error(), "Administrator permission was not given.");
  // Each change of the firewall page says so in its own words.
  EXPECT_EQ(set_all_profiles(true, declined).error(), "Failed to toggle firewall: Administrator permission was not given.");
  EXPECT_EQ(delete_rule("Web", declined).error(), "Failed to delete rule: Administrator permission was not given.");
  EXPECT_EQ(set_rule_enabled("Web", false, declined).error(),
            "Failed to toggle rule: Administrator permission was not given.");
  EXPECT_EQ(add_rule("Web", "in", "allow", "TCP", "8080", std::nullopt, std::nullopt, declined).error(),
            "Failed to add rule: Administrator permission was not given.");
}

}  // namespace firewall_tools_test
}  // namespace app_lib::engine::firewall
