// The desktop's start-up places read and switched on a fixture computer laid
// out as Debian lays it out, and the readers on this computer's own files.
#include "platform/desktop/desktop_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "engine/scanner/scoped_env.h"
#include "platform/desktop/desktop_entries_units.h"
#include "platform/fs/fs.h"
#include "support/autostart_tree.h"

namespace app_lib::platform::desktop_entries {
namespace {

using engine::scanner::testing::ScopedEnv;

// Binary mode keeps the line ends as they are, so whole files can be compared. A file that cannot
// be opened gives an empty string.
std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The result points into the vector, or is null when no entry has that file name. The vector must
// outlive it: callers keep the list in a variable, or finish with the entry in the same statement,
// before a temporary list is destroyed.
const AutostartEntry* find(const std::vector<AutostartEntry>& entries, std::string_view file) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.file_name == file; });
  return it == entries.end() ? nullptr : &*it;
}

// A system autostart folder and a person's own, where each file stands for one rule about what is
// listed, who owns it and whether it is on.
class AutostartEntries : public ::testing::Test {
 protected:
  AutostartEntries() {
    tree.write("etc/xdg/autostart/agent.desktop", test_support::AutostartTree::entry("Agent", "/usr/bin/agent --tray"));
    // The desktop counts as GNOME here, so this entry and the one whose NotShowIn names GNOME are
    // not listed, while the one with OnlyShowIn=GNOME is.
    tree.write("etc/xdg/autostart/kde-only.desktop",
               test_support::AutostartTree::entry("Kde", "kthing", "OnlyShowIn=KDE;\n"));
    tree.write("etc/xdg/autostart/not-gnome.desktop",
               test_support::AutostartTree::entry("NotGnome", "thing", "NotShowIn=GNOME;XFCE;\n"));
    tree.write("etc/xdg/autostart/gnome-only.desktop",
               test_support::AutostartTree::entry("GnomeOnly", "gthing", "OnlyShowIn=GNOME;\n"));
    tree.write("etc/xdg/autostart/hidden-by-ann.desktop", test_support::AutostartTree::entry("Hidden", "hthing"));
    tree.write("etc/xdg/autostart/overridden.desktop", test_support::AutostartTree::entry("System", "sthing"));
    tree.write("etc/xdg/autostart/no-exec.desktop", "[Desktop Entry]\nType=Application\nName=X\n");
    // This copy holds nothing but Hidden=true, so the name and command listed for it have to come
    // from the system's file.
    tree.write("home/ann/.config/autostart/hidden-by-ann.desktop", "[Desktop Entry]\nHidden=true\n");
    tree.write("home/ann/.config/autostart/overridden.desktop", test_support::AutostartTree::entry("Mine", "mthing"));
    // The path with a space tests the quoting, and the comment line at the end shows whether
    // switching keeps lines it does not understand.
    tree.write("home/ann/.config/autostart/notes.desktop",
               test_support::AutostartTree::entry("Notes", "\"/opt/My Notes/notes\" --quiet",
                                                  "X-GNOME-Autostart-enabled=false\n# kept\n"));
  }
  test_support::AutostartTree tree;
};

TEST_F(AutostartEntries, ThePersonsFileHidesTheSystemsAndTheDesktopDecidesWhatItStarts) {
  const auto entries = autostart_entries();
  struct Case {
    std::string file;
    // hides_system is true for a person's copy that only switches a system entry off. A copy that
    // replaces the entry with a command of its own, as overridden.desktop does, has it false.
    bool listed, person, enabled, hides_system;
    std::string name, exec;
  };
  const Case cases[] = {
      {"agent.desktop", true, false, true, false, "Agent", "/usr/bin/agent --tray"},
      {"gnome-only.desktop", true, false, true, false, "GnomeOnly", "gthing"},
      {"kde-only.desktop", false},
      {"not-gnome.desktop", false},
      {"no-exec.desktop", false},
      // A copy of the person's with Hidden=true: the system entry, switched off.
      {"hidden-by-ann.desktop", true, true, false, true, "Hidden", "hthing"},
      {"overridden.desktop", true, true, true, false, "Mine", "mthing"},
      {"notes.desktop", true, true, false, false, "Notes", "\"/opt/My Notes/notes\" --quiet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto* e = find(entries, c.file);
    ASSERT_EQ(e != nullptr, c.listed);
    // Rows for unlisted files leave their other members at the defaults, which are not compared.
    if (!e) continue;
    EXPECT_EQ(e->person, c.person);
    EXPECT_EQ(e->enabled, c.enabled);
    EXPECT_EQ(e->hides_system, c.hides_system);
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->exec, c.exec);
  }
  // The person's entries come first.
  EXPECT_TRUE(entries.front().person);
  // The quotes are taken off and the argument is dropped, but the space inside the path stays.
  EXPECT_EQ(exec_program(find(entries, "notes.desktop")->exec), "/opt/My Notes/notes");
}

TEST_F(AutostartEntries, SwitchingUsesTheDesktopsOwnConvention) {
  const auto own = tree.person_autostart();
  // A system entry: off is the person's copy with Hidden=true; on removes it.
  ASSERT_TRUE(switch_autostart(*find(autostart_entries(), "agent.desktop"), false));
  EXPECT_NE(text_of(own / "agent.desktop").find("Hidden=true"), std::string::npos);
  // The copy carries over the system entry's command, not only the switch.
  EXPECT_NE(text_of(own / "agent.desktop").find("Exec=/usr/bin/agent --tray"), std::string::npos);
  // Kept in a variable because off points into it and is used again below.
  const auto after_off = autostart_entries();
  const auto* off = find(after_off, "agent.desktop");
  EXPECT_TRUE(off->hides_system);
  EXPECT_FALSE(off->enabled);
  ASSERT_TRUE(switch_autostart(*off, true));
  // Once the copy is gone the system's entry shows through again. The system's own file is not
  // touched either way.
  EXPECT_FALSE(std::filesystem::exists(own / "agent.desktop"));
  EXPECT_TRUE(find(autostart_entries(), "agent.desktop")->enabled);
  EXPECT_TRUE(std::filesystem::exists(tree.system_autostart() / "agent.desktop"));

  // The person's own entry is switched in the file, every other line kept.
  ASSERT_TRUE(switch_autostart(*find(autostart_entries(), "notes.desktop"), true));
  // The whole text is compared, so an added Hidden line or a lost comment would fail here.
  EXPECT_EQ(text_of(own / "notes.desktop"),
            "[Desktop Entry]\nType=Application\nName=Notes\nExec=\"/opt/My Notes/notes\" --quiet\n"
            "X-GNOME-Autostart-enabled=true\n# kept\n");
  // Switching off sets two keys, the GNOME one to false and Hidden to true, whereas the file began
  // with the GNOME one alone.
  ASSERT_TRUE(switch_autostart(*find(autostart_entries(), "notes.desktop"), false));
  const std::string off_text = text_of(own / "notes.desktop");
  EXPECT_NE(off_text.find("X-GNOME-Autostart-enabled=false\n"), std::string::npos);
  EXPECT_NE(off_text.find("Hidden=true\n"), std::string::npos);
  EXPECT_FALSE(autostart_on("notes"));

  // The person's entry that stands in for a system one is switched in its
  // file too, so it never reads as a hiding copy.
  ASSERT_TRUE(switch_autostart(*find(autostart_entries(), "overridden.desktop"), false));
  const auto after_override = autostart_entries();
  const auto* overridden = find(after_override, "overridden.desktop");
  EXPECT_FALSE(overridden->enabled);
  EXPECT_FALSE(overridden->hides_system);
  // A hiding copy is listed under the system's name, as hidden-by-ann.desktop is, so "System" here
  // would mean that the file was taken for one.
  EXPECT_EQ(overridden->name, "Mine");
}

TEST_F(AutostartEntries, TheEntryWrittenForTheProgramQuotesItsPath) {
  // The name becomes the file name, Corvantis.desktop, in the person's autostart folder, and the
  // command is read back exactly as given, quotes included.
  ASSERT_TRUE(write_autostart("Corvantis", "\"/opt/Cor vantis/corvantis\" --minimized"));
  EXPECT_EQ(autostart_exec("Corvantis"), "\"/opt/Cor vantis/corvantis\" --minimized");
  EXPECT_TRUE(autostart_on("Corvantis"));
  EXPECT_EQ(exec_program(*autostart_exec("Corvantis")), "/opt/Cor vantis/corvantis");
  std::filesystem::remove(tree.person_autostart() / "Corvantis.desktop");
  EXPECT_FALSE(autostart_on("Corvantis"));
  EXPECT_EQ(system_autostart("agent"), tree.system_autostart() / "agent.desktop");
  // The system's file is still there; the person's copy with Hidden=true is what makes this give
  // nothing.
  EXPECT_EQ(system_autostart("hidden-by-ann"), std::nullopt);
}

TEST(ExecPrograms, TheProgramOfAnExecLineAndWhetherItIsThere) {
  test_support::TempFolder bin;
  const auto tool = bin / "tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  std::filesystem::permissions(tool, std::filesystem::perms(0755));
  // The search path is this one folder, so "tool" is found only here and "gone-tool" is missing
  // whatever the computer has installed.
  ScopedEnv path("PATH", bin.path().string());
  struct Case {
    std::string exec, program;
    bool exists;
  };
  // The program is the first word after a leading env and its assignments: "env LANG=C
  // GDK_BACKEND=x11 tool" gives "tool". A bare name is looked up on PATH, and a full path is
  // checked as it stands.
  const Case cases[] = {
      {"tool --tray %U", "tool", true},
      {"env LANG=C GDK_BACKEND=x11 tool", "tool", true},
      {"\"" + tool.string() + "\" -x", tool.string(), true},
      {"gone-tool", "gone-tool", false},
      {"/opt/gone/tool", "/opt/gone/tool", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(exec_program(c.exec), c.program);
    EXPECT_EQ(program_exists(exec_program(c.exec)), c.exists);
  }
  // systemd allows marks such as "-" and "@" before the path in ExecStart. They are not part of
  // the path and are removed before the program is read.
  EXPECT_EQ(exec_start_program("-/usr/bin/sync-daemon --user"), "/usr/bin/sync-daemon");
  EXPECT_EQ(exec_start_program("@\"/opt/a b/d\" x"), "/opt/a b/d");
}

TEST(UserUnits, UnitsWantedAtSignInAreListedAndThePersonsSwitchedByTheirLink) {
  test_support::AutostartTree tree;
  using T = test_support::AutostartTree;
  tree.write("usr/lib/systemd/user/indexer.service", T::unit("File indexer", "/usr/libexec/indexer"));
  // The link names its target as the running computer would see it, so the reader has to resolve
  // it below the fixture's root.
  tree.link("etc/systemd/user/default.target.wants/indexer.service", "/usr/lib/systemd/user/indexer.service");
  const auto sync = tree.write("home/ann/.config/systemd/user/sync.service", T::unit("Sync", "-/opt/sync/bin/sync --watch"));
  tree.link("home/ann/.config/systemd/user/default.target.wants/sync.service", sync);
  tree.write("home/ann/.config/systemd/user/later.service", T::unit("Later", "/usr/bin/later"));
  // Wanted by timers.target and not by default.target, so it does not start at sign-in and is the
  // one unit of four left out.
  tree.write("home/ann/.config/systemd/user/other.service",
             "[Service]\nExecStart=/usr/bin/other\n[Install]\nWantedBy=timers.target\n");

  auto units = sign_in_units();
  // The person's units come first, in name order, and then those for everyone. A unit without a
  // link in default.target.wants, like later.service, is listed as off.
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].name, "later.service");
  EXPECT_FALSE(units[0].enabled);
  EXPECT_EQ(units[1].name, "sync.service");
  EXPECT_TRUE(units[1].enabled);
  EXPECT_EQ(units[1].description, "Sync");
  EXPECT_EQ(units[1].exec_start, "/opt/sync/bin/sync --watch");
  EXPECT_FALSE(units[1].for_everyone);
  EXPECT_EQ(units[2].name, "indexer.service");
  EXPECT_TRUE(units[2].for_everyone);
  EXPECT_EQ(units[2].exec_start, "/usr/libexec/indexer");  // read below the fixture root

  const auto wants = tree.person_units() / "default.target.wants";
  // Switching off removes the link and leaves the unit file, so sync.service is still listed
  // afterwards.
  ASSERT_TRUE(switch_unit(units[1], false));
  EXPECT_FALSE(std::filesystem::is_symlink(wants / "sync.service"));
  ASSERT_TRUE(switch_unit(units[0], true));
  EXPECT_EQ(std::filesystem::read_symlink(wants / "later.service"), tree.person_units() / "later.service");
  // The order does not depend on what is on, so the same indexes name the same units after the
  // switch.
  units = sign_in_units();
  EXPECT_TRUE(units[0].enabled);
  EXPECT_FALSE(units[1].enabled);
  // A unit that starts for everyone is refused, since the person's own links do not decide it.
  EXPECT_FALSE(switch_unit(units[2], false));
}

// The lines a command prints, one per element.
std::set<std::string> lines_of(const std::string& command) {
  // A set, so neither the order nor a repeated line matters when two lists are compared.
  std::set<std::string> out;
  // Only standard output is read. If the command cannot be started the result is empty, just as
  // for one that prints nothing.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) out.insert(line);
  }
  ::pclose(pipe);
  return out;
}

TEST(ThisComputer, TheSystemsAutostartEntriesAreTheFilesLsShows) {
  // With both variables unset, the reader uses the default /etc/xdg and the computer's real root
  // instead of a fixture's.
  ScopedEnv dirs("XDG_CONFIG_DIRS", std::nullopt);
  ScopedEnv root("CORVANTIS_HOST_ROOT", std::nullopt);
  test_support::TempFolder person;
  const auto saved = platform::folders();
  platform::Folders f = saved;
  // An empty temporary folder takes the place of the person's configuration, so every entry listed
  // must be a system one.
  f.user_config = person / "config" / "corvantis";
  platform::set_folders(f);
  ASSERT_EQ(system_autostart_folders(), std::vector<std::filesystem::path>{"/etc/xdg/autostart"});
  // What the desktop would start: entries with an Exec line and no desktop
  // condition, as grep finds them.
  const auto expected = lines_of(
      "cd /etc/xdg/autostart 2>/dev/null && grep -L -E '^(OnlyShowIn|NotShowIn|Hidden)=' "
      "$(grep -l -E '^Exec=.' $(ls | grep '\\.desktop$')) 2>/dev/null");
  std::set<std::string> listed;
  for (const auto& e : autostart_entries()) {
    EXPECT_FALSE(e.person);
    listed.insert(e.file_name);
  }
  // The two lists need not be equal: grep leaves out each entry with a desktop condition, while
  // the reader lists those that suit the current desktop. So the expected names must be listed,
  // and each listed name must at least be a file in the folder.
  for (const auto& name : expected) EXPECT_TRUE(listed.contains(name)) << name;
  for (const auto& name : listed) EXPECT_TRUE(lines_of("ls /etc/xdg/autostart").contains(name)) << name;

  // The units every person's sign-in starts, as ls shows the links.
  const auto links = lines_of(
      "ls /etc/systemd/user/default.target.wants /usr/lib/systemd/user/default.target.wants 2>/dev/null "
      "| grep '\\.service$'");
  std::set<std::string> for_everyone;
  for (const auto& u : sign_in_units())
    if (u.for_everyone) for_everyone.insert(u.name);
  // Units have no desktop condition, so here the sets must match exactly. The headings ls prints
  // for two folders do not end in ".service" and are filtered out, and a unit linked in both
  // folders counts once.
  EXPECT_EQ(for_everyone, links);
  platform::set_folders(saved);
}

}  // namespace
}  // namespace app_lib::platform::desktop_entries
