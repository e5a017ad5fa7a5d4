#include "engine/web_protection/browser_dns.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace app_lib::web_protection {
namespace {

using test_support::TempFolder;

TEST(BrowserSecureDns, OnlyTheSecureModeCounts) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {
      {R"({"dns_over_https":{"mode":"secure","templates":"x"}})", true},
      {R"({"dns_over_https":{"mode":"automatic"}})", false},
      {R"({"dns_over_https":{"mode":"Secure"}})", false},
      {R"({"dns_over_https":"secure"})", false},
      {R"({"other":{}})", false},
      {R"({"dns_over_https":{"mode":"secure"})", false},
      {"", false},
  };
  TempFolder folder;
  int n = 0;
  for (const auto& c : cases) {
    const auto file = folder.write("b" + std::to_string(n++) + "/Local State", c.text);
    EXPECT_EQ(browser_secure_dns_on(file), c.on) << c.text;
  }
  EXPECT_FALSE(browser_secure_dns_on(folder / "missing" / "Local State"));
}

TEST(BrowserSecureDns, FirefoxTrrModesTwoAndThree) {
  EXPECT_TRUE(firefox_prefs_trr_on("  user_pref(\"network.trr.mode\", 3);\r\n"));
  EXPECT_TRUE(firefox_prefs_trr_on("user_pref(\"network.trr.mode\",2);"));
  EXPECT_TRUE(firefox_prefs_trr_on("user_pref(\"a\", 1);\nuser_pref(\"network.trr.mode\", 2);\n"));
  EXPECT_FALSE(firefox_prefs_trr_on("user_pref(\"network.trr.mode\", 5);"));
  EXPECT_FALSE(firefox_prefs_trr_on("user_pref(\"network.trr.mode\", 2 );"));
  EXPECT_FALSE(firefox_prefs_trr_on("user_pref( \"network.trr.mode\", 2);"));
}

TEST(BrowserSecureDns, BrowsersWhoseSecureDnsGoesPastTheFilter) {
  TempFolder local, roaming;
  local.write("Microsoft/Edge/User Data/Local State", R"({"dns_over_https":{"mode":"secure"}})");
  local.write("Google/Chrome/User Data/Local State", R"({"dns_over_https":{"mode":"automatic"}})");
  // Opera keeps its settings below the roaming folder, not the local one.
  local.write("Opera Software/Opera Stable/Local State", R"({"dns_over_https":{"mode":"secure"}})");
  roaming.write("Mozilla/Firefox/Profiles/a/prefs.js", "user_pref(\"network.trr.mode\", 2);\n");
  roaming.write("Mozilla/Firefox/Profiles/b/prefs.js", "user_pref(\"network.trr.mode\", 3);\n");
  const auto found = browsers_with_secure_dns(local.path(), roaming.path());
  EXPECT_EQ(found, (std::vector<GoesPastEntry>{{"Microsoft Edge", "edge://settings/privacy"},
                                               {"Firefox", "about:preferences#privacy"}}));

  roaming.write("Opera Software/Opera Stable/Local State", R"({"dns_over_https":{"mode":"secure"}})");
  EXPECT_EQ(browsers_with_secure_dns(local.path(), roaming.path()).size(), 3u);
}

}  // namespace
}  // namespace app_lib::web_protection
