#include "app/commands/openers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands.h"
#include "app/desktop/temp_folders.h"
#include "engine/scanner/scoped_env.h"
#include "shell/desktop.h"

namespace app_lib::commands::openers {
namespace {

// A known page is refused because of the platform, an unknown one because of its name. Names are
// case-sensitive, so "Firewall" gets the second text.
TEST(MacSettings, RefusesByExactName) {
  const std::pair<const char*, const char*> cases[] = {
      {"firewall", "Only on a Mac."},          {"full_disk_access", "Only on a Mac."},
      {"files_and_folders", "Only on a Mac."}, {"Firewall", "No such settings page."},
      {"", "No such settings page."},
  };
  for (auto [page, text] : cases) EXPECT_EQ(open_mac_settings(page).error(), text) << page;
}

TEST(Openers, BrowserPagesAndTheirFailureTexts) {
  std::vector<std::string> opened;
  // Addresses are recorded in call order, so opened[0] belongs to the account page and opened[1]
  // to the sign-in test.
  LinkOpener works = [&](std::string_view url) -> std::expected<void, std::string> {
    opened.emplace_back(url);
    return {};
  };
  LinkOpener fails = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory"));
  };
  EXPECT_TRUE(open_account_page(works));
  EXPECT_TRUE(open_place(Place::SignIn, works));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0].ends_with("/account/security#delete-title"));
  EXPECT_TRUE(opened[0].starts_with("https://"));
  EXPECT_EQ(opened[1], kSignInTest);
  // The opener's error is kept and each caller puts its own words in front of it.
  EXPECT_EQ(open_account_page(fails).error(), "Could not open the browser: No such file or directory");
  EXPECT_EQ(open_place(Place::SignIn, fails).error(), "The browser did not open: No such file or directory");
  {
    // With a Windows folder set, the given opener is used and its error comes through. The block
    // ends this override before the variable is cleared below.
    engine::scanner::testing::ScopedEnv windows("SystemRoot", "C:\\Windows");
    EXPECT_EQ(open_system_protection_dialog(fails).error(),
              "System Protection did not open: No such file or directory");
  }
  // With no Windows folder the desktop's own panel is looked for.
  engine::scanner::testing::ScopedEnv windows("SystemRoot", std::nullopt), windir("windir", std::nullopt);
  // Both data folders point nowhere, so a settings panel installed on the computer running the
  // test cannot be found.
  engine::scanner::testing::ScopedEnv dirs("XDG_DATA_DIRS", "/nowhere");
  engine::scanner::testing::ScopedEnv home("XDG_DATA_HOME", "/nowhere");
  EXPECT_EQ(open_system_protection_dialog(fails).error(), "This computer has no settings panel for System Protection");
}

class SettingsPages : public app_lib::testing::TempFolders {};

TEST_F(SettingsPages, SettingsPagesStartExplorerFromTheSystemFolder) {
  // Without explorer.exe in the system folder the desktop's own panel is
  // looked for; with none the page says so.
  engine::scanner::testing::ScopedEnv dirs("XDG_DATA_DIRS", (dir_ / "no-share").string());
  auto missing = open_place(Place::DateTime);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This computer has no settings panel for date and time");

  std::filesystem::create_directories(dir_ / "tools");
  const auto marker = dir_ / "explorer-args";
  {
    // The stream must be closed before the script is started, since Linux refuses to execute a
    // file that is open for writing. The inner block takes care of that.
    std::ofstream stand_in(dir_ / "tools" / "explorer.exe");
    // The marker appears whole (written beside it, then renamed), so the
    // wait below never reads a file the script has opened but not written.
    stand_in << "#!/bin/sh\necho \"$@\" > " << marker.string() << ".part && mv " << marker.string()
             << ".part " << marker.string() << "\n";
  }
  std::filesystem::permissions(dir_ / "tools" / "explorer.exe", std::filesystem::perms(0755));
  ASSERT_TRUE(open_place(Place::Proxy));
  // The script runs as its own process, so the test waits for up to 200 times 10 ms, two seconds.
  // If the marker never appears, args stays empty and the comparison fails.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(marker);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "ms-settings:network-proxy");
}

TEST_F(SettingsPages, CommandsCheckTheirArguments) {
  auto b = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  auto ask = [&](const char* command, json::Value args) {
    return b.shell->invoke(b.app, *b.table, command, std::move(args)).get();
  };
  // A value that is no known place and an argument that is absent both fail with the same kind of
  // prefix, naming the argument and the command.
  auto unknown = ask("open_for_website", {{"place", "moon"}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("invalid args `place` for command `open_for_website`: "))
      << unknown.error();
  auto missing = ask("open_mac_settings", json::Value::object());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("invalid args `page` for command `open_mac_settings`: "))
      << missing.error();
  EXPECT_EQ(ask("open_mac_settings", {{"page", "firewall"}}).error(), "Only on a Mac.");

  // A settings part that registers its own openers is used.
  auto openers = std::make_shared<SettingsPageOpeners>();
  openers->for_website = [](Place p) -> std::expected<void, std::string> {
    // Only this place fails, so "seen" proves both that the registered opener ran and that
    // "windows_update" was turned into the right value.
    if (p == Place::WindowsUpdate) return std::unexpected(std::string("seen"));
    return {};
  };
  b.app->manage(openers);
  EXPECT_EQ(ask("open_for_website", {{"place", "windows_update"}}).error(), "seen");
  // An opener that succeeds returns nothing, which the command hands back as a default JSON value.
  EXPECT_EQ(ask("open_for_website", {{"place", "date_time"}}).value(), json::Value());
  b.app->runtime().shutdown();
}

}  // namespace
}  // namespace app_lib::commands::openers
