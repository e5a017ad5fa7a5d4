#include "platform/desktop/browser_profiles.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace app_lib::platform::browser_profiles {
namespace {

namespace fs = std::filesystem;

class BrowserProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("browser-profiles-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    for (const char* name : {"LOCALAPPDATA", "APPDATA"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  void TearDown() override {
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("APPDATA");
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
  EXPECT_EQ(data_roots().roaming, std::nullopt) << "a variable that is not valid text names no folder";
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(data_roots().local, std::nullopt);
}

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
  for (const char* name : {"Profile 2", "Default", "Profile 1", "Profile", "profile 3", "System Profile"})
    fs::create_directories(data / name);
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
  EXPECT_EQ(firefox_profiles(root_), (std::vector<fs::path>{profiles / "a.default-release",
                                                            profiles / "b.other", profiles / "c.linked"}));
  EXPECT_TRUE(firefox_profiles(root_ / "missing").empty());
}

}  // namespace
}  // namespace app_lib::platform::browser_profiles
