// Start-up items on a fixture registry and Startup folder: listed, switched
// off and on by their approval values, the entries themselves untouched.
#include "engine/optimizer/startup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "optimizer_fixture.h"

namespace app_lib::optimizer {
namespace {

namespace reg = platform::registry;

class StartupTest : public testing::OptimizerTest {
 protected:
  StartupTest() {
    env("APPDATA", folder("Roaming").string());
    startup = folder("Roaming/Microsoft/Windows/Start Menu/Programs/Startup");
    temp_.write("Roaming/Microsoft/Windows/Start Menu/Programs/Startup/Notes.lnk", "link");
    temp_.write("Roaming/Microsoft/Windows/Start Menu/Programs/Startup/desktop.ini", "[x]");
    temp_.write("Roaming/Microsoft/Windows/Start Menu/Programs/Startup/readme.txt", "text");
    auto user = reg::create_key(reg::Hive::CurrentUser, kRunKey);
    EXPECT_TRUE(user);
    EXPECT_TRUE(user->set_value("Helper", reg::Value::sz(R"("C:\Tools\helper.exe" --tray)")));
    auto machine = reg::create_key(reg::Hive::LocalMachine, kRunKey);
    EXPECT_TRUE(machine);
    EXPECT_TRUE(machine->set_value("Agent", reg::Value::sz(R"(C:\Vendor\agent.exe)")));
  }

  std::optional<StartupItem> item(std::string_view scope, std::string_view name) {
    for (auto& i : startup_items(false)) {
      if (i.scope == scope && i.name == name) return i;
    }
    return std::nullopt;
  }

  std::filesystem::path startup;
};

TEST_F(StartupTest, ListsRunValuesAndStartupFolderFiles) {
  const auto items = startup_items(false);
  ASSERT_EQ(items.size(), 3u);
  auto helper = item("user", "Helper");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->path, R"(C:\Tools\helper.exe)");
  EXPECT_EQ(helper->arguments, "--tray");
  EXPECT_TRUE(helper->enabled);
  ASSERT_TRUE(item("computer", "Agent"));
  auto notes = item("folder", "Notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->path, (startup / "Notes.lnk").string());
}

TEST_F(StartupTest, SwitchesOffAndOnWithoutTouchingTheEntry) {
  ASSERT_TRUE(set_startup_enabled("user", "Helper", "", false));
  EXPECT_FALSE(item("user", "Helper")->enabled);
  auto run = reg::open_key(reg::Hive::CurrentUser, kRunKey, reg::Access::Read);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->read_value("Helper"));
  ASSERT_TRUE(set_startup_enabled("user", "Helper", "", true));
  EXPECT_TRUE(item("user", "Helper")->enabled);

  const auto notes = (startup / "Notes.lnk").string();
  ASSERT_TRUE(set_startup_enabled("folder", "Notes", notes, false));
  EXPECT_FALSE(item("folder", "Notes")->enabled);
  EXPECT_TRUE(std::filesystem::exists(notes));
  ASSERT_TRUE(set_startup_enabled("folder", "Notes", notes, true));
  EXPECT_TRUE(item("folder", "Notes")->enabled);
}

TEST_F(StartupTest, RefusesWhatItMayNotChange) {
  struct Case {
    std::string scope, name, path, why;
  };
  const Case cases[] = {
      {"computer", "Agent", "", std::string(kComputerRefused)},
      {"user", "Gone", "", std::string(kRunGone)},
      // A file outside the Startup folder is not one of its entries.
      {"folder", "passwd", "/etc/passwd", std::string(kFolderGone)},
      {"folder", "Notes", (startup / ".." / "Startup" / "Notes.lnk").string(), std::string(kFolderGone)},
      {"elsewhere", "Helper", "", std::string(kUnknownScope)},
  };
  for (const auto& c : cases) {
    auto set = set_startup_enabled(c.scope, c.name, c.path, false);
    ASSERT_FALSE(set) << c.scope << " " << c.name;
    EXPECT_EQ(set.error(), c.why) << c.scope << " " << c.name;
  }
  EXPECT_TRUE(item("computer", "Agent")->enabled);
}

}  // namespace
}  // namespace app_lib::optimizer
