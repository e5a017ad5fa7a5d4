#include "engine/firewall/list_helpers.h"

#include <gtest/gtest.h>

#include "store/db/database.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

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

TEST(ListHelpersWatching, KnownWatchersAndValueTexts) {
  test_support::TempFolder temp;
  auto database = db::Database::open(temp.path());
  ASSERT_TRUE(database);
  EXPECT_TRUE(app_lib::watching::known_set(**database).empty());
  ASSERT_TRUE(db::sqlite::set_setting(**database, "watching_known", R"(["remote:a","remote:a","proxy:b"])"));
  EXPECT_EQ(app_lib::watching::known_set(**database), (std::set<std::string, std::less<>>{"proxy:b", "remote:a"}));

  namespace reg = platform::registry;
  reg::Registry registry(reg::Options{temp.path() / "registry", "test", true, {}});
  auto key = registry.create_key(reg::Hive::LocalMachine, "Software\\Watched");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_dword("On", 1));
  ASSERT_TRUE(key->set_value("Path", reg::Value::expand_sz("%ProgramFiles%\\Tool")));
  ASSERT_TRUE(key->set_value("Hosts", reg::Value::multi_sz({"a.example", "b.example"})));
  ASSERT_TRUE(key->set_binary("Blob", std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE(key->set_value("Short", reg::Value{reg::ValueType::Dword, {1, 2}}));
  EXPECT_EQ(app_lib::watching::registry_value_texts(*key),
            (std::vector<std::pair<std::string, std::string>>{{"On", "1"},
                                                              {"Path", "%ProgramFiles%\\Tool"},
                                                              {"Hosts", "a.example\nb.example"},
                                                              {"Blob", ""},
                                                              {"Short", ""}}));
}

}  // namespace list_helpers_test
}  // namespace app_lib::engine::lists
