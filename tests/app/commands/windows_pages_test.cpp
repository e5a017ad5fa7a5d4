#include "app/commands/windows_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/desktop/temp_folders.h"

namespace app_lib::commands::windows_pages {
namespace {

class StartupSettingsPage : public app_lib::testing::TempFolders {};

TEST_F(StartupSettingsPage, StartsExplorerWithThePageAddressAlone) {
  // Without explorer.exe in the system folder the page does not open.
  auto missing = open_startup_settings();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Windows' Startup settings did not open: ")) << missing.error();
  EXPECT_GT(missing.error().size(), kStartupSettingsFailed.size());

  std::filesystem::create_directories(dir_ / "tools");
  const auto marker = dir_ / "explorer-args";
  {
    std::ofstream stand_in(dir_ / "tools" / "explorer.exe");
    stand_in << "#!/bin/sh\nprintf '%s|' \"$@\" > " << marker.string() << "\n";
  }
  std::filesystem::permissions(dir_ / "tools" / "explorer.exe", std::filesystem::perms(0755));
  ASSERT_TRUE(open_startup_settings());
  std::error_code ec;
  for (int i = 0; i < 500 && (std::filesystem::file_size(marker, ec) == 0 || ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(marker);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "ms-settings:startupapps|");
}

}  // namespace
}  // namespace app_lib::commands::windows_pages
