#include "platform/desktop/opener.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace app_lib::platform::opener {
namespace {

namespace fs = std::filesystem;

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("opener-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "folder" / "file.txt") << "x";
  }
  void TearDown() override {
    set_program(std::nullopt);
    fs::remove_all(root_);
  }
  // A stand-in that notes each argument it was given and ends with `code`.
  void stand_in(const std::string& body) {
    const fs::path script = root_ / "open.sh";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \""
                          << (root_ / "args").string() << "\"; done\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    set_program(script);
  }
  std::vector<std::string> args_seen() {
    std::vector<std::string> lines;
    for (int i = 0; i < 500 && lines.empty(); ++i) {
      std::ifstream in(root_ / "args");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }
  fs::path root_;
};

TEST_F(Opener, FoldersAreOpenedWithThePathAsOneArgument) {
  stand_in("exit 0");
  const fs::path odd = root_ / "folder" / "a b; $(echo no)";
  fs::create_directories(odd);
  ASSERT_TRUE(open_folder(odd));
  EXPECT_EQ(args_seen(), std::vector<std::string>{odd.string()});
}

TEST_F(Opener, AFileShowsItsFolderWithoutWaiting) {
  // The stand-in runs until the test lets it go, so a show_file that waited
  // for it would never return. It also ends once the test's folder is gone,
  // should the folder be removed before it saw the release.
  const fs::path release = root_ / "release";
  stand_in("while [ -d '" + root_.string() + "' ] && [ ! -e '" + release.string() +
           "' ]; do sleep 0.05; done");
  ASSERT_TRUE(show_file(root_ / "folder" / "file.txt"));
  EXPECT_EQ(args_seen(), std::vector<std::string>{(root_ / "folder").string()});
  std::ofstream(release) << "";
}

TEST_F(Opener, FailuresGiveTheOpenersNumber) {
  stand_in("exit 4");
  auto refused = open_folder(root_ / "folder");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 4);
  set_program(root_ / "missing");
  auto missing = open_folder(root_ / "folder");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().code);
  EXPECT_FALSE(show_file(root_ / "folder" / "file.txt"));
}

}  // namespace
}  // namespace app_lib::platform::opener
