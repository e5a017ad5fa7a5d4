// The registry check on a fixture registry and drive: entries whose path is
// gone on an attached drive are listed, everything else passes.
#include "engine/optimizer/registry_check.h"

#include <gtest/gtest.h>

#include "engine/optimizer/installed.h"
#include "optimizer_fixture.h"

namespace app_lib::optimizer {
namespace registry_check_test {

namespace reg = platform::registry;

class RegistryCheckTest : public testing::OptimizerTest {
 protected:
  // Paths on C: are looked up in the DriveC folder, so C:\Program Files\Present exists and any
  // other program folder on C: is missing.
  RegistryCheckTest() {
    folder("DriveC/Program Files/Present");
    temp_.write("DriveC/Program Files/Present/app.exe", "MZ");
    // C is attached; D is not a drive of this computer.
    env("CORVANTIS_DRIVES", "C=" + (temp_ / "DriveC").string());
    env("SystemRoot", "C:\\Windows");
    env("ProgramFiles", "C:\\Program Files");
  }

  // For name and location, nullopt leaves the value out of the key, while an empty string stores
  // an empty value; the test needs both cases.
  void program(reg::Hive hive, std::string_view root, std::string_view sub, std::optional<std::string> name,
               std::optional<std::string> location) {
    auto key = reg::create_key(hive, std::string(root) + "\\" + std::string(sub));
    ASSERT_TRUE(key);
    if (name) {
      ASSERT_TRUE(key->set_value("DisplayName", reg::Value::sz(*name)));
    }
    if (location) {
      ASSERT_TRUE(key->set_value("InstallLocation", reg::Value::sz(*location)));
    }
  }
};

TEST_F(RegistryCheckTest, ListsEntriesWhosePathsAreGoneOnAnAttachedDrive) {
  const auto [machine, machine_path] = kUninstallRoots[0];
  const auto [wow, wow_path] = kUninstallRoots[1];
  const auto [user, user_path] = kUninstallRoots[2];
  // The raw text has quotes, a variable and a trailing argument. It must be reduced and expanded
  // to C:\Program Files\Gone Editor before the drive is asked.
  program(machine, machine_path, "{gone}", "Gone Editor", R"("%ProgramFiles%\Gone Editor" /extra)");
  program(machine, machine_path, "present", "Present", R"(C:\Program Files\Present)");
  program(machine, machine_path, "other-drive", "On D", R"(D:\Apps\Thing)");
  program(machine, machine_path, "share", "On a share", R"(\\server\share\app)");
  program(machine, machine_path, "empty", "Empty", "");
  program(machine, machine_path, "no-location", "Nowhere", std::nullopt);
  // The same program under the second root is reported again, not merged, so two equal rows are
  // expected.
  program(wow, wow_path, "{gone}", "Gone Editor", R"(C:\Program Files\Gone Editor)");
  // Without a DisplayName the row falls back to the name of the subkey.
  program(user, user_path, "NamelessTool", std::nullopt, R"(C:\Users\me\Tools\Nameless)");

  auto paths = reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gone.exe");
  ASSERT_TRUE(paths);
  // The empty value name is the key's default value, which holds the program's path; the row is
  // named after the subkey.
  ASSERT_TRUE(paths->set_value("", reg::Value::sz(R"("C:\Program Files\Gone\gone.exe")")));
  auto kept = reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\app.exe");
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->set_value("", reg::Value::sz(R"(C:\Program Files\Present\app.exe)")));

  auto dlls = reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");
  ASSERT_TRUE(dlls);
  // SharedDLLs keeps the path in the value's name, not its data. This file is missing from the
  // fixture drive too, but it lies under SystemRoot and is not reported.
  ASSERT_TRUE(dlls->set_value(R"(C:\Windows\System32\gone.dll)", reg::Value::dword(1)));
  ASSERT_TRUE(dlls->set_value(R"(C:\Program Files\Common\gone.dll)", reg::Value::dword(1)));
  ASSERT_TRUE(dlls->set_value(R"(C:\Program Files\Present\app.exe)", reg::Value::dword(1)));

  const std::vector<RegistryIssue> want = {
      {"UNINSTALL", "Gone Editor", R"(Install path missing: C:\Program Files\Gone Editor)"},
      {"UNINSTALL", "Gone Editor", R"(Install path missing: C:\Program Files\Gone Editor)"},
      {"UNINSTALL", "NamelessTool", R"(Install path missing: C:\Users\me\Tools\Nameless)"},
      {"APP_PATH", "gone.exe", R"(Executable missing: C:\Program Files\Gone\gone.exe)"},
      {"SHARED_DLL", "gone.dll", R"(DLL missing: C:\Program Files\Common\gone.dll)"},
  };
  // Comparing vectors checks the order as well: uninstall entries root by root, then application
  // paths, then shared DLLs.
  EXPECT_EQ(scan_registry(), want);
}

TEST(RegistryPaths, CleaningAndWhatCountsAsMissing) {
  // The quoted part alone is kept, so the blanks and the flag go while the space inside the path
  // stays. With no closing quote, the next case, the rest of the text is taken.
  EXPECT_EQ(clean_registry_path(R"(  "C:\A B\x.exe" --flag )"), R"(C:\A B\x.exe)");
  EXPECT_EQ(clean_registry_path(R"("C:\Unclosed)"), R"(C:\Unclosed)");
  EXPECT_FALSE(is_missing_path(""));
  EXPECT_FALSE(is_missing_path(R"(\\?\C:\gone)"));
  EXPECT_FALSE(is_missing_path(R"(relative\gone)"));
}

}  // namespace registry_check_test
}  // namespace app_lib::optimizer
