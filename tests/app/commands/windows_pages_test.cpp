/*
 * Runs the start-up settings command through the command table, first with no settings panel to be
 * found, then with a shell script in Explorer's place. The script writes its arguments to a marker
 * file, which the test waits for and compares.
 */
#include "app/commands/windows_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/desktop/temp_folders.h"
#include "engine/scanner/scoped_env.h"

namespace app_lib::commands::windows_pages {
namespace {

class StartupSettingsPage : public app_lib::testing::TempFolders {
 protected:
  // The registered command, run as the page runs it.
  ipc::Answer open_startup_settings() {
    CommandTable table;
    register_commands(table);
    const auto* entry = table.find("open_startup_settings");
    // A missing registration becomes an ordinary error, so the tests fail with a message instead
    // of following a null pointer.
    if (entry == nullptr) return std::unexpected(std::string("not registered"));
    ipc::Invoke call;
    call.command = "open_startup_settings";
    return entry->body(call);
  }
};

TEST_F(StartupSettingsPage, StartsExplorerWithThePageAddressAlone) {
  // Without explorer.exe in the system folder the desktop's own panel is
  // looked for; with none the page says so.
  engine::scanner::testing::ScopedEnv dirs("XDG_DATA_DIRS", (dir_ / "no-share").string());
  auto missing = open_startup_settings();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This computer has no settings panel for start-up apps");

  std::filesystem::create_directories(dir_ / "tools");
  const auto marker = dir_ / "explorer-args";
  {
    std::ofstream stand_in(dir_ / "tools" / "explorer.exe");
    // Each argument is closed with a bar, so a second one would show up after the first.
    stand_in << "#!/bin/sh\nprintf '%s|' \"$@\" > " << marker.string() << "\n";
  }
  // The block above has closed the file, as Linux will not run one still open for writing.
  std::filesystem::permissions(dir_ / "tools" / "explorer.exe", std::filesystem::perms(0755));
  auto opened = open_startup_settings();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->is_null());
  std::error_code ec;
  // Waits up to 500 times 10 ms, five seconds, while the marker is missing or still empty.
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
