/*
 * Checks when a browser counts as using its own secure DNS, which goes past the filter. Settings
 * files are written into temporary folders laid out as the browsers keep them, first for one
 * Chromium browser and for Firefox's preference text alone, then for browsers_with_secure_dns,
 * which gathers them into a list of names and settings pages. The last test runs the same list
 * over the real folders of the computer and checks that each browser named has its settings there.
 */
#include "engine/web_protection/browser_dns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/temp_folder.h"

namespace app_lib::web_protection {
namespace {

using test_support::TempFolder;

// The mode must be exactly "secure", in lower case, inside a dns_over_https object. Text that is
// not valid JSON, such as the row lacking its last brace or the empty file, counts as off rather
// than as an error.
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
  namespace bp = platform::browser_profiles;
  TempFolder folder;
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets a home of its own (h0, h1 and so on), so no row can read the file of the one
    // before.
    const std::string home = "h" + std::to_string(n++);
    folder.write(home + "/chromium/Local State", c.text);
    EXPECT_EQ(chromium_secure_dns_on(bp::Chromium::chromium, bp::DataRoots{.config = folder / home}), c.on)
        << c.text;
  }
  // Neither a folder that does not exist nor roots with no folder set is an error; both read as
  // off.
  EXPECT_FALSE(chromium_secure_dns_on(bp::Chromium::chromium, bp::DataRoots{.config = folder / "missing"}));
  EXPECT_FALSE(chromium_secure_dns_on(bp::Chromium::chromium, bp::DataRoots{}));
}

// The line is matched in the form Firefox writes. Blanks before it, a CRLF ending and a missing
// blank after the comma are accepted, but blanks just inside the brackets are not. Mode 5 is
// Firefox's "off by choice".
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
  // Two profiles with it on must still give a single Firefox entry.
  roaming.write("Mozilla/Firefox/Profiles/a/prefs.js", "user_pref(\"network.trr.mode\", 2);\n");
  roaming.write("Mozilla/Firefox/Profiles/b/prefs.js", "user_pref(\"network.trr.mode\", 3);\n");
  // Filled by position: the local folder first, then the roaming one.
  const platform::browser_profiles::DataRoots roots{local.path(), roaming.path()};
  const auto found = browsers_with_secure_dns(roots);
  EXPECT_EQ(found, (std::vector<GoesPastEntry>{{"Microsoft Edge", "edge://settings/privacy"},
                                               {"Firefox", "about:preferences#privacy"}}));

  // The same text as in the local folder now counts, which shows that the place alone kept Opera
  // out above.
  roaming.write("Opera Software/Opera Stable/Local State", R"({"dns_over_https":{"mode":"secure"}})");
  EXPECT_EQ(browsers_with_secure_dns(roots).size(), 3u);
}

// A home laid out as this computer's browsers lay it out: Chromium and Brave
// in ~/.config, Firefox's profiles as profiles.ini lists them in
// ~/.mozilla/firefox (a profile folder it does not list is not read).
TEST(BrowserSecureDns, BrowsersHereInTheirOwnFolders) {
  TempFolder home;
  home.write(".config/chromium/Local State", R"({"dns_over_https":{"mode":"secure","templates":"https://d.example/q"}})");
  home.write(".config/BraveSoftware/Brave-Browser/Local State", R"({"dns_over_https":{"mode":"off"}})");
  home.write(".config/google-chrome/Local State", R"({"dns_over_https":{"mode":"automatic"}})");
  // Mode 3 would put Firefox on the list if this folder were read; the listed profile has mode 5,
  // so Firefox's absence below shows that only listed profiles count.
  home.write(".mozilla/firefox/unlisted.old/prefs.js", "user_pref(\"network.trr.mode\", 3);\n");
  // IsRelative=1 means that Path starts from the folder holding profiles.ini.
  home.write(".mozilla/firefox/profiles.ini", "[Profile0]\nName=default-release\nIsRelative=1\nPath=ab.default-release\n");
  home.write(".mozilla/firefox/ab.default-release/prefs.js", "user_pref(\"network.trr.mode\", 5);\n");
  const platform::browser_profiles::DataRoots roots{
      .config = home / ".config", .cache = home / ".cache", .home = home.path()};
  EXPECT_EQ(browsers_with_secure_dns(roots),
            (std::vector<GoesPastEntry>{{"Chromium", "chrome://settings/security"}}));

  // Only the listed profile changes. Its mode now stands on the second line, behind another
  // network.trr setting that must not be taken for it.
  home.write(".mozilla/firefox/ab.default-release/prefs.js",
             "user_pref(\"network.trr.uri\", \"https://d.example/q\");\nuser_pref(\"network.trr.mode\", 2);\n");
  EXPECT_EQ(browsers_with_secure_dns(roots),
            (std::vector<GoesPastEntry>{{"Chromium", "chrome://settings/security"},
                                        {"Firefox", "about:preferences#privacy"}}));
}

// This computer's own browsers: a browser is named only when its Local State
// (or a Firefox profile's prefs.js) is on disk where its folder lies.
TEST(BrowserSecureDns, ThisComputersBrowsers) {
  // With this variable set, the folders would be those of the emulated layout, not the computer's
  // own.
  if (std::getenv("LOCALAPPDATA")) GTEST_SKIP() << "the emulated layout is set for this run";
  namespace bp = platform::browser_profiles;
  const auto roots = bp::data_roots();
  const std::pair<const char*, bp::Chromium> rows[] = {{"Google Chrome", bp::Chromium::chrome},
                                                       {"Chromium", bp::Chromium::chromium},
                                                       {"Microsoft Edge", bp::Chromium::edge},
                                                       {"Brave", bp::Chromium::brave},
                                                       {"Opera", bp::Chromium::opera}};
  // The outcome depends on the computer: where no browser has secure DNS on, the loop has no pass
  // and nothing is checked.
  for (const auto& entry : browsers_with_secure_dns(roots)) {
    if (entry.browser == "Firefox") {
      EXPECT_FALSE(bp::firefox_profiles(roots, bp::FirefoxPart::settings).empty());
      continue;
    }
    const auto row = std::find_if(std::begin(rows), std::end(rows),
                                  [&](const auto& r) { return entry.browser == r.first; });
    // A name that the table does not know ends the test here, before row is dereferenced.
    ASSERT_NE(row, std::end(rows)) << entry.browser;
    const auto folder = bp::user_data_folder(row->second, roots);
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(*folder / "Local State")) << entry.browser;
  }
}

}  // namespace
}  // namespace app_lib::web_protection
