// The front end's cut-off commands over a link that answers from a table.
#include "app/commands/cutoff.h"

#include <gtest/gtest.h>

#include "app/commands/op_link.h"

namespace app_lib::commands::cutoff {
namespace cutoff_commands_test {

// A missing link, a link that is down and a service that refuses all read as {"on":false}, so the
// caller never sees an error. Only a real answer is passed on, with its other fields such as
// tries_left untouched.
TEST(CutoffCommands, StatusReadsAsNotCutOffWithoutAnAnswer) {
  testing::OpLink link;
  EXPECT_EQ(status(nullptr), json::Value::parse(R"({"on":false})"));
  EXPECT_EQ(status(&link), json::Value::parse(R"({"on":false})"));
  EXPECT_TRUE(link.sent.empty());
  link.up = true;
  link.refusals["network_cutoff"] = "the service did not answer";
  EXPECT_EQ(status(&link), json::Value::parse(R"({"on":false})"));
  link.refusals.clear();
  link.data["network_cutoff"] = json::Value::parse(R"({"on":true,"tries_left":5})");
  EXPECT_EQ(status(&link), link.data["network_cutoff"]);
}

TEST(CutoffCommands, ReleasePassesTheCodeOn) {
  testing::OpLink link;
  EXPECT_EQ(release(&link, "B3XN-8JLC-2HVF").error(), kServiceNotRunning);
  link.up = true;
  // The length is checked before sending: 65 characters are refused here and nothing goes out,
  // while the 64 sent below reach the service unchanged.
  EXPECT_EQ(release(&link, std::string(65, 'A')).error(), kNotACode);
  EXPECT_TRUE(link.sent.empty());

  link.refusals["network_cutoff_release"] = "That is not the code. One more try, then a 15-minute wait.";
  EXPECT_EQ(release(&link, std::string(64, 'A')).error(), link.refusals["network_cutoff_release"]);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].at("code"), std::string(64, 'A'));

  link.refusals.clear();
  link.data["network_cutoff_release"] = json::Value::parse(R"({"said":"Network given back."})");
  EXPECT_EQ(release(&link, "b3xn 8jlc 2hvf").value(), "Network given back.");
  // An answer without "said" still gives a sentence, the same one the service used above.
  link.data["network_cutoff_release"] = json::Value::object();
  EXPECT_EQ(release(&link, "b3xn 8jlc 2hvf").value(), "Network given back.");
}

}  // namespace cutoff_commands_test
}  // namespace app_lib::commands::cutoff
