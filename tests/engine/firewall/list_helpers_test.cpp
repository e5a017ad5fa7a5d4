#include "engine/firewall/list_helpers.h"

#include <gtest/gtest.h>

namespace app_lib::engine::lists {
namespace list_helpers_test {

TEST(ListHelpersAntivirus, ProductsAndTheirStates) {
  const auto products = antivirus_products(
      "Windows Defender|397568\r\n"   // 0x61100: bits 12-15 hold 1
      "  Other AV | 393472 \r\n"       // 0x60100: 0 there; the name as it stands before "|"
      "no bar here\n"
      "Empty state|\n"
      "Signed|+4096\n"
      "Too large|4294971392\n"
      "Dash|-\n"
      "Words|on\n");
  const std::vector<AntivirusProduct> expected{{"Windows Defender", true}, {"Other AV ", false}, {"Empty state", false},
                                               {"Signed", true},           {"Too large", false}, {"Dash", false},
                                               {"Words", false}};
  EXPECT_EQ(products, expected);
  EXPECT_TRUE(antivirus_state_on("4096"));
  EXPECT_TRUE(antivirus_state_on("65535") == false);  // 0xFFFF: bits 12-15 hold 15
  EXPECT_FALSE(antivirus_state_on("+"));
}

TEST(ListHelpersWords, SplittingTexts) {
  EXPECT_EQ(split_at_any("a-b..c_", '-', '.', '_'), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_at_any("", '-', '.', '_'), std::vector<std::string>{});
  EXPECT_EQ(split_words("Sign in: paypal.com-secure, привет 42!"),
            (std::vector<std::string>{"Sign", "in", "paypal.com", "secure", "привет", "42"}));
  EXPECT_EQ(split_words("  --  "), std::vector<std::string>{});
}

}  // namespace list_helpers_test
}  // namespace app_lib::engine::lists
