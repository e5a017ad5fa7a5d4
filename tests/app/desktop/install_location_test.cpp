/*
 * These tests pin down when a machine-wide copy may clear away a personal one. The fixture lays
 * out a personal install in a temporary folder: two program files, an uninstall key, a shortcut
 * and a login entry, next to an empty machine folder. Tests then change one piece, call
 * move_to_machine with the path of the running program, and look at what is left. The fixture's
 * own login_entry and registry calls supply the state that is checked.
 */
#include "app/install_location/install_location.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/desktop/temp_folders.h"
#include "app/startup/login_start.h"
#include "platform/registry/registry.h"

namespace app_lib::install_location {
namespace {

namespace reg = platform::registry;

// Only ASCII letters are folded, so Ä and ä stay different. Corvantis2 against Corvantis guards
// against a mere prefix match.
TEST(SameFolder, IgnoresTrailingSeparatorsAndAsciiCase) {
  EXPECT_TRUE(
      same_folder("C:\\Users\\p\\AppData\\Local\\Corvantis\\", "c:\\users\\P\\appdata\\local\\corvantis"));
  EXPECT_TRUE(same_folder("/home/p/.local/share/Corvantis/", "/home/p/.local/share/corvantis"));
  EXPECT_FALSE(same_folder("C:\\Corvantis2", "C:\\Corvantis"));
  EXPECT_FALSE(same_folder("C:\\Ä", "C:\\ä"));
}

class MoveToMachine : public app_lib::testing::TempFolders {
 protected:
  void SetUp() override {
    TempFolders::SetUp();
    local = dir_ / "local";
    per_user = local / "Corvantis";
    machine = dir_ / "opt" / "Corvantis";
    std::filesystem::create_directories(per_user);
    std::filesystem::create_directories(machine);
    std::ofstream(per_user / "corvantis") << "old";
    std::ofstream(per_user / "uninstall.exe") << "old";
    // The location is stored in quotes, yet the first test expects this key to go, so the
    // comparison has to see past them.
    auto uninstall = reg::create_key(reg::Hive::CurrentUser, kUninstall);
    (void)uninstall->set_string("InstallLocation", "\"" + per_user.string() + "\"");
    shortcuts = dir_ / "programs";
    std::filesystem::create_directories(shortcuts);
    std::ofstream(shortcuts / "Corvantis.lnk") << "x";
    // This value leads the shortcut lookup into the temporary folder.
    auto folders = reg::create_key(reg::Hive::CurrentUser,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    (void)folders->set_string("Programs", shortcuts.string());
    // A fatal failure in SetUp keeps the test body from running on a half-built install.
    ASSERT_TRUE(login_entry::enable_for_person(entry, login_entry::command_line_for(per_user / "corvantis")));
  }
  Inputs inputs(const std::filesystem::path& program) {
    Inputs in;
    in.program = program;
    in.local_app_data = local;
    in.machine_folders = {machine};
    return in;
  }
  // Use this only while a Run value exists, since value() throws on a missing one.
  std::string run_value() {
    return reg::open_key(reg::Hive::CurrentUser, entry.run_key, reg::Access::Read)
        ->read_string("Corvantis")
        .value();
  }
  static constexpr const char* kUninstall =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvantis";
  login_entry::Description entry;
  std::filesystem::path local, per_user, machine, shortcuts;
};

// The login entry is not deleted with the rest: it keeps its name and now starts the machine-wide
// program.
TEST_F(MoveToMachine, AMachineWideCopyRemovesTheEarlierPersonalCopy) {
  move_to_machine(inputs(machine / "corvantis"));
  EXPECT_FALSE(std::filesystem::exists(per_user));
  EXPECT_FALSE(reg::open_key(reg::Hive::CurrentUser, kUninstall, reg::Access::Read));
  EXPECT_FALSE(std::filesystem::exists(shortcuts / "Corvantis.lnk"));
  EXPECT_EQ(run_value(), login_entry::command_line_for(machine / "corvantis"));
}

TEST_F(MoveToMachine, APersonalCopyOrACopyFromElsewhereTouchesNothing) {
  const std::filesystem::path programs[] = {
      local / "CORVANTIS" / "corvantis",  // the personal copy itself, in other letter case
      dir_ / "Downloads" / "corvantis",   // not an installed copy
  };
  for (const auto& program : programs) {
    move_to_machine(inputs(program));
    EXPECT_TRUE(std::filesystem::exists(per_user / "corvantis")) << program;
    EXPECT_TRUE(reg::open_key(reg::Hive::CurrentUser, kUninstall, reg::Access::Read)) << program;
    EXPECT_TRUE(std::filesystem::exists(shortcuts / "Corvantis.lnk")) << program;
    EXPECT_EQ(run_value(), login_entry::command_line_for(per_user / "corvantis")) << program;
  }
}

// With the program file gone, the leftover uninstaller and key are not enough to count as a
// personal copy.
TEST_F(MoveToMachine, WithoutAPersonalProgramNothingIsTouched) {
  std::filesystem::remove(per_user / "corvantis");
  move_to_machine(inputs(machine / "corvantis"));
  EXPECT_TRUE(reg::open_key(reg::Hive::CurrentUser, kUninstall, reg::Access::Read));
  EXPECT_TRUE(std::filesystem::exists(per_user / "uninstall.exe"));
}

TEST_F(MoveToMachine, AnUninstallEntryPointingElsewhereAndAMachineLoginEntryStay) {
  (void)reg::open_key(reg::Hive::CurrentUser, kUninstall, reg::Access::Write)
      ->set_string("InstallLocation", "C:\\Other");
  ASSERT_TRUE(login_entry::enable_for_person(entry, login_entry::command_line_for(machine / "corvantis")));
  // The key is created after both enable calls, so an approval value found later could only come
  // from move_to_machine.
  auto approval = reg::create_key(reg::Hive::CurrentUser, entry.approval_key);
  move_to_machine(inputs(machine / "corvantis"));
  EXPECT_TRUE(reg::open_key(reg::Hive::CurrentUser, kUninstall, reg::Access::Read));
  EXPECT_EQ(run_value(), login_entry::command_line_for(machine / "corvantis"));
  // Not rewritten: the approval value was never set again.
  EXPECT_FALSE(approval->read_value("Corvantis"));
}

}  // namespace
}  // namespace app_lib::install_location
