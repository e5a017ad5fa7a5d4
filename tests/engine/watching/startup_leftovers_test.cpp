// Start-up leftovers from the start-up items: autostart entries, a user unit
// and a Run value whose programs are gone are found, one whose program is
// there is not, and the files are set aside and put back as they were; and the
// packages removed with their configuration left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "engine/watching/leftovers.h"
#include "engine/watching/offers.h"
#include "engine/watching/remove.h"
#include "engine/watching/report.h"
#include "engine/watching/seeded_machine.h"
#include "platform/desktop/shell_link.h"
#include "platform/devices/host_sources.h"
#include "platform/packages/installed_packages.h"
#include "support/autostart_tree.h"
#include "support/shell_link_bytes.h"

namespace app_lib::engine::watching::startup_leftover_tests {
using app_lib::testing::SeededMachine;
namespace preg = app_lib::platform::registry;
namespace startup_test_fs = std::filesystem;

// The tree is built only once the seeded folders and environment are in place, and is taken down
// while they still stand. The optional makes that order possible, as a plain member would be built
// before any SetUp runs.
class StartupLeftoverTest : public SeededMachine {
 protected:
  void SetUp() override {
    SeededMachine::SetUp();
    tree_.emplace();
  }
  void TearDown() override {
    tree_.reset();
    SeededMachine::TearDown();
  }
  std::optional<test_support::AutostartTree> tree_;
};

// Seeds four start-up items whose programs are missing and one whose program exists, checks how
// each missing one is described, then sets a plain file and a symbolic link aside and puts them
// back.
TEST_F(StartupLeftoverTest, EntriesAndUnitsWhoseProgramIsGoneAreFoundAndSetAsideThenPutBack) {
  using T = test_support::AutostartTree;
  auto& tree = *tree_;
  tree.write("home/ann/.config/autostart/remote-tray.desktop",
             T::entry("RemoteTool Tray", "/opt/remotetool/tray --minimized"));
  // The counterexample: sh is a bare name found on the search path, so this entry must not be
  // listed.
  tree.write("home/ann/.config/autostart/present.desktop", T::entry("Present", "sh -c true"));
  tree.write("etc/xdg/autostart/old-agent.desktop",
             T::entry("Old agent", "old-agent-not-on-path", "Hidden=false\n"));
  // The unit file alone is not what gets reported: the link made below in default.target.wants is,
  // and it is the link that the removal sets aside.
  const auto unit = tree.write("home/ann/.config/systemd/user/remote.service",
                               T::unit("Remote agent", "/opt/remotetool/agent"));
  tree.link("home/ann/.config/systemd/user/default.target.wants/remote.service", unit);
  // The quoted path lies on the seeded drive C, where no such file was made.
  ASSERT_TRUE(key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
                  .set_string("RemoteTool", "\"C:\\Program Files\\RemoteTool\\agent.exe\" --user"));

  const auto left = read_leftovers(reg());
  // The pointers lead into left, which therefore has to stay alive and unchanged to the end of the
  // test.
  std::map<std::string, const LeftoverView*> startup;
  // The key is the text of detail before its first colon: "Run entry: ..." gives "Run entry". A
  // label holds one view, so the four missing items were picked to have four different labels.
  for (const auto& l : left)
    if (l.kind == LeftoverKind::Startup) startup[l.detail.substr(0, l.detail.find(':'))] = &l;
  ASSERT_EQ(startup.size(), 4u);
  struct Case {
    std::string label, title, detail;
    std::optional<std::string> path;
    Scope scope;
  };
  // For the entries on disk the path is the desktop file or the link itself; for the Run value it
  // is the program, without the command's quotes and arguments.
  const Case cases[] = {
      {"Autostart entry", "Starts something that is not there: remote-tray",
       "Autostart entry: /opt/remotetool/tray --minimized",
       (tree.person_autostart() / "remote-tray.desktop").string(), Scope::User},
      {"Autostart entry for everyone", "Starts something that is not there: old-agent",
       "Autostart entry for everyone: old-agent-not-on-path",
       (tree.system_autostart() / "old-agent.desktop").string(), Scope::Computer},
      {"systemd user unit", "Starts something that is not there: remote.service",
       "systemd user unit: /opt/remotetool/agent",
       (tree.person_units() / "default.target.wants/remote.service").string(), Scope::User},
      {"Run entry", "Starts something that is not there: RemoteTool",
       "Run entry: \"C:\\Program Files\\RemoteTool\\agent.exe\" --user",
       "C:\\Program Files\\RemoteTool\\agent.exe", Scope::User},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Has to stop the test before the lookup below, because operator[] would add a null pointer
    // for a missing label.
    ASSERT_TRUE(startup.contains(c.label));
    const LeftoverView* l = startup[c.label];
    EXPECT_EQ(l->title, c.title);
    EXPECT_EQ(l->detail, c.detail);
    EXPECT_EQ(l->path, c.path);
    EXPECT_EQ(l->scope, c.scope);
  }
  const LeftoverView* tray = startup["Autostart entry"];
  // The sentence names the program, tray from /opt/remotetool/tray, while the title names the
  // entry, remote-tray.
  EXPECT_EQ(tray->effect,
            "Your session tries to start tray at every sign-in, and nothing runs. A removed program usually "
            "leaves this behind.");
  EXPECT_TRUE(remove::offers_here(tray->removal));

  const auto file = tree.person_autostart() / "remote-tray.desktop";
  std::ifstream in(file, std::ios::binary);
  const std::string bytes_before(std::istreambuf_iterator<char>(in), {});
  const PersonContext context{dir_ / "share" / "Removed from start-up", std::nullopt, false};
  PlatformSystem system(reg(), context);
  const auto journal_file = dir_ / "share" / "watching_removed.json";
  for (const LeftoverView* l : {tray, static_cast<const LeftoverView*>(startup["systemd user unit"])}) {
    {
      // This journal ends with the block and the undo loads a new one, so the undo works only from
      // what the removal wrote to the file.
      auto journal = remove::Journal::load(journal_file, std::nullopt);
      auto outcome = remove::remove_one(context, system, left, {l->id}, now_text(), journal);
      ASSERT_EQ(outcome.removed.size(), 1u) << outcome.not_removed.front().why;
    }
    // symlink_status looks at the link itself. Following it would also say "missing" for a link
    // that is still there but leads nowhere.
    EXPECT_FALSE(startup_test_fs::exists(startup_test_fs::symlink_status(*l->path)));
    auto journal = remove::Journal::load(journal_file, std::nullopt);
    auto undone = remove::undo_entry(system, journal, l->id);
    ASSERT_TRUE(undone.has_value()) << undone.error();
  }
  std::ifstream back(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), bytes_before);
  // Shows that the unit came back as a link to the same target, not as a copy of the file.
  EXPECT_EQ(startup_test_fs::read_symlink(tree.person_units() / "default.target.wants/remote.service"), unit);
}

TEST(PackageLeftovers, PackagesRemovedWithTheirConfigurationLeftAreListedWithoutAnUndoablePurge) {
  // The Status line holds the wanted action, a flag and the present state. Only config-files
  // together with deinstall or purge counts as left behind, so "held", which is wanted installed,
  // and "gone", which has nothing left, stay out.
  const std::string status =
      "Package: kept\nStatus: install ok installed\nVersion: 1\n\n"
      "Package: remote-tool\nStatus: deinstall ok config-files\nVersion: 2.1-1\n\n"
      "Package: purged-half\nStatus: purge ok config-files\nVersion: 3\n\n"
      "Package: held\nStatus: install ok config-files\nVersion: 4\n\n"
      "Package: gone\nStatus: purge ok not-installed\n";
  const auto left = platform::installed_packages::read_dpkg_status(status, true);
  std::vector<std::string> names;
  for (const auto& p : left) names.push_back(p.id);
  EXPECT_EQ(names, (std::vector<std::string>{"remote-tool", "purged-half"}));
  // Without the second argument the same text gives the installed packages, here only "kept".
  EXPECT_EQ(platform::installed_packages::read_dpkg_status(status).size(), 1u);

  const auto views = leftovers::package_leftovers(left);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].kind, LeftoverKind::InstalledEntry);
  EXPECT_EQ(views[0].title, "remote-tool was removed, but its settings files are still here");
  EXPECT_EQ(views[0].detail, "dpkg: remote-tool 2.1-1, state rc (removed, configuration files left)");
  EXPECT_NE(views[0].effect.find("cannot be undone"), std::string::npos);
  ASSERT_TRUE(views[0].target);
  EXPECT_EQ(*views[0].target, RemovalTarget{PackageTarget{"remote-tool"}});
  EXPECT_TRUE(remove::offers_admin(remove::refuse_windows_own(views[0], remove::this_process_account())));

  // A purge is never put back, and what is not a package name never reaches
  // the package manager.
  for (const char* bad : {"-rf", "a b", "Upper", "x", "pkg;reboot", "../../etc"}) {
    // The names break Debian's rule in different ways: a leading dash that would read as an
    // option, a blank, a capital, a single character, a shell separator and a path.
    auto purged = platform::installed_packages::purge(bad);
    ASSERT_FALSE(purged) << bad;
    // The ending shows that the name itself was turned down, not that a started command failed.
    EXPECT_TRUE(purged.error().ends_with("is not a package name.")) << purged.error();
  }
}

// Run as the person, the system gives an error both for doing the purge and for putting it back.
TEST_F(StartupLeftoverTest, APurgeIsTheServicesAndCannotBeUndone) {
  const PersonContext context{dir_ / "share" / "kept", std::nullopt, false};
  PlatformSystem system(reg(), context);
  const Change purge{PackageChange{"remote-tool", "2.1-1"}};
  EXPECT_EQ(remove::apply_change(system, purge).error(),
            "Purging a package needs an administrator: the service does it.");
  EXPECT_EQ(remove::put_back(system, purge).error(), remove::kPurgeIsFinal);
  // The journal keeps the change under its own tag.
  EXPECT_NE(codec::to_text(purge).find("\"package\""), std::string::npos) << codec::to_text(purge);
}

TEST(PackageLeftovers, ThisComputersRcPackagesAreTheOnesDpkgListsAsRc) {
  std::set<std::string> expected;
  // The single quotes keep the shell from expanding the ${...} fields meant for dpkg-query. Where
  // dpkg is not installed the command prints nothing, and the expected set is empty.
  if (FILE* pipe = ::popen("dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\\n' 2>/dev/null", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string text(line);
      // The name runs from the last blank to the line's end. In "rc  remote-tool" the last blank
      // is at 3 and the newline at 15, so 15 - 3 - 1 = 11 characters are taken from position 4.
      if (text.starts_with("rc "))
        expected.insert(
            text.substr(text.find_last_of(' ') + 1, text.find('\n') - text.find_last_of(' ') - 1));
    }
    ::pclose(pipe);
  }
  // The sources are shared by the whole process, so they are put back right after the read, before
  // the comparison.
  const auto saved = platform::host_sources();
  platform::HostSources own = saved;
  own.dpkg = "/var/lib/dpkg";
  platform::set_host_sources(own);
  std::set<std::string> read;
  for (const auto& p : platform::installed_packages::config_left()) read.insert(p.id);
  platform::set_host_sources(saved);
  EXPECT_EQ(read, expected);
}

TEST(ShellLinkTest, TargetsAndArgumentsReadBackAndOtherFilesGiveNothing) {
  const auto dir =
      startup_test_fs::temp_directory_path() / ("corvantis-links-" + std::to_string(std::random_device{}()));
  startup_test_fs::create_directories(dir);
  struct Case {
    std::string bytes;
    std::optional<std::string> target;
    std::string arguments;
  };
  // A link that lost its last three bytes must give nothing at all, not the part that could still
  // be read.
  std::string cut = test_support::shell_link_bytes("C:\\A\\b.exe", "-x");
  cut.resize(cut.size() - 3);
  // Text beyond ASCII has to come back as UTF-8. The 76 zero bytes are as long as a link's fixed
  // header but hold none of its content.
  const std::vector<Case> cases{
      {test_support::shell_link_bytes("C:\\Program Files\\T\\t.exe", "--tray \xC3\xA9"),
       "C:\\Program Files\\T\\t.exe", "--tray \xC3\xA9"},
      {test_support::shell_link_bytes("D:\\x.cmd", ""), "D:\\x.cmd", ""},
      {cut, std::nullopt, ""},
      {"plain text, not a link", std::nullopt, ""},
      {std::string(0x4C, '\0'), std::nullopt, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto file = dir / (std::to_string(i) + ".lnk");
    std::ofstream(file, std::ios::binary) << cases[i].bytes;
    const auto link = platform::shell_link::read(file);
    ASSERT_EQ(link.has_value(), cases[i].target.has_value());
    // Past the assertion above, a link without a value is an expected one, and with a value both
    // optionals below can be read.
    if (!link) continue;
    EXPECT_EQ(link->target, *cases[i].target);
    EXPECT_EQ(link->arguments, cases[i].arguments);
  }
  EXPECT_FALSE(platform::shell_link::read(dir / "missing.lnk").has_value());
  startup_test_fs::remove_all(dir);
}

}  // namespace app_lib::engine::watching::startup_leftover_tests
