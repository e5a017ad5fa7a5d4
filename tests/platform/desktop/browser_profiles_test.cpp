/*
 * Checks where browsers keep their profiles and caches in two layouts: the Windows one, chosen by
 * LOCALAPPDATA, and the XDG one used without it. Environment variables give the data roots, the
 * roots give a folder for each browser, and the profiles come from the folders on disk or from the
 * text of profiles.ini. The fixture puts the variables back and removes its folder after each
 * test; many tests pass roots built by hand and so do not depend on the environment.
 */
#include "platform/desktop/browser_profiles.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace app_lib::platform::browser_profiles {
namespace {

namespace fs = std::filesystem;

// The variables that the fixture saves and restores. A test that sets another one must add it
// here, or its value stays for the tests that follow.
constexpr const char* kProfileVariables[] = {"LOCALAPPDATA", "APPDATA", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"};

// The parent folders are made first because a file stream does not create them. The stream is a
// temporary, so the text is written out and the file closed when the statement ends.
void write_profile_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class BrowserProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test runs at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("browser-profiles-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    // Only variables that are set are saved, so one missing from saved_ was unset before the test.
    for (const char* name : kProfileVariables)
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  void TearDown() override {
    // Clearing all of them first makes a variable that was unset before the test unset again,
    // instead of keeping the test's value.
    for (const char* name : kProfileVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root_);
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(BrowserProfiles, RootsAreTheVariablesThatHoldText) {
  ::setenv("LOCALAPPDATA", "/home/ann/AppData/Local", 1);
  ::setenv("APPDATA", "", 1);
  auto roots = data_roots();
  EXPECT_EQ(roots.local, fs::path("/home/ann/AppData/Local"));
  EXPECT_EQ(roots.roaming, std::nullopt) << "an empty variable names no folder";
  ::setenv("APPDATA", "/home/ann/\xff", 1);
  // The byte 0xff never occurs in UTF-8.
  EXPECT_EQ(data_roots().roaming, std::nullopt) << "a variable that is not valid text names no folder";
}

// Without LOCALAPPDATA the roots are this computer's own folders: the XDG
// variables when they name absolute folders, else those below HOME.
TEST_F(BrowserProfiles, WithoutTheEmulationTheRootsAreTheXdgFolders) {
  ::unsetenv("LOCALAPPDATA");
  ::setenv("APPDATA", "/home/ann/AppData/Roaming", 1);
  ::setenv("HOME", "/home/ann", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  const auto roots = data_roots();
  EXPECT_EQ(roots.local, std::nullopt);
  EXPECT_EQ(roots.roaming, std::nullopt) << "APPDATA alone does not choose the emulation";
  EXPECT_EQ(roots.config, fs::path("/xdg/config"));
  EXPECT_EQ(roots.cache, fs::path("/home/ann/.cache")) << "a relative XDG folder is ignored";
  EXPECT_EQ(roots.home, fs::path("/home/ann"));
  ::setenv("LOCALAPPDATA", "/L", 1);
  EXPECT_EQ(data_roots().config, std::nullopt) << "the emulation, where it is set, holds alone";
}

TEST_F(BrowserProfiles, EachBrowserInTheConfigurationAndCacheFolders) {
  // The local and roaming roots stay empty here, which selects the XDG layout.
  const DataRoots roots{.config = fs::path("/c"), .cache = fs::path("/k"), .home = fs::path("/h")};
  const std::pair<Chromium, const char*> cases[] = {
      {Chromium::chrome, "google-chrome"}, {Chromium::chromium, "chromium"},
      {Chromium::edge, "microsoft-edge"},  {Chromium::brave, "BraveSoftware/Brave-Browser"},
      {Chromium::opera, "opera"},
  };
  for (const auto& [browser, folder] : cases) {
    // Both layouts of a browser share one subfolder: Brave gives /c/BraveSoftware/Brave-Browser
    // for settings and the same path below /k for caches.
    EXPECT_EQ(user_data_folder(browser, roots), fs::path("/c") / folder);
    EXPECT_EQ(cache_folder(browser, roots), fs::path("/k") / folder);
  }
  // Without a root there is no folder, rather than a relative path that would depend on the
  // working directory.
  EXPECT_EQ(user_data_folder(Chromium::chrome, DataRoots{}), std::nullopt);
  EXPECT_EQ(cache_folder(Chromium::chromium, {fs::path("/L"), std::nullopt}),
            fs::path("/L/Chromium/User Data"))
      << "the emulated layout keeps caches beside the settings";
}

// Opera lies below the roaming root and the others below the local one. When a browser's own root
// is missing the other is not tried, as the last two checks show.
TEST_F(BrowserProfiles, EachBrowserUnderItsOwnRoot) {
  const DataRoots roots{fs::path("/L"), fs::path("/R")};
  EXPECT_EQ(user_data_folder(Chromium::chrome, roots), fs::path("/L/Google/Chrome/User Data"));
  EXPECT_EQ(user_data_folder(Chromium::edge, roots), fs::path("/L/Microsoft/Edge/User Data"));
  EXPECT_EQ(user_data_folder(Chromium::brave, roots), fs::path("/L/BraveSoftware/Brave-Browser/User Data"));
  EXPECT_EQ(user_data_folder(Chromium::opera, roots), fs::path("/R/Opera Software/Opera Stable"));
  EXPECT_EQ(user_data_folder(Chromium::chrome, {std::nullopt, fs::path("/R")}), std::nullopt);
  EXPECT_EQ(user_data_folder(Chromium::opera, {fs::path("/L"), std::nullopt}), std::nullopt);
}

// Only real folders named "Default" or "Profile ..." are profiles: not a
// link to one, not a file, not another spelling.
TEST_F(BrowserProfiles, ChromiumProfilesAreRealFoldersInNameOrder) {
  const fs::path data = root_ / "User Data";
  // "Profile" lacks the space and number, "profile 3" differs in case, and "System Profile" does
  // not begin with the word. "Profile 2" is made first, so the sorted result does not come from
  // the order of creation.
  for (const char* name : {"Profile 2", "Default", "Profile 1", "Profile", "profile 3", "System Profile"})
    fs::create_directories(data / name);
  // Following this link would list the same profile twice, as Profile 1 and as Profile 4.
  fs::create_directory_symlink(data / "Profile 1", data / "Profile 4");
  std::ofstream(data / "Profile 5") << "file";
  EXPECT_EQ(chromium_profiles(data),
            (std::vector<fs::path>{data / "Default", data / "Profile 1", data / "Profile 2"}));
  EXPECT_TRUE(chromium_profiles(root_ / "missing").empty());
}

// Every entry of Firefox's profiles folder, a link among them: the cache
// tools measure a linked profile but never empty it through the link.
TEST_F(BrowserProfiles, FirefoxProfilesAreTheEntriesOfItsProfilesFolder) {
  const fs::path profiles = root_ / "Mozilla" / "Firefox" / "Profiles";
  fs::create_directories(profiles / "b.other");
  fs::create_directories(profiles / "a.default-release");
  fs::create_directory_symlink(profiles / "b.other", profiles / "c.linked");
  const std::vector<fs::path> all{profiles / "a.default-release", profiles / "b.other", profiles / "c.linked"};
  // Settings are looked up below the roaming root, the second member, and caches below the local
  // one, the first. The path below either root is the same, so one tree serves both checks.
  EXPECT_EQ(firefox_profiles({std::nullopt, root_}, FirefoxPart::settings), all);
  EXPECT_EQ(firefox_profiles({root_, std::nullopt}, FirefoxPart::caches), all);
  EXPECT_TRUE(firefox_profiles({root_ / "missing", root_ / "missing"}, FirefoxPart::settings).empty());
}

// Folders come in the order of the text, not of the section numbers, so Profile1 precedes
// Profile0. A path without IsRelative is taken as relative, and line ends may be CRLF. Dropped are
// a path that climbs out of the base, a relative path said to be absolute, a folder already listed
// (Profile5 repeats Profile1), and the paths of sections that are not profiles.
TEST(ProfilesIni, ProfileSectionsGiveTheirFolders) {
  const std::string text =
      "[Install4F96D1932A9F858E]\nDefault=abcd.default-release\n\n"
      "[Profile1]\r\nName=default\r\nIsRelative=1\r\nPath=efgh.default\r\n\n"
      "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\nDefault=1\n\n"
      "[Profile2]\nIsRelative=0\nPath=/srv/ff/work\n"
      "[Profile3]\nPath=../../outside\n"
      "[Profile4]\nIsRelative=0\nPath=relative-but-said-absolute\n"
      "[Profile5]\nPath=efgh.default\n"
      "[General]\nStartWithLastProfile=1\nPath=not-a-profile\n";
  EXPECT_EQ(profiles_ini_folders(text, "/h/.mozilla/firefox"),
            (std::vector<fs::path>{"/h/.mozilla/firefox/efgh.default", "/h/.mozilla/firefox/abcd.default-release",
                                   "/srv/ff/work"}));
  EXPECT_TRUE(profiles_ini_folders("", "/b").empty());
}

// Here Firefox's profiles are those profiles.ini lists: settings in
// ~/.mozilla/firefox, caches in the cache folder's mozilla/firefox; the
// configuration folder's mozilla/firefox only where ~/.mozilla has none.
TEST_F(BrowserProfiles, FirefoxProfilesHereComeFromProfilesIni) {
  // None of the profile folders named below is ever created: the list rests on the text of
  // profiles.ini alone.
  const DataRoots roots{.config = root_ / "config", .cache = root_ / "cache", .home = root_};
  EXPECT_TRUE(firefox_profiles(roots, FirefoxPart::settings).empty()) << "no profiles.ini, no profiles";
  write_profile_file(root_ / "config/mozilla/firefox/profiles.ini", "[Profile0]\nPath=x.xdg\n");
  EXPECT_EQ(firefox_profiles(roots, FirefoxPart::settings),
            std::vector<fs::path>{root_ / "config/mozilla/firefox/x.xdg"});
  // Once this file exists it is the only one read, so x.xdg from the configuration folder is no
  // longer listed.
  write_profile_file(root_ / ".mozilla/firefox/profiles.ini", "[Profile0]\nPath=a.default-release\n");
  EXPECT_EQ(firefox_profiles(roots, FirefoxPart::settings),
            std::vector<fs::path>{root_ / ".mozilla/firefox/a.default-release"});
  // The cache folder has no profiles.ini of its own; the names come from the settings side and are
  // placed below the cache root.
  EXPECT_EQ(firefox_profiles(roots, FirefoxPart::caches),
            std::vector<fs::path>{root_ / "cache/mozilla/firefox/a.default-release"});
}

}  // namespace
}  // namespace app_lib::platform::browser_profiles
