/*
 * These tests cover starting at login from three sides: the entry itself, the default applied on
 * first run, and the start-up task. LoginEntry gives access to the Run and approval values in a
 * registry set up for the test, and FirstRun builds on it with a program folder and a settings
 * table. On this platform the autostart file decides whether the entry is on, while the Run value
 * is kept beside it, so several tests check both. The last test needs no fixture and feeds
 * start-up task states through a fake.
 */
#include "app/startup/login_start.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/desktop/temp_folders.h"
#include "engine/scanner/scoped_env.h"
#include "platform/desktop/desktop_entries.h"
#include "platform/packages/install_folder.h"

namespace app_lib {
namespace {

namespace reg = platform::registry;
using login_entry::Description;

class LoginEntry : public app_lib::testing::TempFolders {
 protected:
  Description entry;
  // A missing key and a missing value both come back as an error, so callers can test the result
  // for truth without knowing which it was.
  std::expected<std::string, reg::Error> run_value(reg::Hive hive) {
    auto key = reg::open_key(hive, entry.run_key, reg::Access::Read);
    if (!key) return std::unexpected(key.error());
    return key->read_string(entry.value_name);
  }
  // The assertions return from this helper only, which is why it must be void; a caller carries on
  // after a failure here.
  void set_approval(reg::Hive hive, std::vector<std::uint8_t> bytes) {
    auto key = reg::create_key(hive, entry.approval_key);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_binary(entry.value_name, bytes));
  }
};

TEST_F(LoginEntry, EnableWritesTheRunValueTheApprovalAndTheAutostartEntry) {
  // The approval key has to exist first. The install location tests expect that enabling without
  // it leaves no approval value behind.
  ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, entry.approval_key));
  ASSERT_TRUE(enable_login_start(std::filesystem::path("/opt/Corvantis/corvantis")));
  EXPECT_EQ(run_value(reg::Hive::CurrentUser), "\"/opt/Corvantis/corvantis\" --minimized");
  auto approval =
      reg::open_key(reg::Hive::CurrentUser, entry.approval_key, reg::Access::Read)->read_binary("Corvantis");
  ASSERT_TRUE(approval);
  EXPECT_EQ(*approval, std::vector<std::uint8_t>(std::begin(login_entry::kApprovedValue),
                                                 std::end(login_entry::kApprovedValue)));
  // The same command line is quoted in the Run value but needs no quotes in the autostart entry,
  // as the path has no spaces.
  EXPECT_EQ(platform::desktop_entries::autostart_exec("Corvantis"), "/opt/Corvantis/corvantis --minimized");
  EXPECT_TRUE(login_entry::is_enabled(entry));

  // A program path that could not be determined arrives as an error and has to come back as a
  // failure.
  EXPECT_FALSE(enable_login_start(std::unexpected(std::string("no path"))));
  ASSERT_TRUE(login_entry::disable(entry));
  ASSERT_TRUE(login_entry::disable(entry));  // twice is fine
  EXPECT_FALSE(login_entry::is_enabled(entry));
  EXPECT_EQ(platform::desktop_entries::autostart_exec("Corvantis"), std::nullopt);
}

TEST_F(LoginEntry, TheAutostartFileIsWhatCounts) {
  using engine::scanner::testing::ScopedEnv;
  // This keeps system-wide autostart entries of the real computer out of the result. The folder
  // does not exist until the end of the test creates it.
  ScopedEnv dirs("XDG_CONFIG_DIRS", (dir_ / "etc/xdg").string());
  ASSERT_TRUE(enable_login_start(std::filesystem::path("/opt/Corvantis/corvantis")));
  const auto file = platform::desktop_entries::places().autostart / "Corvantis.desktop";
  // Removing the file, or switching it off in the file, turns it off though
  // the stand-in's Run value stays; a removed entry is not written again.
  struct Case {
    std::string text;
    bool on;
  };
  // An empty text stands for no file at all. The enabled case must stay last, because correct()
  // rewrites its file and the check after the loop reads the new command.
  const Case cases[] = {
      {"", false},
      {"[Desktop Entry]\nExec=/opt/Corvantis/corvantis --minimized\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/opt/Corvantis/corvantis --minimized\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=/opt/Corvantis/corvantis --minimized\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(file);
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // is_enabled reads it.
    if (!c.text.empty()) std::ofstream(file) << c.text;
    EXPECT_EQ(login_entry::is_enabled(entry), c.on);
    EXPECT_TRUE(run_value(reg::Hive::CurrentUser));
    // The result says whether the entry was rewritten. In the first three cases the entry is off,
    // so a differing command must not bring it back.
    EXPECT_EQ(login_entry::correct(entry, "\"/new/corvantis\" --minimized"), c.on);
  }
  EXPECT_EQ(platform::desktop_entries::autostart_exec("Corvantis"), "/new/corvantis --minimized");

  // An entry the system starts for everyone counts, and only root removes it.
  std::filesystem::remove(file);
  std::filesystem::create_directories(dir_ / "etc/xdg/autostart");
  // The path differs from the person's entry and --minimized is absent, and still the entry counts
  // as on for everyone.
  std::ofstream(dir_ / "etc/xdg/autostart/Corvantis.desktop") << "[Desktop Entry]\nExec=/usr/bin/corvantis\n";
  EXPECT_TRUE(login_entry::is_enabled(entry));
  EXPECT_TRUE(login_entry::is_registered(entry, reg::Hive::LocalMachine));
  ASSERT_TRUE(login_entry::disable(entry));  // the fixture's system folder is writable
  EXPECT_FALSE(login_entry::is_enabled(entry));
}

TEST_F(LoginEntry, ApprovalLooksAtTheLastEightBytesOnly) {
  // In the second case 0x11 is at index 4 of twelve bytes, the first of the last eight, so
  // approval is refused. The 0x03 at index 0 lies outside those eight and changes nothing. A value
  // of seven bytes has no full eight to look at and counts as approved.
  const std::pair<std::vector<std::uint8_t>, bool> cases[] = {
      {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{0x03, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0x03, 0, 0, 0, 0, 0, 0}, true},  // shorter than 8 bytes
  };
  for (const auto& [bytes, approved] : cases) {
    set_approval(reg::Hive::CurrentUser, bytes);
    EXPECT_EQ(login_entry::approved(entry, reg::Hive::CurrentUser), approved);
  }
  EXPECT_TRUE(login_entry::approved(entry, reg::Hive::LocalMachine));  // no key
}

TEST_F(LoginEntry, AnEntryForEveryoneNeedsAnAdministratorToTurnOff) {
  // The entry for everyone has to be written before act_as_standard_user, while the test may still
  // write to LocalMachine.
  auto machine = reg::create_key(reg::Hive::LocalMachine, entry.run_key);
  ASSERT_TRUE(machine);
  ASSERT_TRUE(machine->set_string("Corvantis", "\"/opt/Corvantis/corvantis\" --minimized"));
  ASSERT_TRUE(enable_login_start(std::filesystem::path("/opt/Corvantis/corvantis")));
  act_as_standard_user();
  // Enabling still works for a standard user, even though an entry for everyone is already there.
  ASSERT_TRUE(enable_login_start(std::filesystem::path("/opt/Corvantis/corvantis")));
  EXPECT_TRUE(login_entry::is_enabled(entry));
  // Disabling does half the work here: the person's own entry goes, then the error reports the one
  // that stays. A failure therefore does not mean that nothing changed.
  auto off = login_entry::disable(entry);
  ASSERT_FALSE(off);
  EXPECT_EQ(
      off.error(),
      "Start on Boot is set for everyone on this computer, and only an administrator can turn that off.");
  EXPECT_FALSE(login_entry::is_registered(entry, reg::Hive::CurrentUser));
  EXPECT_TRUE(login_entry::is_enabled(entry));  // still there for everyone
}

// The result tells whether something was written: false with no entry, false when the command is
// already the same, and true only when the old command was replaced.
TEST_F(LoginEntry, CorrectRewritesOnlyAnExistingDifferentEntry) {
  EXPECT_EQ(login_entry::correct(entry, "\"/new/corvantis\" --minimized"), false);  // no key
  EXPECT_FALSE(run_value(reg::Hive::CurrentUser));
  ASSERT_TRUE(login_entry::enable_for_person(entry, "\"/old/corvantis\" --minimized"));
  EXPECT_EQ(login_entry::correct(entry, "\"/old/corvantis\" --minimized"), false);
  EXPECT_EQ(login_entry::correct(entry, "\"/new/corvantis\" --minimized"), true);
  EXPECT_EQ(run_value(reg::Hive::CurrentUser), "\"/new/corvantis\" --minimized");
}

// The settings table as the first-run default sees it.
struct FakeSettings {
  // The transparent comparator lets find() take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> values;
  // Both functions capture this, so the FakeSettings object must outlive the view and must not be
  // moved while one is in use.
  login_start::Settings view() {
    return {[this](std::string_view k) -> std::optional<std::string> {
              auto it = values.find(k);
              if (it == values.end()) return std::nullopt;
              return it->second;
            },
            [this](std::string_view k, std::string_view v) -> std::expected<void, std::string> {
              values[std::string(k)] = std::string(v);
              return {};
            }};
  }
};

class FirstRun : public LoginEntry {
 protected:
  // Corvantis is installed under /opt on this stand-in computer.
  void SetUp() override {
    LoginEntry::SetUp();
    // Whether a copy counts as installed depends on this folder. Tests that expect an entry to be
    // written rely on the default program path lying below it.
    auto key = reg::create_key(reg::Hive::LocalMachine, platform::kProgramFolderKey);
    ASSERT_TRUE(key) << key.error().display();
    ASSERT_TRUE(key->set_string(platform::kProgramFolderValue, "/opt"));
  }
  login_start::Options options(const char* program = "/opt/Corvantis/corvantis") {
    login_start::Options o;
    o.program = std::filesystem::path(program);
    return o;
  }
  FakeSettings settings;
};

TEST_F(FirstRun, SwitchesOnOnceAndRespectsAPersonWhoTurnedItOff) {
  login_start::ensure_default(settings.view(), options());
  EXPECT_EQ(run_value(reg::Hive::CurrentUser), "\"/opt/Corvantis/corvantis\" --minimized");
  EXPECT_EQ(settings.values["autostart_defaulted"], "1");
  ASSERT_TRUE(login_entry::disable(entry));
  // The stored "1" is what stops the second call from switching the entry on again. Without it, a
  // person's choice would be undone at the next start.
  login_start::ensure_default(settings.view(), options());
  EXPECT_FALSE(run_value(reg::Hive::CurrentUser));
}

TEST_F(FirstRun, OnlyTheExactOneCountsAsDefaulted) {
  // Any value other than "1" counts as not yet done, so the default is applied and the value is
  // replaced.
  settings.values["autostart_defaulted"] = "true";
  login_start::ensure_default(settings.view(), options());
  EXPECT_TRUE(run_value(reg::Hive::CurrentUser));
  EXPECT_EQ(settings.values["autostart_defaulted"], "1");
}

TEST_F(FirstRun, APackagedCopyWritesNoRunValue) {
  auto o = options();
  // The default is still marked as handled, although no Run value is written for a packaged copy.
  o.packaged = true;
  login_start::ensure_default(settings.view(), o);
  EXPECT_FALSE(run_value(reg::Hive::CurrentUser));
  EXPECT_EQ(settings.values["autostart_defaulted"], "1");
}

TEST_F(FirstRun, KeepsTheEntryPointingAtTheProgramAndTakesOverEveryonesEntry) {
  // With the default already marked as done, a change to the entry can only come from the
  // correction step, not from the first-run step.
  settings.values["autostart_defaulted"] = "1";
  ASSERT_TRUE(login_entry::enable_for_person(entry, "\"/old/corvantis\" --minimized"));
  login_start::ensure_default(settings.view(), options());
  EXPECT_EQ(run_value(reg::Hive::CurrentUser), "\"/opt/Corvantis/corvantis\" --minimized");

  ASSERT_TRUE(login_entry::disable(entry));
  auto note = reg::create_key(reg::Hive::LocalMachine, "Software\\Corvantis");
  // The default is still marked as done and the person's entry has just been removed, so this note
  // alone brings the entry back. autostart_own_entry then records that the person has an entry of
  // their own.
  ASSERT_TRUE(note->set_dword("LoginEntryWasForEveryone", 1));
  login_start::ensure_default(settings.view(), options());
  EXPECT_EQ(run_value(reg::Hive::CurrentUser), "\"/opt/Corvantis/corvantis\" --minimized");
  EXPECT_EQ(settings.values["autostart_own_entry"], "1");
}

TEST_F(FirstRun, OnlyAnInstalledCopyTurnsStartAtLoginOnOrCorrectsTheEntry) {
  struct Case {
    const char* program;
    bool installed;
  };
  // /OPT shows that letter case is ignored. /optical begins with the same letters as /opt but is
  // another folder, so the comparison has to respect folder boundaries.
  const Case cases[] = {
      {"/opt/Corvantis/corvantis", true},
      {"/OPT/Corvantis/corvantis", true},
      {"/home/ann/src/corvantis/build/release/corvantis", false},
      {"/home/ann/Downloads/corvantis", false},
      {"/optical/corvantis", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // This clears the entry left by the previous round; in the first round there is none, which
    // disable accepts.
    ASSERT_TRUE(login_entry::disable(entry));
    FakeSettings fresh;
    login_start::ensure_default(fresh.view(), options(c.program));
    EXPECT_EQ(run_value(reg::Hive::CurrentUser).has_value(), c.installed);
    // A copy that is not installed must leave the flag unset, or it would use up the first-run
    // default of a copy installed later.
    EXPECT_EQ(fresh.values.contains("autostart_defaulted"), c.installed);

    // An entry the person has keeps pointing where it did for a copy that is
    // not installed.
    ASSERT_TRUE(login_entry::enable_for_person(entry, "\"/usr/bin/other\" --minimized"));
    FakeSettings defaulted;
    // Marking the default as done isolates the correction. For /optical/corvantis the entry stays
    // at /usr/bin/other, while for /opt/Corvantis/corvantis it is replaced by that program's
    // command line.
    defaulted.values["autostart_defaulted"] = "1";
    login_start::ensure_default(defaulted.view(), options(c.program));
    EXPECT_EQ(run_value(reg::Hive::CurrentUser),
              c.installed ? login_entry::command_line_for(c.program) : "\"/usr/bin/other\" --minimized");
  }
}

// A start-up task whose answers a test sets.
struct FakeTask : startup::StartupTask {
  // The two answers are independent: request_enable returns after_enable and leaves now alone, so
  // a test has to set both.
  std::expected<startup::TaskState, std::string> now = startup::TaskState::Disabled;
  std::expected<startup::TaskState, std::string> after_enable = startup::TaskState::Enabled;
  std::expected<startup::TaskState, std::string> state() override { return now; }
  std::expected<startup::TaskState, std::string> request_enable() override { return after_enable; }
  std::expected<void, std::string> disable() override { return {}; }
};

TEST(StartupTask, StatesAndTheirTexts) {
  auto task = std::make_shared<FakeTask>();
  // The finder hands out the same task each time, so states set inside the loop are seen by the
  // next call.
  startup::TaskFinder find = [task]() -> std::expected<std::shared_ptr<startup::StartupTask>, std::string> {
    return task;
  };
  using S = startup::TaskState;
  // No text means that switching on succeeded. The state reported after the request decides, so a
  // request that leaves the task Disabled is a failure with its own message.
  const std::pair<S, std::optional<std::string>> cases[] = {
      {S::Enabled, std::nullopt},
      {S::EnabledByPolicy, std::nullopt},
      {S::DisabledByUser,
       "Start-up is turned off for Corvantis in Windows. Turn it on in Settings > Apps > Startup."},
      {S::DisabledByPolicy, "Your organisation's policy does not let Corvantis start at login."},
      {S::Disabled, "Windows did not turn start-up on."},
  };
  for (const auto& [state, text] : cases) {
    task->after_enable = state;
    auto on = startup::set_enabled(true, find);
    EXPECT_EQ(on ? std::nullopt : std::optional(on.error()), text);
    task->now = state;
    EXPECT_EQ(startup::is_enabled(find), state == S::Enabled || state == S::EnabledByPolicy);
  }
  // Without a finder the built-in lookup runs, and here it has no start-up task to read. Only the
  // prefix is compared, as the rest depends on the system.
  auto none = startup::is_enabled();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Could not read the start-up setting: ")) << none.error();
}

}  // namespace
}  // namespace app_lib
