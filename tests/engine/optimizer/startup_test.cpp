// Start-up items on a fixture computer: the autostart entries and user units
// listed, switched off and on the desktop's way, and the refusals.
#include "engine/optimizer/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/system/paths.h"
#include "support/autostart_tree.h"

namespace app_lib::optimizer {
namespace {

using T = test_support::AutostartTree;

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    tree.write("etc/xdg/autostart/agent.desktop", T::entry("Vendor Agent", "/usr/bin/agent --tray"));
    tree.write("home/ann/.config/autostart/notes.desktop", T::entry("Notes", "\"/opt/My Notes/notes\" --quiet"));
    tree.write("home/ann/.config/autostart/Corvantis.desktop",
               T::entry("Corvantis", "\"" + platform::executable_path()->string() + "\" --minimized"));
    const auto sync = tree.write("home/ann/.config/systemd/user/sync.service", T::unit("File sync", "/opt/sync/sync -d"));
    tree.link("home/ann/.config/systemd/user/default.target.wants/sync.service", sync);
    tree.write("usr/lib/systemd/user/indexer.service", T::unit("Indexer", "/usr/libexec/indexer"));
    tree.link("etc/systemd/user/default.target.wants/indexer.service", "/usr/lib/systemd/user/indexer.service");
  }

  std::optional<StartupItem> item(std::string_view scope, std::string_view name, bool described = false) {
    for (auto& i : startup_items(described))
      if (i.scope == scope && i.name == name) return i;
    return std::nullopt;
  }

  T tree;
};

TEST_F(StartupTest, ListsAutostartEntriesAndUserUnits) {
  const auto items = startup_items(true);
  ASSERT_EQ(items.size(), 5u);
  struct Case {
    std::string_view scope, name, display_name, path, arguments;
    bool own;
  };
  const Case cases[] = {
      {kScopePerson, "notes", "Notes", "/opt/My Notes/notes", "--quiet", false},
      {kScopePerson, "Corvantis", "Corvantis", "", "--minimized", true},
      {kScopeSystem, "agent", "Vendor Agent", "/usr/bin/agent", "--tray", false},
      {kScopeUnit, "sync.service", "File sync", "/opt/sync/sync", "-d", false},
      {kScopeUnitForAll, "indexer.service", "Indexer", "/usr/libexec/indexer", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto i = item(c.scope, c.name, true);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->display_name, c.display_name);
    if (!c.path.empty()) {
      EXPECT_EQ(i->path, c.path);
    }
    EXPECT_EQ(i->arguments, c.arguments);
    EXPECT_TRUE(i->enabled);
    EXPECT_EQ(i->own, c.own);
  }
  // Without descriptions the file names stand.
  EXPECT_EQ(item(kScopeSystem, "agent")->display_name, "agent");
}

TEST_F(StartupTest, SwitchesOffAndOnTheDesktopsWay) {
  const auto own = tree.person_autostart();
  struct Case {
    std::string_view scope, name;
    std::filesystem::path file;
  };
  const Case cases[] = {
      {kScopeSystem, "agent", own / "agent.desktop"},
      {kScopePerson, "notes", own / "notes.desktop"},
      {kScopeUnit, "sync.service", tree.person_units() / "default.target.wants/sync.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_startup_enabled(c.scope, c.name, "", false));
    EXPECT_FALSE(item(c.scope, c.name)->enabled);
    ASSERT_TRUE(set_startup_enabled(c.scope, c.name, "", true));
    EXPECT_TRUE(item(c.scope, c.name)->enabled);
  }
  // On again, the system entry has no copy of the person's left.
  EXPECT_FALSE(std::filesystem::exists(own / "agent.desktop"));
  EXPECT_TRUE(std::filesystem::exists(tree.system_autostart() / "agent.desktop"));
  EXPECT_TRUE(std::filesystem::is_symlink(tree.person_units() / "default.target.wants/sync.service"));
  EXPECT_EQ(startup_item_file(kScopeUnitForAll, "indexer.service"),
            tree.root() / "etc/systemd/user/default.target.wants/indexer.service");
}

TEST_F(StartupTest, RefusesWhatItMayNotChange) {
  struct Case {
    std::string scope, name, why;
  };
  const Case refusals[] = {
      {std::string(kScopeUnitForAll), "indexer.service", std::string(kComputerRefused)},
      {std::string(kScopePerson), "Corvantis", std::string(kOwnStartRefused)},
      {std::string(kScopePerson), "gone", std::string(kRunGone)},
      {std::string(kScopeUnit), "gone.service", std::string(kRunGone)},
      // The system's entry is not the person's own one.
      {std::string(kScopePerson), "agent", std::string(kRunGone)},
      {"folder", "notes", std::string(kUnknownScope)},
  };
  for (const auto& c : refusals) {
    auto set = set_startup_enabled(c.scope, c.name, "", false);
    ASSERT_FALSE(set) << c.scope << " " << c.name;
    EXPECT_EQ(set.error(), c.why) << c.scope << " " << c.name;
  }
  EXPECT_TRUE(item(kScopeUnitForAll, "indexer.service")->enabled);
  EXPECT_TRUE(std::filesystem::exists(tree.person_autostart() / "Corvantis.desktop"));
}

}  // namespace
}  // namespace app_lib::optimizer
