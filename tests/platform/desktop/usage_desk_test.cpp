// What the usage counter learns of a process besides its figures: the
// system's services and the bundle's application its control group names,
// and the Windows program file a compatibility-layer prefix holds.
#include "platform/desktop/usage_desk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace app_lib::platform::usage_desk {
namespace usage_desk_test {

// Both readers are checked against tables: read_cgroup fills the services and family of a
// ProcessFigures from control-group text, and prefix_path turns a Windows path into a file below a
// prefix folder. The first test works on strings alone, while the second needs real folders
// because the drive letter is a link on disk.
TEST(UsageDesk, ServicesAndBundlesOfAControlGroup) {
  struct Case {
    std::string text;
    std::vector<std::string> services;
    std::optional<std::string> family;
  };
  const std::vector<Case> cases = {
      {"0::/system.slice/ssh.service\n", {"ssh"}, std::nullopt},
      {"0::/system.slice/system-getty.slice/getty@tty1.service\n", {"getty@tty1"}, std::nullopt},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/pipewire.service\n", {}, std::nullopt},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.example.Chat-4242.scope\n",
       {},
       "org.example.Chat"},
      {"12:pids:/system.slice/cron.service\n0::/system.slice/cron.service\n", {"cron"}, std::nullopt},
      {"0::/init.scope\n", {}, std::nullopt},
      {"garbage\n0::/system.slice/.service\n", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so nothing read from one text carries into the next.
    ProcessFigures p;
    read_cgroup(c.text, p);
    EXPECT_EQ(p.services, c.services) << c.text;
    EXPECT_EQ(p.family, c.family) << c.text;
  }
}

TEST(UsageDesk, AWindowsPathInACompatibilityLayerPrefix) {
  test_support::TempFolder temp;
  const auto program = temp.write("prefix/drive_c/Program Files/App/app.exe", "MZ");
  std::filesystem::create_directories(temp / "prefix/dosdevices");
  std::filesystem::create_directory_symlink("../drive_c", temp / "prefix/dosdevices/c:");
  const std::string prefix = (temp / "prefix").string();
  const auto found = prefix_path("C:\\Program Files\\App\\app.exe", prefix);
  ASSERT_TRUE(found);
  // Compares the files themselves, since the path found may run through the c: link and be spelled
  // differently.
  EXPECT_TRUE(std::filesystem::equivalent(*found, program));
  EXPECT_TRUE(prefix_path("c:/Program Files/App/app.exe", prefix));
  for (const auto* not_there :
       {"C:\\Program Files\\App\\other.exe", "D:\\app.exe", "app.exe", "\\\\server\\x.exe", "/usr/bin/app"})
    EXPECT_FALSE(prefix_path(not_there, prefix)) << not_there;
}

}  // namespace usage_desk_test
}  // namespace app_lib::platform::usage_desk
