/*
 * Checks that the program finds its own folder, and that the list of a user's known folders keeps
 * its order and leaves out one that is turned off.
 */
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

TEST(ExeFolderTest, IsTheFolderOfTheRunningProgram) {
  auto folder = exe_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(fs::exists(*folder / "corvantis_tests"));
}

TEST(KnownUserFoldersTest, InOrderWithoutTheOnesTheSystemDoesNotName) {
  std::random_device rd;
  fs::path home = fs::temp_directory_path() / ("corvantis-home-" + std::to_string(rd()));
  fs::create_directories(home / "cfg");
  // A folder set to the home folder itself counts as turned off. The stream is a temporary, so the
  // file is closed and complete after this statement.
  std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME\"\n";
  const char* old_home = std::getenv("HOME");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointers getenv returned.
  std::string saved_home = old_home ? old_home : "";
  std::string saved_config = old_config ? old_config : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);

  // Read while the changed variables stand; they are put back before the result is checked.
  const auto paths = known_folders::user_folders();

  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
  old_config ? ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  std::error_code ec;
  fs::remove_all(home, ec);

  // Videos is turned off in the user-dirs file, so it is left out.
  EXPECT_EQ(paths, (std::vector<fs::path>{home / "Desktop", home / "Documents", home / "Downloads",
                                          home / "Pictures", home / "Music"}));
}

}  // namespace
}  // namespace app_lib
