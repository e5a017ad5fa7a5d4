#include "platform/process/hidden_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/system/paths.h"

namespace app_lib::hidden {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts stand-in tools (small shell scripts) into a temporary system folder.
class HiddenRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    std::random_device rd;
    temp_ = fs::temp_directory_path() / ("corvantis-run-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(temp_ / "tools");
    platform::Folders mine = saved_;
    mine.tools = temp_ / "tools";
    platform::set_folders(mine);
  }
  void TearDown() override {
    platform::set_folders(saved_);
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }

  Command tool(const std::string& name, const std::string& body, std::vector<std::string> args = {}) {
    fs::path path = tool_path(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return Command{path, std::move(args), kCreateNoWindow};
  }

  std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Gone means: no such process, or only its zombie left for init to reap.
  static bool gone(const std::string& pid_text) {
    int pid = std::stoi(pid_text);
    for (int i = 0; i < 50; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  platform::Folders saved_;
  fs::path temp_;
};

TEST_F(HiddenRunTest, CollectsOutputAndExitCode) {
  auto out = run_with_timeout(tool("x.exe", "printf x; echo 'to stderr' >&2; exit 3"), 15s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_bytes, std::vector<std::uint8_t>{'x'});
  EXPECT_TRUE(out->stderr_bytes.empty());
  EXPECT_EQ(out->status, 3);
}

TEST_F(HiddenRunTest, LargeOutputDoesNotStall) {
  auto out = run_with_timeout(tool("big.exe", "head -c 300000 /dev/zero | tr '\\0' 'a'"), 30s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_bytes.size(), 300000u);
  EXPECT_EQ(out->status, 0);
}

// An output past the most that is kept is read no further: what is kept is
// that most, and the program (which would write on for ever) is ended at once
// instead of at its time limit. An output of exactly the most is whole.
TEST_F(HiddenRunTest, OutputPastTheMostIsCutAndTheProgramEnded) {
  const fs::path pid = temp_ / "pid";
  auto out = run_with_timeout(tool("endless.exe", "echo $$ > '" + pid.string() + "'; exec yes"), 120s, 1u << 20);
  ASSERT_TRUE(out.has_value()) << "an endless output is cut, not timed out";
  EXPECT_TRUE(out->cut_short);
  EXPECT_EQ(out->stdout_bytes.size(), 1u << 20);
  EXPECT_TRUE(gone(text_of(pid)));

  auto exact = run_with_timeout(tool("exact.exe", "head -c 65536 /dev/zero"), 30s, 65536);
  ASSERT_TRUE(exact.has_value());
  EXPECT_FALSE(exact->cut_short);
  EXPECT_EQ(exact->stdout_bytes.size(), 65536u);
  EXPECT_EQ(exact->status, 0);
}

TEST_F(HiddenRunTest, ArgumentsReachTheProgramVerbatim) {
  std::vector<std::string> args = {"two words", "\"quoted\"", "a;echo injected", "$(echo no)",
                                   "`echo no`", "",           "back\\slash\\",   "*",
                                   "new\nline", "'single'"};
  auto out = run_with_timeout(tool("args.exe", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", args), 15s);
  ASSERT_TRUE(out.has_value());
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  EXPECT_EQ(std::string(out->stdout_bytes.begin(), out->stdout_bytes.end()), expected);
}

TEST_F(HiddenRunTest, StartFailuresGiveNothing) {
  EXPECT_FALSE(
      run_with_timeout(Command{temp_ / "tools" / "missing.exe", {}, kCreateNoWindow}, 15s).has_value());
  fs::path not_executable = temp_ / "tools" / "plain.exe";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(run_with_timeout(Command{not_executable, {}, 0}, 15s).has_value());
}

TEST_F(HiddenRunTest, SignalEndIsANonZeroStatus) {
  auto out = run_with_timeout(tool("crash.exe", "printf before; kill -9 $$"), 15s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, 128 + 9);
  EXPECT_EQ(std::string(out->stdout_bytes.begin(), out->stdout_bytes.end()), "before");
}

TEST_F(HiddenRunTest, TimeOutEndsTheProgramAndEverythingItStarted) {
  fs::path pids = temp_ / "pids";
  auto cmd = tool("hang.exe", "sleep 300 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() +
                                  "'; printf partial; sleep 300");
  auto out = run_with_timeout(cmd, 1s);
  EXPECT_FALSE(out.has_value());
  std::istringstream lines(text_of(pids));
  std::string grandchild, child;
  ASSERT_TRUE(std::getline(lines, grandchild));
  ASSERT_TRUE(std::getline(lines, child));
  EXPECT_TRUE(gone(child));
  EXPECT_TRUE(gone(grandchild));
}

TEST_F(HiddenRunTest, LeftoverHolderOfTheOutputCountsAsTimeOut) {
  // The program ends at once, but what it started keeps its output open; the
  // limit still holds, and the leftover is ended too.
  fs::path pid = temp_ / "pid";
  auto cmd = tool("daemon.exe", "sleep 300 & echo $! > '" + pid.string() + "'; printf done; exit 0");
  auto out = run_with_timeout(cmd, 1s);
  EXPECT_FALSE(out.has_value());
  EXPECT_TRUE(gone(text_of(pid)));
}

TEST_F(HiddenRunTest, ToolPathIsInTheSystemFolder) {
  EXPECT_EQ(tool_path("bcdedit.exe"), temp_ / "tools" / "bcdedit.exe");
}

}  // namespace
}  // namespace app_lib::hidden
