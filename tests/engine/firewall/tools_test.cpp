#include "engine/firewall/tools.h"

#include <gtest/gtest.h>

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

}  // namespace firewall_tools_test
}  // namespace app_lib::engine::firewall
