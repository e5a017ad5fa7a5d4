#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

fs::path fresh_temp_folder() {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / ("corvantis-paths-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

// Sets environment variables for one test and puts the old values back.
class EnvTest : public ::testing::Test {
 protected:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = env(name);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    if (!temp_.empty()) fs::remove_all(temp_, ec);
  }
  const fs::path& temp() {
    if (temp_.empty()) temp_ = fresh_temp_folder();
    return temp_;
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  fs::path temp_;
};

using FoldersTest = EnvTest;

TEST_F(FoldersTest, DefaultsFollowTheEnvironmentAndEachOther) {
  for (const char* name :
       {"CORVANTIS_DATA_DIR", "CORVANTIS_PLATFORM_ROOT", "CORVANTIS_TOOLS_DIR", "CORVANTIS_RUNTIME_DIR",
        "CORVANTIS_USER_CONFIG_DIR", "CORVANTIS_SERVICE_RUNTIME_DIR"}) {
    set(name, std::nullopt);
  }
  set("XDG_CONFIG_HOME", "/home/p/cfg");
  Folders plain = default_folders();
  EXPECT_EQ(plain.data, "/var/lib/corvantis");
  EXPECT_EQ(plain.root, "/var/lib/corvantis/platform");
  EXPECT_EQ(plain.tools, "/var/lib/corvantis/platform/tools");
  EXPECT_EQ(plain.user_config, "/home/p/cfg/corvantis");
  EXPECT_EQ(plain.service_runtime, "/run/corvantis");

  set("CORVANTIS_DATA_DIR", "/srv/data");
  Folders moved = default_folders();
  EXPECT_EQ(moved.root, "/srv/data/platform");
  EXPECT_EQ(moved.tools, "/srv/data/platform/tools");

  set("CORVANTIS_PLATFORM_ROOT", "/srv/root");
  set("CORVANTIS_TOOLS_DIR", "/srv/tools");
  set("CORVANTIS_RUNTIME_DIR", "/srv/run");
  set("CORVANTIS_USER_CONFIG_DIR", "/srv/config");
  set("CORVANTIS_SERVICE_RUNTIME_DIR", "/srv/service-run");
  Folders set_all = default_folders();
  EXPECT_EQ(set_all.data, "/srv/data");
  EXPECT_EQ(set_all.root, "/srv/root");
  EXPECT_EQ(set_all.tools, "/srv/tools");
  EXPECT_EQ(set_all.runtime, "/srv/run");
  EXPECT_EQ(set_all.user_config, "/srv/config");
  EXPECT_EQ(set_all.service_runtime, "/srv/service-run");
}

TEST_F(FoldersTest, SetFoldersChangesWhatTheProcessSees) {
  Folders before = folders();
  Folders mine = before;
  mine.tools = "/somewhere/tools";
  set_folders(mine);
  EXPECT_EQ(folders().tools, "/somewhere/tools");
  EXPECT_EQ(system_folder(), "/somewhere/tools");
  set_folders(before);
  EXPECT_EQ(folders().tools, before.tools);
}

using KnownFoldersTest = EnvTest;

TEST_F(KnownFoldersTest, UserDirsFileWinsAndTheUsualFoldersFillIn) {
  fs::path home = temp() / "home";
  fs::path config = temp() / "config";
  fs::create_directories(config);
  set("HOME", home.string());
  set("XDG_CONFIG_HOME", config.string());
  std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                              "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n"
                                              "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
                                              "XDG_MUSIC_DIR=\"$HOME/\"\n"
                                              "XDG_VIDEOS_DIR=relative/not/quoted\n";
  struct Case {
    KnownFolder folder;
    std::optional<fs::path> expected;
  } cases[] = {
      {KnownFolder::Desktop, home / "Schreibtisch"},
      {KnownFolder::Documents, fs::path("/srv/shared docs")},
      {KnownFolder::Pictures, home / "My \"Pics\""},
      {KnownFolder::Music, std::nullopt},            // turned off: the home folder itself
      {KnownFolder::Videos, home / "Videos"},        // unusable line: the usual folder
      {KnownFolder::Downloads, home / "Downloads"},  // not in the file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(known_folder(c.folder), c.expected) << static_cast<int>(c.folder);
  }

  set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(local_app_data(), home / ".local" / "share");
  set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(local_app_data(), fs::path("/data/home"));
}

TEST(ExecutablePathTest, NamesTheRunningProgram) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "corvantis_tests");
}

}  // namespace
}  // namespace app_lib::platform
