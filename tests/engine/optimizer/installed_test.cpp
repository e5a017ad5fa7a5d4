// The installed-programs inventory on a seeded registry: which Uninstall
// entries count, the one listing of a program seen in several places, the
// texts it reads (install date, size, key) and when the person last started a
// program inside its folder.
#include "engine/optimizer/installed.h"

#include <gtest/gtest.h>

#include "base/shared.h"
#include "optimizer_fixture.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {
namespace installed_test {

namespace reg = platform::registry;

// Writes the registry values that the inventory reads: entry() adds a program to one of the
// Uninstall roots, and ran() adds a record of a program being started. Tests seed both first and
// then ask for the list.
class InstalledPrograms : public testing::OptimizerTest {
 protected:
  // root is an index into kUninstallRoots: 0 is the machine's list, 1 the 32-bit one and 2 the
  // person's own. The key is returned so that a test can add further values to the same entry.
  reg::Key entry(std::size_t root, const std::string& key, const std::string& name,
                 std::optional<std::string> version = std::nullopt) {
    auto k = reg::create_key(kUninstallRoots[root].first, std::string(kUninstallRoots[root].second) + "\\" + key);
    EXPECT_TRUE(k);
    EXPECT_TRUE(k->set_string("DisplayName", name));
    if (version) {
      EXPECT_TRUE(k->set_string("DisplayVersion", *version));
    }
    return *k;
  }
  // A UserAssist value for the program at `path`, last run at `filetime`.
  void ran(const std::string& path, std::uint64_t filetime) {
    auto k = reg::create_key(reg::Hive::CurrentUser, std::string(kUserAssistKey) + "\\{GUID}\\Count");
    ASSERT_TRUE(k);
    // The run time is a FILETIME in bytes 60 to 67, lowest byte first, so the loop shifts out 8
    // bits at a time. The other bytes stay zero.
    std::vector<std::uint8_t> data(72, 0);
    for (int i = 0; i < 8; ++i) data[60 + i] = static_cast<std::uint8_t>(filetime >> (8 * i));
    // Windows stores these names in ROT13, so the path is encoded here for the reader to decode.
    ASSERT_TRUE(k->set_binary(rot13(path), data));
  }
};

TEST_F(InstalledPrograms, WhichEntriesCountAndEachProgramOnce) {
  env("SystemRoot", std::string("C:\\Windows"));
  entry(0, "Blank", "  ");
  // Only the number 1 hides an entry as a system component. The next two entries, with the number
  // 0 and with the text "1", must still be listed.
  entry(0, "System", "Hidden", "1").set_dword("SystemComponent", 1);
  entry(0, "SystemZero", "Shown zero", "1").set_dword("SystemComponent", 0);
  entry(0, "SystemText", "Shown text", "1").set_string("SystemComponent", "1");
  entry(0, "Child", "Child", "1").set_string("ParentKeyName", "Parent");
  // The release type is compared with its capitals: "Security Update" hides the entry, while
  // "security update" on the next line does not.
  entry(0, "Patch", "Patch", "1").set_string("ReleaseType", "Security Update");
  entry(0, "Lower", "Lower patch", "1").set_string("ReleaseType", "security update");
  auto app = entry(0, "{ABC-App}", "beta", "2.0");
  app.set_string("InstallDate", "20240315");
  app.set_dword("EstimatedSize", 2048);
  app.set_string("InstallLocation", "\"C:\\Program Files\\App\\\"");
  // The same name and version in another root is one program, so neither this entry nor the next
  // adds a line. MineNewer differs in its version and is listed by itself.
  entry(1, "Same", "beta", "2.0");   // the 32-bit listing of the same program
  entry(2, "Mine", "beta", "2.0");   // and the person's
  entry(2, "MineNewer", "beta", "2.1");
  entry(2, "Alpha", "Alpha").set_dword("EstimatedSize", 0);

  const auto programs = installed_programs();
  std::vector<std::string> names;
  for (const auto& p : programs) names.push_back(p.name + "/" + p.version.value_or("-"));
  // Sorted without regard to capitals: "beta" stands before "Lower patch", which a plain
  // comparison of bytes would put first. Two beta lines remain out of the four entries.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha/-", "beta/2.0", "beta/2.1", "Lower patch/1", "Shown text/1",
                                             "Shown zero/1"}));
  const auto& beta = programs[1];
  EXPECT_FALSE(beta.for_this_user) << "the machine's entry is read first";
  // The key is the entry's registry name in lower case, not its display name.
  EXPECT_EQ(beta.key, "{abc-app}");
  EXPECT_EQ(beta.installed_on, "2024-03-15");
  // EstimatedSize is in kilobytes: 2048 * 1024 = 2097152 bytes. The size of 0 given to Alpha
  // counts as no size at all.
  EXPECT_EQ(beta.size_bytes, 2097152u);
  EXPECT_FALSE(programs[0].size_bytes);
  EXPECT_TRUE(programs[2].for_this_user);
}

TEST_F(InstalledPrograms, LastOpenedIsTheLatestRunInsideTheProgramsFolder) {
  env("SystemRoot", std::string("C:\\Windows"));
  auto app = entry(0, "App", "App", "1");
  app.set_string("InstallLocation", "C:\\Program Files\\App");
  entry(0, "Sys", "In Windows", "1").set_string("InstallLocation", "C:\\Windows\\System32");
  // This entry has no install location, so its folder comes from the icon's path, once the quotes
  // and the icon number after the comma are taken off.
  entry(0, "Icon", "By icon", "1").set_string("DisplayIcon", "\"C:\\Tools\\Icon\\icon.exe\",0");
  // 2024-03-15 12:00:00 UTC and an hour later, as FILETIMEs.
  constexpr std::uint64_t kNoon = (1710504000ull + 11644473600ull) * 10000000ull;
  // FILETIMEs count steps of 100 nanoseconds from 1601, so 36000000000 of them are one hour. The
  // two runs inside the App folder are at 12:00 and 13:00, and the later one must win.
  ran("C:\\Program Files\\App\\bin\\tool.exe", kNoon);
  ran("C:\\Program Files\\App\\app.exe", kNoon + 36000000000ull);
  // The latest run of all, at 14:00, in a folder whose name merely begins with "App". It would win
  // if folders were compared as plain text without a separator at the end.
  ran("C:\\Program Files\\Application\\x.exe", kNoon + 72000000000ull);
  ran("C:\\Windows\\System32\\notepad.exe", kNoon);
  ran("C:\\Tools\\Icon\\icon.exe", 5);  // before 2000: not a time

  const auto programs = installed_programs();
  ASSERT_EQ(programs.size(), 3u);
  EXPECT_EQ(programs[0].name, "App");
  EXPECT_EQ(programs[0].last_opened, "2024-03-15T13:00:00+00:00");
  EXPECT_EQ(programs[1].name, "By icon");
  // The only run under this folder has a time that does not count, so the program has no last use
  // instead of a wrong one.
  EXPECT_FALSE(programs[1].last_opened);
  EXPECT_EQ(programs[2].name, "In Windows");
  EXPECT_FALSE(programs[2].last_opened) << "the Windows folder is no program's folder";
}

// This computer's records of use: the menu's entries give the programs of
// application ids, the desktop's record names ids, a run record's known-folder
// id stands for the person's folder, and the program's own count fills in.
TEST_F(InstalledPrograms, LastUsedFromTheRecordsOfThisComputer) {
  const auto root = temp_.path();
  env("XDG_DATA_DIRS", (root / "share").string());
  // The person's folders beside the program's data folder.
  struct Folders {
    // The saved copy is taken before the constructor's body changes the setting. The object lives
    // to the end of the test, so the old folders come back even when an ASSERT leaves early.
    platform::Folders saved = platform::folders();
    explicit Folders(const std::filesystem::path& app_data) {
      auto f = saved;
      f.app_data = app_data;
      platform::set_folders(f);
    }
    ~Folders() { platform::set_folders(saved); }
  } folders(root / "data" / "corvantis");
  // Home, configuration and PATH all lead into the temporary folder, so the real person's folders
  // and programs cannot change the result.
  env("HOME", (root / "home").string());
  env("XDG_CONFIG_HOME", (root / "config").string());
  env("PATH", (root / "bin").string());
  // Programs are looked up on PATH and must be executable files. "not-there" is left out on
  // purpose, so gone.desktop leads to no program.
  for (const auto* name : {"editor", "editor2", "konsole"}) {
    const auto file = temp_.write(std::string("bin/") + name, "#!/bin/sh\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  const std::string bin = (root / "bin").string();
  temp_.write("share/applications/org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %U\n");
  // A menu entry in a sub-folder has the folder in its id, joined by a dash: kde/konsole.desktop
  // is kde-konsole.desktop in the desktop's record below.
  temp_.write("share/applications/kde/konsole.desktop",
              "[Desktop Entry]\nType=Application\nName=Konsole\nExec=" + bin + "/konsole\n");
  temp_.write("share/applications/gone.desktop", "[Desktop Entry]\nType=Application\nExec=not-there\n");
  // The person's entry of the same id stands for it.
  temp_.write("data/applications/org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Mine\nExec=env A=1 editor2\n");
  temp_.write("data/gnome-shell/application_state",
              "<?xml version=\"1.0\"?>\n<application-state>\n  <context id=\"\">\n"
              "    <application id=\"org.example.Editor.desktop\" open-window-count=\"0\" score=\"5\" "
              "last-seen=\"1710504000\"/>\n"
              "    <application id=\"kde-konsole.desktop\" score=\"1\" last-seen=\"1710400000\"/>\n"
              "    <application id=\"gone.desktop\" last-seen=\"1710400000\"/>\n"
              "  </context>\n</application-state>\n");
  // A run record that names the person's Documents folder by its id.
  ran("{FDD39AD0-238F-46AF-ADB4-6C85480369C7}\\App\\app.exe", (1710500000ull + 11644473600ull) * 10000000ull);

  // The program's own counts come in with lower-case paths as keys. konsole is also in the
  // desktop's record with the earlier time 1710400000, so the count's 1710450000 must stay.
  const auto map = last_used_map({{"/usr/bin/counted", DateTime::from_unix(1710300000)},
                                  {text::ascii_lower(bin + "/konsole"), DateTime::from_unix(1710450000)}});
  // Looks a path up as the map stores it, in lower case, and gives the time in seconds, or nothing
  // when the program is not in the map.
  const auto at = [&](const std::string& path) -> std::optional<std::int64_t> {
    const auto found = map.find(text::ascii_lower(path));
    if (found == map.end()) return std::nullopt;
    return found->second.seconds;
  };
  // The person's entry starts editor2 through env with a variable set. Both are skipped to find
  // the real program, which gets the time recorded under the shared id.
  EXPECT_EQ(at(bin + "/editor2"), 1710504000);
  EXPECT_FALSE(at(bin + "/editor")) << "the person's entry stands for the id";
  EXPECT_EQ(at(bin + "/konsole"), 1710450000) << "the later of the records";
  // The folder id became the Documents folder under HOME, and the backslashes of the record became
  // slashes.
  EXPECT_EQ(at((root / "home" / "Documents" / "App" / "app.exe").string()), 1710500000);
  EXPECT_EQ(at("/usr/bin/counted"), 1710300000);
  // editor2, konsole, the program in Documents and the counted one. gone.desktop has a time on
  // record but adds nothing, since its program does not exist.
  EXPECT_EQ(map.size(), 4u);
}

TEST(InstalledProgramTexts, KnownFolderIdsAndRunRecordNames) {
  EXPECT_FALSE(known_folder_path("not-hex"));
  EXPECT_FALSE(known_folder_path("00000000-0000-0000-0000-000000000001"));
  // An id that is not known leaves the name as it was, braces included, instead of making a path
  // from half of it.
  EXPECT_EQ(with_known_folder("{00000000-0000-0000-0000-000000000001}\\x.exe"),
            "{00000000-0000-0000-0000-000000000001}\\x.exe");
  EXPECT_EQ(with_known_folder("no braces"), "no braces");
  const std::unordered_map<std::string, std::string> ids = {{"org.example.app.desktop", "/usr/bin/app"}};
  // A full path to an .exe, in either case, is taken as it stands. Other names are looked up as
  // ids in lower case, and an unknown id or a shortcut file gives nothing.
  EXPECT_EQ(run_record_path("C:\\A\\b.EXE", ids), "C:\\A\\b.EXE");
  EXPECT_EQ(run_record_path("/home/p/App/app.exe", ids), "/home/p/App/app.exe");
  EXPECT_EQ(run_record_path("Org.Example.App.desktop", ids), "/usr/bin/app");
  EXPECT_FALSE(run_record_path("Microsoft.Windows.Explorer", ids));
  EXPECT_FALSE(run_record_path("C:\\missing.lnk", ids));
}

TEST(InstalledProgramTexts, DatesFoldersAndRunRecords) {
  EXPECT_EQ(install_date(" 20240315 "), "2024-03-15");
  // Dashes and slashes, a year as early as 1989, a month 13 and a text of seven digits are each
  // refused. Only blanks around the eight digits are forgiven.
  for (const auto* bad : {"1989-12-31", "19891231", "15/03/2024", "20241301", "2024031"})
    EXPECT_FALSE(install_date(bad)) << bad;

  EXPECT_EQ(folder_of_file("C:\\Program Files\\App\\app.exe,0"), "C:\\Program Files\\App");
  EXPECT_EQ(folder_of_file("\"C:\\A\\b.ICO\""), "C:\\A");
  // Without a folder in the text there is nothing to return. The MsiExec line is the usual case:
  // it names the installer, not the program.
  EXPECT_EQ(folder_of_file("app.exe"), "");
  EXPECT_EQ(folder_of_file("MsiExec.exe /X{123}"), "");
  const std::string windows = "C:\\Windows\\";
  EXPECT_EQ(program_folder(std::string("\"C:\\Program Files\\App\\\""), std::nullopt, std::nullopt, windows),
            "C:\\Program Files\\App");
  // Refused as too wide: a folder inside Windows, Windows itself in other capitals and without its
  // last backslash, the root of a drive and the root of a share. Such a folder would claim the
  // runs of programs that have nothing to do with the entry.
  EXPECT_FALSE(program_folder(std::string("C:\\Windows\\System32"), std::nullopt, std::nullopt, windows));
  EXPECT_FALSE(program_folder(std::string("c:\\windows"), std::nullopt, std::nullopt, windows));
  EXPECT_FALSE(program_folder(std::string("C:\\"), std::nullopt, std::nullopt, windows));
  EXPECT_FALSE(program_folder(std::string("\\\\server\\share"), std::nullopt, std::nullopt, windows));
  EXPECT_FALSE(program_folder(std::nullopt, std::nullopt, std::string("MsiExec.exe /X{123}"), windows));
  // A blank install location counts as none, so the icon's folder is used. The next line goes one
  // step further: an icon without a path leaves the uninstall command to name the folder.
  EXPECT_EQ(program_folder(std::string("  "), std::string("C:\\A\\a.exe,0"), std::nullopt, windows), "C:\\A");
  EXPECT_EQ(program_folder(std::nullopt, std::string("none here"), std::string("\"D:\\B\\u.exe\" /x"), ""), "D:\\B");

  EXPECT_EQ(rot13("P:\\Cebtenz Svyrf\\nco.rkr"), "C:\\Program Files\\apb.exe");
  // ROT13 moves letters by 13 of 26, so applying it twice gives the text back, and one function
  // serves to read and to write.
  EXPECT_EQ(rot13(rot13("{1AC14E77}\\x-1.exe")), "{1AC14E77}\\x-1.exe");
  std::vector<std::uint8_t> data(68, 0);
  EXPECT_FALSE(user_assist_time(data)) << "a zero time";
  // The time ends at byte 67, so 68 bytes are the least that can hold it. At 67 bytes the record
  // is refused, although its bytes are not zero.
  EXPECT_FALSE(user_assist_time(std::vector<std::uint8_t>(67, 1)));
  // The earliest time accepted, midnight UTC on 2000-01-02, as a FILETIME. One step of 100
  // nanoseconds less is refused, and the value itself is read.
  constexpr std::uint64_t kFloor = (946771200ull + 11644473600ull) * 10000000ull;
  for (int i = 0; i < 8; ++i) data[60 + i] = static_cast<std::uint8_t>((kFloor - 1) >> (8 * i));
  EXPECT_FALSE(user_assist_time(data)) << "before 2000-01-02";
  for (int i = 0; i < 8; ++i) data[60 + i] = static_cast<std::uint8_t>(kFloor >> (8 * i));
  ASSERT_TRUE(user_assist_time(data));
  EXPECT_EQ(user_assist_time(data)->to_rfc3339_offset(), "2000-01-02T00:00:00+00:00");

  LastUsedMap map;
  map["c:\\program files\\app\\bin\\tool.exe"] = DateTime::from_unix(100);
  map["c:\\program files\\application\\x.exe"] = DateTime::from_unix(200);
  // Capitals and the extra backslashes at the end make no difference. The result is 100 and not
  // the later 200, because "application" is another folder; "Ap" below is the start of both names
  // but the folder of neither.
  EXPECT_EQ(last_used_under("C:\\Program Files\\App\\\\", map), DateTime::from_unix(100));
  EXPECT_FALSE(last_used_under("C:\\Program Files\\Ap", map));
}

}  // namespace installed_test
}  // namespace app_lib::optimizer
