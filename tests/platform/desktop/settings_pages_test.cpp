// The desktop's settings panels for the Windows settings pages: how an entry's
// Exec line becomes a command, and a panel found in the person's own entries
// started, or a plain sentence when the desktop has none.
#include "platform/desktop/settings_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/desktop/temp_folders.h"
#include "engine/scanner/scoped_env.h"

namespace app_lib::platform::settings_pages {
namespace {

TEST(SettingsPanelExec, WordsQuotesAndFieldCodes) {
  struct Case {
    const char* exec;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"gnome-control-center datetime", {"gnome-control-center", "datetime"}},
      {"systemsettings kcm_clock %U", {"systemsettings", "kcm_clock"}},
      {"\"/opt/my panel/run\" --page \"a \\\"b\\\"\" %f", {"/opt/my panel/run", "--page", "a \"b\""}},
      {"app 100%% %i", {"app", "100%"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_words(c.exec), c.words) << c.exec;
}

class SettingsPanels : public app_lib::testing::TempFolders {};

TEST_F(SettingsPanels, TheFirstPanelFoundIsStartedElseThePageSaysThereIsNone) {
  engine::scanner::testing::ScopedEnv dirs("XDG_DATA_DIRS", (dir_ / "system-share").string());
  EXPECT_EQ(open("ms-settings:dateandtime").error(), "This computer has no settings panel for date and time");
  EXPECT_EQ(open("ms-settings:startupapps").error(), "This computer has no settings panel for start-up apps");

  // A panel of the system's entries, its Exec writing a mark.
  const auto mark = dir_ / "opened";
  std::filesystem::create_directories(dir_ / "system-share" / "applications");
  std::ofstream(dir_ / "system-share" / "applications" / "kcm_clock.desktop")
      << "[Desktop Entry]\nName=Clock\nExec=/bin/sh -c \"echo clock > " << mark.string() << ".part && mv "
      << mark.string() << ".part " << mark.string() << "\" %U\n[Desktop Action Other]\nExec=/bin/false\n";
  ASSERT_TRUE(open("ms-settings:dateandtime"));
  for (int i = 0; i < 500 && !std::filesystem::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(mark);
  std::string said;
  std::getline(in, said);
  EXPECT_EQ(said, "clock");
  // An entry that names a program that is not there says so.
  std::ofstream(dir_ / "system-share" / "applications" / "gnome-network-panel.desktop")
      << "[Desktop Entry]\nExec=/nowhere/panel\n";
  const auto failed = open("ms-settings:network-proxy");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("The settings panel for the proxy did not open: ")) << failed.error();
}

}  // namespace
}  // namespace app_lib::platform::settings_pages
