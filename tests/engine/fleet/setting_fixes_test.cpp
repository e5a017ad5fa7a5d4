#include "engine/fleet/setting_fixes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/system/paths.h"
#include "platform/registry/registry.h"

namespace setting_fixes_test {

namespace fa = app_lib::fleet_actions;
namespace vul = app_lib::vulnerability;
namespace stdfs = std::filesystem;

// Answers each program with a scripted run and records what was asked.
struct ScriptedTools {
  // Keyed by program name alone, so every call of one program gets the same answer whatever its
  // arguments. A program without an entry ends with exit code 0 and no output, which makes an
  // empty map the case where all goes well.
  std::map<std::string, std::expected<fa::ToolOutcome, std::string>> answers;
  std::vector<std::string> asked;
  // The returned runner holds a pointer to this object, so the object must outlive it and must not
  // be moved while the runner is in use.
  fa::RunTool runner() {
    return [this](std::string_view program, std::span<const std::string> args) {
      std::string line(program);
      for (const auto& a : args) line += " " + a;
      asked.push_back(line);
      const auto found = answers.find(std::string(program));
      if (found == answers.end()) return std::expected<fa::ToolOutcome, std::string>(fa::ToolOutcome{0, {}});
      return found->second;
    };
  }
};

TEST(SettingFixes, OnlyTheExactWordsAreKnown) {
  std::vector<std::string_view> words;
  for (const auto& fix : fa::setting_fixes()) words.push_back(fix.word);
  EXPECT_EQ(words, (std::vector<std::string_view>{"password_policy", "guest_account", "firewall", "remote_desktop",
                                                  "auto_updates"}));
  // Words are compared exactly, with no trimming and no change of case: a trailing space or a
  // capital letter is enough to find nothing, and nothing is reported as a null pointer.
  for (const char* unknown : {"firewall ", "Firewall", "", "temp_files"})
    EXPECT_EQ(fa::find_setting_fix(unknown), nullptr) << unknown;
  ASSERT_NE(fa::find_setting_fix("remote_desktop"), nullptr);
  EXPECT_EQ(fa::find_setting_fix("remote_desktop")->commands[0].args[1],
            "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server");
}

TEST(SettingFixes, AFailingCommandSaysWhyAndStopsTheRest) {
  using Run = std::expected<fa::ToolOutcome, std::string>;
  struct Case {
    std::string word;
    std::map<std::string, Run> answers;
    std::optional<std::string> failure;
    // Counts the commands asked for, the failing one included, which shows where the sequence
    // stopped.
    std::size_t commands_run;
  };
  // The reason depends on what the run left behind. Blank output falls back to the exit code, and
  // a negative code is shown as unsigned hex: -1073741515 becomes 0xc0000135. A missing exit code
  // means the time ran out, and a program that could not be started gives its own error text.
  const std::vector<Case> cases = {
      {"auto_updates", {}, std::nullopt, 2},
      {"auto_updates",
       {{"sc", Run(fa::ToolOutcome{5, "\r\n  \n[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n"})}},
       "The system did not make the change: Turning on automatic updates needs the administrator's (root's) "
       "rights.",
       2},
      {"guest_account",
       {{"net", Run(fa::ToolOutcome{2, ""})}},
       "The system did not make the change: net ended with exit code: 2",
       1},
      {"firewall",
       {{"netsh", Run(fa::ToolOutcome{-1073741515, "\n"})}},
       "The system did not make the change: netsh ended with exit code: 0xc0000135",
       1},
      {"password_policy",
       {{"net", Run(std::unexpected(std::string("No such file or directory")))}},
       "The system did not make the change: No such file or directory",
       1},
      {"remote_desktop",
       {{"reg", Run(fa::ToolOutcome{std::nullopt, ""})}},
       "The system did not make the change: reg did not finish within 60 seconds",
       1},
  };
  for (const auto& c : cases) {
    ScriptedTools tools;
    tools.answers = c.answers;
    // The lookup result is dereferenced unchecked, so a case may only use a word that the table
    // knows.
    const auto done = fa::apply_setting_fix(*fa::find_setting_fix(c.word), tools.runner());
    if (c.failure) {
      // error() may only be read when there is no value, so the test has to stop here if the fix
      // succeeded.
      ASSERT_FALSE(done) << c.word;
      EXPECT_EQ(done.error(), *c.failure);
    } else {
      // The streamed message is evaluated only when the expectation fails, and then there is an
      // error to read.
      EXPECT_TRUE(done) << c.word << ": " << done.error();
    }
    EXPECT_EQ(tools.asked.size(), c.commands_run) << c.word;
  }
}

// The stand-in Windows tools in a tools folder of their own, over a registry
// of a platform root of their own.
class SettingFixesOnTools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers in the name keep runs at the same time out of each other's folder.
    dir_ = stdfs::temp_directory_path() / ("corvantis-fleetfix-" + std::to_string(rd()) + std::to_string(rd()));
    stdfs::create_directories(dir_ / "tools");
    stdfs::create_directories(dir_ / "planted");
    // The folders are shared by the whole process. The copy is taken before the change so that
    // TearDown can restore them.
    saved_ = app_lib::platform::folders();
    auto f = saved_;
    f.root = dir_ / "platform";
    f.tools = dir_ / "tools";
    app_lib::platform::set_folders(f);
    const stdfs::path e2e = stdfs::path(CORVANTIS_SOURCE_DIR) / "tests/e2e";
    for (const auto* name : {"sc", "net", "reg"})
      stdfs::create_symlink(e2e / "security_tools/wintool.py", f.tools / name);
    stdfs::create_symlink(e2e / "firewall_tools/netsh", f.tools / "netsh");
    std::ofstream(f.tools / "platform_root") << f.root.string() << "\n";
    // A program of the same name earlier in the search path must never run.
    for (const auto* name : {"sc", "net", "reg", "netsh"}) {
      // Each planted program leaves a marker file when it runs, so a single existence check covers
      // all four.
      const auto planted = dir_ / "planted" / name;
      std::ofstream(planted) << "#!/bin/sh\ntouch " << (dir_ / "planted-ran").string() << "\n";
      // Without the execute right a search along PATH would pass over these files, and the missing
      // marker would prove nothing.
      stdfs::permissions(planted, stdfs::perms::owner_all);
    }
    // getenv returns null when PATH is not set, and a string cannot be built from null.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", ((dir_ / "planted").string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    app_lib::platform::set_folders(saved_);
    // With an error code the removal reports trouble instead of throwing out of TearDown.
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // tool is started.
  void state(std::string_view json) { std::ofstream(dir_ / "tools" / "state.json") << json; }

  stdfs::path dir_;
  app_lib::platform::Folders saved_;
  std::string saved_path_;
};

TEST_F(SettingFixesOnTools, EveryFixRunsTheToolsFolderProgramsByFullPath) {
  // The starting values are the ones to be corrected: the length must go from 4 to 8 and the guest
  // account from active to inactive. The loop runs all fixes over this one state.
  state(R"({"admin": true, "min_password_length": 4, "guest_active": true})");
  for (const auto& fix : fa::setting_fixes()) {
    const auto done = fa::apply_setting_fix(fix, fa::run_tool_by_full_path);
    EXPECT_TRUE(done) << fix.word << ": " << (done ? "" : done.error());
  }
  EXPECT_FALSE(stdfs::exists(dir_ / "planted-ran"));
  std::ifstream in(dir_ / "tools" / "state.json");
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(kept.find("\"min_password_length\": 8"), std::string::npos) << kept;
  EXPECT_NE(kept.find("\"guest_active\": false"), std::string::npos) << kept;
}

TEST_F(SettingFixesOnTools, WithoutTheRightsTheToolsOwnWordsAreTheReason) {
  state(R"({"admin": false})");
  const auto done = fa::apply_setting_fix(*fa::find_setting_fix("guest_account"), fa::run_tool_by_full_path);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "The system did not make the change: System error 5 has occurred.");
  // A tool missing from the tools folder is not looked for anywhere else.
  stdfs::remove(dir_ / "tools" / "sc");
  // A planted sc still comes first in PATH, so a fallback to a search would find it and leave the
  // marker. Only the start of the message is compared.
  const auto missing = fa::apply_setting_fix(*fa::find_setting_fix("auto_updates"), fa::run_tool_by_full_path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("The system did not make the change: ")) << missing.error();
  EXPECT_FALSE(stdfs::exists(dir_ / "planted-ran"));
}

}  // namespace setting_fixes_test
