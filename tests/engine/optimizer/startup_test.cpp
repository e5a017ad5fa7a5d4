// Start-up items on a fixture computer: the autostart entries and user units
// listed, switched off and on the desktop's way, and the refusals.
#include "engine/optimizer/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/pe/version_maker.h"
#include "platform/devices/host_sources.h"
#include "platform/system/paths.h"
#include "support/autostart_tree.h"

namespace app_lib::optimizer {
namespace {

using T = test_support::AutostartTree;

// Builds a small computer in a folder tree before each test and checks what startup_items,
// set_startup_enabled and startup_item_file make of it. The tree holds one autostart entry for the
// system, two for the person, and one user unit each for the person and for all users. Tests look
// items up by scope and name through item(), which lists afresh, so a lookup after a switch sees
// the new state. Tests that need more add files to the tree first.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    tree.write("etc/xdg/autostart/agent.desktop", T::entry("Vendor Agent", "/usr/bin/agent --tray"));
    tree.write("home/ann/.config/autostart/notes.desktop", T::entry("Notes", "\"/opt/My Notes/notes\" --quiet"));
    // This entry starts the running test program itself, which is what makes the item count as the
    // application's own. The path is quoted because it may contain blanks.
    tree.write("home/ann/.config/autostart/Corvantis.desktop",
               T::entry("Corvantis", "\"" + platform::executable_path()->string() + "\" --minimized"));
    const auto sync = tree.write("home/ann/.config/systemd/user/sync.service", T::unit("File sync", "/opt/sync/sync -d"));
    // The unit file alone is not enough: the link under default.target.wants is what makes the
    // unit start, and so what counts as enabled.
    tree.link("home/ann/.config/systemd/user/default.target.wants/sync.service", sync);
    tree.write("usr/lib/systemd/user/indexer.service", T::unit("Indexer", "/usr/libexec/indexer"));
    tree.link("etc/systemd/user/default.target.wants/indexer.service", "/usr/lib/systemd/user/indexer.service");
  }

  // Returns a copy, so the item outlives the list it was found in. The result is empty when
  // nothing matches; callers that dereference it directly rely on the item being listed.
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
  // An empty path means that it is not compared, as the test program's location differs between
  // builds. The Notes entry shows the splitting of a command: the quotes keep the blank in "My
  // Notes" inside the path, and only --quiet is left as the argument.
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

// Each item names its program's maker: a Windows program run by the
// compatibility layer its version resource's description and company, a
// program of this computer the maintainer of the package that installed it.
TEST_F(StartupTest, ItemsNameTheirProgramsMaker) {
  // Links in the root are resolved first, so that the start-up entry and the package's file list
  // spell the program's path the same way.
  const auto root = std::filesystem::canonical(tree.root());
  tree.write("wine/drive_c/App/app.exe",
             engine::testing::pe_with_version(engine::testing::version_resource(
                 "040904b0",
                 {engine::testing::string_value("FileDescription", u"Photo Editor"),
                  engine::testing::string_value("CompanyName", u"Maker Ltd")},
                 std::nullopt)));
  std::filesystem::create_directories(root / "wine/dosdevices");
  // The drive link is relative to dosdevices, so C:/App/app.exe leads to wine/drive_c/App/app.exe,
  // where the program was written above.
  std::filesystem::create_directory_symlink("../drive_c", root / "wine/dosdevices/c:");
  tree.write("home/ann/.config/autostart/photo.desktop",
             T::entry("photo", "env WINEPREFIX=" + (root / "wine").string() + " wine C:/App/app.exe"));
  const auto tool = tree.write("opt/tool/tool", "#!/bin/sh\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  tree.write("home/ann/.config/autostart/tool.desktop", T::entry("Tool", (root / "opt/tool/tool").string()));
  // Only the part of the maintainer before the angle bracket is expected as the publisher. The
  // second package, with another maintainer, makes it matter whose file list holds the program.
  tree.write(
      "dpkg/status",
      "Package: tool\nStatus: install ok installed\nMaintainer: Tool Makers <t@example.invalid>\n"
      "Version: 1\n\nPackage: other\nStatus: install ok installed\nMaintainer: Others <o@x>\nVersion: 1\n");
  tree.write("dpkg/info/tool.list", "/.\n/opt\n" + (root / "opt/tool/tool").string() + "\n");
  tree.write("dpkg/info/other.list", "/.\n/usr/bin/other\n");
  // The host sources are shared by the whole process, so the old ones are kept to be put back.
  const auto saved = platform::host_sources();
  auto sources = saved;
  sources.dpkg = root / "dpkg";
  platform::set_host_sources(sources);
  const auto photo = item(kScopePerson, "photo", true);
  const auto described = item(kScopePerson, "tool", true);
  const auto plain = item(kScopePerson, "tool");
  // Put back before the first assertion: a failing ASSERT leaves the test at once and would
  // otherwise leave later tests reading this tree's package data.
  platform::set_host_sources(saved);
  ASSERT_TRUE(photo && described && plain);
  EXPECT_EQ(photo->display_name, "Photo Editor");
  EXPECT_EQ(photo->publisher, "Maker Ltd");
  EXPECT_EQ(described->display_name, "Tool");
  EXPECT_EQ(described->publisher, "Tool Makers");
  EXPECT_EQ(plain->publisher, "") << "without descriptions no maker is looked for";
  EXPECT_EQ(item(kScopeSystem, "agent", true)->publisher, "") << "a program that is not there has none";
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
  // An item that is switched off must still be listed, only as not enabled; otherwise it could not
  // be found to be switched on again, and the lookup here would come back empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_startup_enabled(c.scope, c.name, "", false));
    EXPECT_FALSE(item(c.scope, c.name)->enabled);
    ASSERT_TRUE(set_startup_enabled(c.scope, c.name, "", true));
    EXPECT_TRUE(item(c.scope, c.name)->enabled);
  }
  // On again, the system entry has no copy of the person's left.
  EXPECT_FALSE(std::filesystem::exists(own / "agent.desktop"));
  // The system's own file stays in place throughout; the person's choice must not touch it.
  EXPECT_TRUE(std::filesystem::exists(tree.system_autostart() / "agent.desktop"));
  // A unit that is on again must be a link once more, not a copy of the unit file.
  EXPECT_TRUE(std::filesystem::is_symlink(tree.person_units() / "default.target.wants/sync.service"));
  // The file given for a unit is the link that enables it, not the unit file the link leads to.
  EXPECT_EQ(startup_item_file(kScopeUnitForAll, "indexer.service"),
            tree.root() / "etc/systemd/user/default.target.wants/indexer.service");
}

TEST_F(StartupTest, RefusesWhatItMayNotChange) {
  struct Case {
    std::string scope, name, why;
  };
  // The reasons are compared as exact text. "notes" does exist, so the "folder" case fails for its
  // scope alone, and "agent" shows that a name is looked for only within the scope asked.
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
  // A refusal must also change nothing: the unit for all users is still on, and the application's
  // own entry is still there.
  EXPECT_TRUE(item(kScopeUnitForAll, "indexer.service")->enabled);
  EXPECT_TRUE(std::filesystem::exists(tree.person_autostart() / "Corvantis.desktop"));
}

}  // namespace
}  // namespace app_lib::optimizer
