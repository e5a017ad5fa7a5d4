// The system package manager's version order on a table of pairs, and the
// texts it does not read as versions.
#include "platform/packages/debian_version.h"

#include <gtest/gtest.h>

namespace app_lib::platform::debian_version {
namespace debian_version_test {

TEST(DebianVersionOrder, PairsInOrder) {
  struct Case {
    std::string_view a, b;
    int order;
  };
  const Case cases[] = {
      {"1.0", "1.0", 0},
      {"1.0", "1.1", -1},
      {"1.10", "1.9", 1},
      {"1.01", "1.1", 0},             // leading zeros count for nothing
      {"1:0.1", "2.0", 1},            // the epoch first
      {"0:1.0", "1.0", 0},            // epoch 0 is no epoch
      {"1.0~rc1", "1.0", -1},         // "~" before the end
      {"1.0~rc1", "1.0~rc2", -1},
      {"1.0~~", "1.0~", -1},
      {"1.0", "1.0a", -1},            // the end before a letter
      {"1.0a", "1.0+", -1},           // letters before other marks
      {"1.0+b1", "1.0.1", -1},        // "+" before "."
      {"1.0-1", "1.0-2", -1},         // the revision last
      {"1.0-10", "1.0-9", 1},
      {"1.0", "1.0-0", 0},            // no revision is revision 0
      {"5.2.15-2+b8", "5.2.15-2+b13", -1},
      {"2.36-9+deb12u13", "2.36-9+deb12u14", -1},
      {"1.2-3-4", "1.2-3-5", -1},     // the revision after the last "-"
      {"252.39-1~deb12u1", "252.39-1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(DebianVersionOrder, TextsThatAreNoVersion) {
  for (std::string_view bad : {"", "a1.0", "1.0-", ":1.0", "x:1.0", "1:", "1.0 beta", "1.0-r_1", "1.0/2"}) {
    EXPECT_FALSE(compare(bad, "1.0")) << bad;
    EXPECT_FALSE(compare("1.0", bad)) << bad;
  }
  for (std::string_view good : {"0", "1:2.3-4", "1:2:3", "2.0+dfsg-1~bpo12+1", "1.0~"}) EXPECT_EQ(compare(good, good), 0) << good;
}

}  // namespace debian_version_test
}  // namespace app_lib::platform::debian_version
