#include "platform/system/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/system/paths.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

class ProgramDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    std::random_device rd;
    temp_ = fs::temp_directory_path() / ("corvantis-folders-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(temp_);
    platform::Folders mine = saved_;
    mine.data = temp_ / "data";
    platform::set_folders(mine);
  }
  void TearDown() override {
    platform::set_folders(saved_);
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }
  fs::path data() const { return temp_ / "data"; }
  std::string log() const {
    std::ifstream in(data() / "update-service.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::vector<fs::path> moved_aside(const std::string& name) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data())) {
      if (e.path().filename().string().starts_with(name + ".untrusted-")) out.push_back(e.path());
    }
    return out;
  }

  platform::Folders saved_;
  fs::path temp_;
};

TEST_F(ProgramDataTest, MakesAnOwnerOnlyFolderAndKeepsAGoodOne) {
  auto made = paths::program_data("Corvantis");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, data() / "Corvantis");
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_EQ(mode_of(*made), 0700u);

  std::ofstream(*made / "job.json") << "{}";
  auto again = paths::program_data("Corvantis");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(fs::exists(*again / "job.json"));
  EXPECT_TRUE(moved_aside("Corvantis").empty());
  EXPECT_EQ(log(), "");
}

TEST_F(ProgramDataTest, MovesAsideWhatItDidNotMake) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool needs_root;
  } cases[] = {
      {"a plain file", [](const fs::path& p) { std::ofstream(p) << "planted"; }, false},
      {"a link to a folder",
       [this](const fs::path& p) {
         fs::create_directories(temp_ / "elsewhere");
         fs::create_directory_symlink(temp_ / "elsewhere", p);
       },
       false},
      {"a folder open to others",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0755);
         std::ofstream(p / "planted.exe") << "x";
       },
       false},
      {"another account's folder",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0700);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    std::string name = "Case" + std::to_string(n++);
    fs::create_directories(data());
    c.plant(data() / name);

    auto made = paths::program_data(name);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(*made)));
    EXPECT_EQ(mode_of(*made), 0700u);
    EXPECT_TRUE(fs::is_empty(*made));
    auto aside = moved_aside(name);
    ASSERT_EQ(aside.size(), 1u);
    // What was there is kept, only renamed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside[0])));
    EXPECT_NE(
        log().find((data() / name).string() + " was not made by this service; moved to " + aside[0].string()),
        std::string::npos)
        << log();
  }
}

TEST_F(ProgramDataTest, NoDataFolderIsSaidPlainly) {
  platform::Folders none = platform::folders();
  none.data.clear();
  platform::set_folders(none);
  auto made = paths::program_data("Corvantis");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Windows did not say where ProgramData is");
}

TEST(ExeFolderTest, IsTheFolderOfTheRunningProgram) {
  auto folder = exe_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(fs::exists(*folder / "corvantis_tests"));
}

TEST(DefaultDuplicateFoldersTest, KnownFoldersInOrderAllIncluded) {
  std::random_device rd;
  fs::path home = fs::temp_directory_path() / ("corvantis-home-" + std::to_string(rd()));
  fs::create_directories(home / "cfg");
  std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME\"\n";
  const char* old_home = std::getenv("HOME");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  std::string saved_home = old_home ? old_home : "";
  std::string saved_config = old_config ? old_config : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);

  auto list = engine::files::default_duplicate_folders();

  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
  old_config ? ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  std::error_code ec;
  fs::remove_all(home, ec);

  std::vector<fs::path> paths;
  for (const auto& entry : list) {
    EXPECT_TRUE(entry.included);
    paths.push_back(entry.path);
  }
  // Videos is turned off in the user-dirs file, so it is left out.
  EXPECT_EQ(paths, (std::vector<fs::path>{home / "Desktop", home / "Documents", home / "Downloads",
                                          home / "Pictures", home / "Music"}));
}

}  // namespace
}  // namespace app_lib
