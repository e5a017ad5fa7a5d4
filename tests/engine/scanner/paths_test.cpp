// The scanner's path rules, with Windows path texts as the system writes them:
// the quick-scan list, risky and archive extensions, the walk's skip test, the
// program's own folders, the Windows-folder test and protected locations.
#include "engine/scanner/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/protected_paths.h"
#include "engine/scanner/scoped_env.h"
#include "support/temp_folder.h"

namespace app_lib::engine::scanner {
namespace {

using test_support::TempFolder;
using testing::ScopedEnv;

// Turns paths into their folder keys, keeping order and repeats, so a test can compare lists
// without caring about letter case, slash direction or trailing separators.
std::vector<std::string> keys_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> keys;
  for (const auto& p : paths) keys.push_back(folder_key(path_to_string(p)));
  return keys;
}

TEST(ScanPaths, QuickListKeepsOrderDropsDuplicatesAndCarriesEveryFile) {
  using Root = platform::QuickScanRoot;
  // The places hold two lists, a person's folders and then the system's, and each root says
  // whether every file in it is scanned. The expected pairs are the folder key and that flag, in
  // scan order.
  struct Case {
    const char* name;
    platform::QuickScanPlaces places;
    std::vector<std::pair<std::string, bool>> expected;
  } cases[] = {
      {"person then system",
       {{{"/home/ann/Downloads", false}, {"/home/ann/.config/autostart", true}, {"/tmp", false}},
        {{"/etc/xdg/autostart", true}, {"/etc/cron.d", true}}},
       {{"\\home\\ann\\downloads", false},
        {"\\home\\ann\\.config\\autostart", true},
        {"\\tmp", false},
        {"\\etc\\xdg\\autostart", true},
        {"\\etc\\cron.d", true}}},
      {"a temporary folder listed twice stays at its first place",
       {{Root{"C:\\Users\\Ann\\AppData\\Local\\Temp", false}, Root{"C:\\Users\\Ann\\Desktop", false},
         Root{"c:\\users\\ANN\\AppData\\Local\\Temp\\", false}},
        {}},
       {{"c:\\users\\ann\\appdata\\local\\temp", false}, {"c:\\users\\ann\\desktop", false}}},
      {"a person's folder that is also a system place keeps the person's flag",
       {{Root{"/etc/cron.d", false}}, {Root{"/etc/cron.d/", true}}},
       {{"\\etc\\cron.d", false}}},
      {"nothing at all", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& root : quick_scan_folders(c.places))
      got.emplace_back(folder_key(path_to_string(root.path)), root.every_file);
    // Comparing ordered lists checks three things at once: the person's folders come first, a
    // repeat is dropped at its later place, and the flag of the first entry is the one that stays.
    // So /etc/cron.d keeps false even though the system list says true.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ScanPaths, DuplicateFoldersKeepTheFirstAndCountSeenKeys) {
  // The seen set holds folder keys, not raw paths, which is why "E:\Old\" below matches this entry
  // and is dropped.
  std::set<std::string> seen = {"e:\\old"};
  // "c:/a/" has the same key as "C:\A" and goes, while "C:\A\B" stays because a child folder is
  // not a duplicate of its parent. The last path shows that lower-casing reaches beyond ASCII: the
  // UTF-8 bytes C3 84 become C3 A4.
  const auto kept = drop_duplicate_folders({"C:\\A", "c:/a/", "E:\\Old\\", "C:\\A\\B", "C:\\\xc3\x84"}, seen);
  EXPECT_EQ(keys_of(kept), (std::vector<std::string>{"c:\\a", "c:\\a\\b", "c:\\\xc3\xa4"}));
  // Here nothing has been seen beforehand. All three spellings share one key, even the one with
  // two trailing backslashes, so one path is left.
  EXPECT_EQ(keys_of(dedupe_paths({"X:\\Y", "x:\\y\\\\", "X:/Y"})), std::vector<std::string>{"x:\\y"});
}

TEST(ScanPaths, RiskyAndArchiveExtensions) {
  struct Case {
    const char* path;
    bool risky;
    bool archive;
    bool zip;
  };
  // Only the text after the last dot of the last component counts, in any letter case:
  // "archive.tar.gz" is judged by "gz", and the dot in "C:\dir.exe\file" is ignored. A name that
  // merely starts with a dot has no extension. The whole extension must match, so "zipx" is not
  // "zip". The risky and archive lists overlap without one containing the other: "img" is only
  // risky, "tgz" only an archive. Bytes that aren't valid UTF-8 simply match nothing.
  const Case cases[] = {
      {"C:\\Users\\a\\Report.PS1", true, false, false},
      {"a.Exe", true, false, false},
      {"archive.tar.gz", false, true, false},
      {"C:\\x\\.exe", false, false, false},
      {".zip", false, false, false},
      {"noext", false, false, false},
      {"trailing.", false, false, false},
      {"C:\\dir.exe\\file", false, false, false},
      {"x.ZIP", true, true, true},
      {"backup.7Z", true, true, false},
      {"disk.img", true, false, false},
      {"a.tgz", false, true, false},
      {"a.LZH", false, true, false},
      {"a.zipx", false, false, false},
      {"a.psm1", true, false, false},
      {"bad.\xff\xfe", false, false, false},
      {"/home/ann/tool.cab", true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_risky_extension(c.path), c.risky) << c.path;
    EXPECT_EQ(is_archive_extension(c.path), c.archive) << c.path;
    EXPECT_EQ(is_zip_path(c.path), c.zip) << c.path;
  }
}

TEST(ScanPaths, SkippedFoldersCountOnlyDevelopmentFolders) {
  // The rows about the Windows folder depend on this variable, so it is pinned rather than taken
  // from the machine running the test.
  ScopedEnv root("SystemRoot", "C:\\Windows");
  struct Case {
    const char* path;
    bool directory;
    bool skipped;
    bool counted;
  };
  // Build output is skipped only when the parent is "target", so "build\release" is walked. The
  // four kinds of development folder are both skipped and counted; the system folders are skipped
  // without being counted. A drive root can also be written with the "\\?\" prefix, as a network
  // share or as "/".
  const Case cases[] = {
      {"C:\\src\\Target\\Release", true, true, true},
      {"C:\\src\\target\\DEBUG", true, true, true},
      {"C:\\src\\build\\release", true, false, false},
      {"C:\\src\\app\\.git", true, true, true},
      {"/home/ann/web/node_modules", true, true, true},
      {"C:\\src\\app\\.git", false, false, false},  // a file named .git is kept
      {"C:\\$Recycle.Bin", true, true, false},
      {"D:\\$RECYCLE.BIN\\S-1-5-21", true, true, false},
      {"D:\\System Volume Information", true, true, false},
      {"\\\\?\\D:\\System Volume Information", true, true, false},
      {"\\\\server\\share\\$Recycle.Bin", true, true, false},
      {"/$Recycle.Bin", true, true, false},
      // Only right below a drive root: deeper folders of that name are walked.
      {"D:\\Data\\$Recycle.Bin", true, false, false},
      {"D:\\Data\\$Recycle.Bin\\x", true, false, false},
      {"D:\\Data\\System Volume Information", true, false, false},
      // Only right inside the Windows folder.
      {"C:\\Windows\\WinSxS", true, true, false},
      {"c:/windows/servicing", true, true, false},
      {"C:\\WINDOWS\\Installer", true, true, false},
      {"C:\\Windows\\Installer\\cache", true, false, false},
      {"c:\\mywindows\\installer", true, false, false},
      {"C:\\Windows.old\\WinSxS", true, false, false},
      {"C:\\Tools\\Windows\\servicing", true, false, false},
      {"C:\\Users\\a\\installer", true, false, false},
  };
  for (const auto& c : cases) {
    // The skip test adds to a counter that the caller owns. Starting from zero for each row makes
    // the result exactly 0 or 1.
    std::uint64_t counted = 0;
    // The last two values say whether the entry is a directory and whether it is a link.
    const WalkEntry entry{c.path, 2, c.directory, false};
    EXPECT_EQ(is_skipped_system_folder(entry, counted), c.skipped) << c.path;
    EXPECT_EQ(counted, c.counted ? 1u : 0u) << c.path;
  }
}

TEST(ScanPaths, SkipTestFollowsTheWindowsFolderSetting) {
  // The trailing backslash and the mixed case are deliberate: the setting must be normalised
  // before it is compared with the entry's path.
  ScopedEnv root("SystemRoot", "D:\\WinNT\\");
  std::uint64_t counted = 0;
  EXPECT_TRUE(is_skipped_system_folder({"d:\\winnt\\winsxs", 1, true, false}, counted));
  // Once the setting points elsewhere, the usual location is an ordinary folder, so nothing may
  // hard-code it.
  EXPECT_FALSE(is_skipped_system_folder({"C:\\Windows\\WinSxS", 1, true, false}, counted));
  // Links are kept: the walk never follows them anyway.
  EXPECT_FALSE(is_skipped_system_folder({"C:\\src\\node_modules", 1, true, true}, counted));
  // The link named node_modules was kept, so it must not be counted either.
  EXPECT_EQ(counted, 0u);
}

TEST(ScanPaths, NormalisedPathTexts) {
  // The result is lower case with backslashes, without the "\\?\" prefix and without a trailing
  // separator. Even a drive root loses it: "C:\" becomes "c:". The long network form
  // "\\?\UNC\Server" turns back into "\\server", so both spellings of a share compare equal.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\", "c:"},
      {"C:/ProgramData/X/", "c:\\programdata\\x"},
      {"\\\\?\\C:\\ProgramData\\X\\Backups", "c:\\programdata\\x\\backups"},
      {"\\\\?\\UNC\\Server\\Share\\Dir", "\\\\server\\share\\dir"},
      {"\\\\Server\\Share\\", "\\\\server\\share"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_path(in), out) << in;
}

// The own-folder list is process-wide and never shrinks; these entries are
// made up so that no other test's paths fall inside them.
TEST(ScanPaths, OwnFoldersMatchWholeComponents) {
  register_own_folder("c:\\programdata\\x\\backups");
  register_own_folder("C:\\ProgramData\\X\\Backups\\");  // the same folder: listed once
  // A plain prefix test would wrongly accept "backups2"; the match has to end at a separator or at
  // the end of the path. The parent folder is not inside its own child either.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\ProgramData\\X\\Backups\\f.bin", true}, {"C:\\ProgramData\\X\\Backups", true},
      {"\\\\?\\C:\\ProgramData\\X\\Backups", true}, {"c:/programdata/x/backups/deep/er", true},
      {"c:\\programdata\\x\\backups2", false},      {"c:\\programdata\\x", false},
      {"d:\\programdata\\x\\backups", false},
  };
  for (const auto& [path, inside] : cases) {
    // The second argument says whether the path is a walk root. These rows are settled by their
    // text alone, so both values must agree.
    EXPECT_EQ(is_in_own_folder(path, false), inside) << path;
    EXPECT_EQ(is_in_own_folder(path, true), inside) << path;
  }
  std::uint64_t counted = 0;
  // Own folders are skipped as directories, whether the entry is the folder itself or one below
  // it.
  EXPECT_TRUE(is_skipped_system_folder({"C:\\ProgramData\\X\\Backups", 0, true, false}, counted));
  EXPECT_TRUE(is_skipped_system_folder({"C:\\ProgramData\\X\\Backups\\old", 3, true, false}, counted));
  // A file inside the folder isn't skipped by this test, which judges directories only.
  EXPECT_FALSE(is_skipped_system_folder({"C:\\ProgramData\\X\\Backups\\f.bin", 3, false, false}, counted));
  // The program's own folders aren't development folders, so skipping them leaves the counter
  // alone.
  EXPECT_EQ(counted, 0u);
}

TEST(ScanPaths, OwnFoldersAreFoundThroughLinks) {
  // Following links needs real folders on disk, unlike the made-up paths of the previous test.
  TempFolder temp;
  const auto own = temp / "ownstore-5c1e";
  std::filesystem::create_directories(own / "inner");
  register_own_folder(own);
  // A link to the folder under another name: only a walk root resolves links,
  // and a folder below the root only when a component shares the own name.
  std::filesystem::create_directory_symlink(own, temp / "alias");
  // The name "alias" gives no hint of the target, so the same path is recognised as a walk root
  // and missed as a folder further down.
  EXPECT_TRUE(is_in_own_folder(temp / "alias", true));
  EXPECT_FALSE(is_in_own_folder(temp / "alias", false));
  std::filesystem::create_directories(temp / "elsewhere");
  // This link carries the registered folder's name and points inside it. The shared name is what
  // makes the check resolve it even though it isn't a walk root.
  std::filesystem::create_directory_symlink(own / "inner", temp / "elsewhere" / "ownstore-5c1e");
  EXPECT_TRUE(is_in_own_folder(temp / "elsewhere" / "ownstore-5c1e", false));
  // A path that doesn't exist can't be resolved; the answer is then a plain false and not an
  // error.
  EXPECT_FALSE(is_in_own_folder(temp / "missing", true));
}

TEST(ScanPaths, WindowsFolderByWholeComponents) {
  ScopedEnv root("SystemRoot", "C:\\Windows");
  // Either slash direction and any letter case match, and so does the folder itself. Longer names
  // that begin the same way, such as "Windows.old" or "windowsapps", don't.
  const std::pair<const char*, bool> cases[] = {
      {"C:/WINDOWS/System32/x.dll", true}, {"c:\\windows", true},         {"C:\\Windows\\", true},
      {"C:\\Windows.old\\x.exe", false},   {"c:\\windowsapps\\y", false}, {"C:\\Windows_x\\z", false},
      {"D:\\Windows\\x.dll", false},       {"/usr/lib/x.so", false},
  };
  for (const auto& [path, windows] : cases) EXPECT_EQ(is_windows_path(path), windows) << path;

  // Takes over from the value set above for the rest of the test. The answers below change with
  // it, so the setting can't be read once and kept.
  ScopedEnv other("SystemRoot", "D:\\WinNT");
  EXPECT_TRUE(is_windows_path("d:/winnt/system32/a.dll"));
  EXPECT_FALSE(is_windows_path("C:\\Windows\\System32\\a.dll"));

  // A setting in POSIX form works too, and its trailing slash must not stop
  // "/tmp/fake-windows/system32" from matching.
  ScopedEnv posix("SystemRoot", "/tmp/fake-windows/");
  EXPECT_TRUE(is_windows_path("/tmp/fake-windows/system32/a.dll"));
  EXPECT_FALSE(is_windows_path("/tmp/fake-windows2/a.dll"));
}

// Without an emulated Windows folder the system's folders are the trees the
// package manager owns, compared as the file system compares paths; /etc and
// the administrator's /usr/local are not among them (their files are judged
// by every rule).
TEST(ScanPaths, TheSystemsTreesAreTheWindowsFolderHere) {
  // Leaves the variable unset, which is what selects the system trees; with a value set, the tests
  // above are answered from that folder instead.
  ScopedEnv root("SystemRoot", std::nullopt);
  // Unlike the Windows form, letter case matters here, so "/USR" is not "/usr". The exception for
  // /usr/local is also matched by whole component: "/usr/localx" still belongs to the system, and
  // so does a folder named "local" elsewhere below /usr.
  const std::pair<const char*, bool> cases[] = {
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", true},
      {"/usr", true},
      {"/bin/ls", true},
      {"/sbin/init", true},
      {"/lib64/ld-linux-x86-64.so.2", true},
      {"/lib/modules/6.1/x.ko", true},
      {"/boot/vmlinuz-6.1.0", true},
      {"/usrx/a", false},
      {"/USR/lib/x.so", false},
      {"/home/ann/usr/lib/x.so", false},
      {"/etc/cron.d/job", false},
      {"/opt/app/bin/x", false},
      {"/var/lib/x", false},
      {"C:\\Windows\\System32\\a.dll", false},
      {"/usr/local/bin/backup.sh", false},
      {"/usr/local", false},
      {"/usr/local/", false},
      {"/usr/localx/bin/y", true},
      {"/usr/lib/local/x.so", true},
  };
  for (const auto& [path, system] : cases) EXPECT_EQ(is_windows_path(path), system) << path;
}

TEST(ProtectedPaths, TheSystemsTreesAndItsConfigurationAreProtectedHere) {
  // All five variables are cleared before the list is built, so that no Windows folder from the
  // environment can add to it.
  ScopedEnv root("SystemRoot", std::nullopt);
  ScopedEnv windir("windir", std::nullopt);
  ScopedEnv files("ProgramFiles", std::nullopt);
  ScopedEnv files86("ProgramFiles(x86)", std::nullopt);
  ScopedEnv w6432("ProgramW6432", std::nullopt);
  const auto folders = system_folders();
  // Protection reaches further than is_windows_path: /etc and /usr/local are protected here
  // although that test says no to both. Spaces around the path are trimmed before it is compared.
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin/bash", true},
      {"/usr", true},
      {"/bin/sh", true},
      {"/sbin/reboot", true},
      {"/lib/x.so", true},
      {"/lib64/ld.so", true},
      {"/boot/grub/grub.cfg", true},
      {"/etc/passwd", true},
      {"/etc", true},
      {" /usr/share/doc/x ", true},
      {"/usr/local/bin/backup.sh", true},
      {"/usrlocal/x", false},
      {"/home/ann/etc/x", false},
      {"/var/tmp/x", false},
      {"/opt/app/x", false},
      {"/home/ann/Downloads/big.iso", false},
  };
  for (const auto& [path, protected_location] : cases) {
    EXPECT_EQ(is_protected_location(folders, path), protected_location) << path;
  }
}

TEST(ProtectedPaths, SystemFoldersAndProtectedLocations) {
  ScopedEnv root("SystemRoot", "C:\\Windows");
  ScopedEnv windir("windir", "C:");  // a bare drive is never listed
  // Forward slashes and a trailing separator must still give the listed form "c:\program files\".
  ScopedEnv files("ProgramFiles", "C:/Program Files/");
  ScopedEnv files86("ProgramFiles(x86)", std::nullopt);
  ScopedEnv w6432("ProgramW6432", "C:\\Program Files");
  const auto folders = system_folders();
  // Guards the three indexed reads that follow.
  ASSERT_GE(folders.size(), 3u);
  EXPECT_EQ(folders[0], "c:\\windows\\");
  // The bare drive in windir would have come between these two entries; finding Program Files at
  // index 1 shows that it was left out.
  EXPECT_EQ(folders[1], "c:\\program files\\");
  EXPECT_EQ(folders[2], "c:\\program files\\");  // duplicates are kept
  // The closing backslash makes a prefix test stop at a component boundary, which keeps
  // "C:\Program Filesx" out. The length of at least 4 rules out "c:\", a drive root of 3
  // characters that would protect the whole drive.
  for (const auto& f : folders) {
    EXPECT_GE(f.size(), 4u) << f;
    EXPECT_EQ(f.back(), '\\') << f;
  }

  // The "(x86)" row is false because its variable is unset above. Two rows lie outside every
  // listed folder and are protected by a folder name alone, in any letter case; that name must be
  // a whole component, so the one ending in "-tools" doesn't count.
  const std::pair<const char*, bool> cases[] = {
      {"  C:/Program Files/App/x.txt \t", true},
      {"C:\\Program Files", true},
      {"C:\\WINDOWS\\system32\\drivers", true},
      {"C:\\Program Files (x86)\\App", false},
      {"C:\\Program Filesx\\a", false},
      {"D:\\Program Files\\a", false},
      {"C:\\Windows.old\\x", false},
      {"D:\\Apps\\CORVANTIS\\db.sqlite", true},
      {"D:\\Apps\\Corvantis-tools\\x", false},
      {"/home/ann/.local/share/corvantis-app/x", true},
      {"D:\\Data\\report.txt", false},
  };
  for (const auto& [path, protected_location] : cases) {
    EXPECT_EQ(is_protected_location(folders, path), protected_location) << path;
  }
}

TEST(ProtectedPaths, TheRunningProgramsFolderIsProtected) {
  // No variable is set here, because the executable's own folder is listed whatever the
  // environment holds.
  const auto folders = system_folders();
  ASSERT_FALSE(folders.empty());
  const std::string own = folders.back();  // the executable's folder comes last
  // Listed folders end in a separator, so appending a name gives a path directly inside the
  // folder.
  EXPECT_TRUE(is_protected_location(folders, own + "some-file"));
}

}  // namespace
}  // namespace app_lib::engine::scanner
