// Junk files end to end on a fixture computer: what the scan lists, what it
// leaves for age, use and links, and what a clean deletes.
#include "engine/optimizer/junk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "optimizer_fixture.h"
#include "platform/devices/host_sources.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {
namespace {

namespace stdfs = std::filesystem;

// Keeps a file open for the life of the object, as a running program would.
struct HeldOpen {
  // A failed open leaves fd at -1, which the destructor skips. Tests that depend on the file being
  // in use therefore assert fd >= 0 first, since otherwise the file would count as unused.
  explicit HeldOpen(const stdfs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~HeldOpen() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Both times, access and modification, go three days ahead. The fixtures move the clock on by two
// days (172800 seconds), so such a file is still a day in the future when its age is judged. A
// smaller lead than the shift would make it look old. A failed ASSERT leaves this helper but not
// its caller.
void set_future_time(const stdfs::path& path) {
  const timespec when[2] = {{::time(nullptr) + 3 * 86400, 0}, {::time(nullptr) + 3 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
}

// Fixture for the folders named by TEMP and LOCALAPPDATA. The lengths of the strings written here
// are the byte counts the tests expect, so changing a text means changing the sums below.
class JunkTest : public testing::OptimizerTest {
 protected:
  JunkTest() {
    temp = folder("Temp");
    local_temp = folder("Local/Temp");
    outside = folder("Outside");
    env("TEMP", temp.string());
    env("TMP", std::nullopt);
    // The variable names the parent folder; the junk is looked for in the Temp folder beneath it,
    // where setup.log is listed and data.bin is not.
    env("LOCALAPPDATA", (temp_ / "Local").string());
    // Files made now are a few seconds old; the age rules see them two days on.
    env("CORVANTIS_CLOCK_SHIFT", "172800");
    env("TMPDIR", std::nullopt);
    // The person's own fall-back temporary folder lies in the runtime folder.
    auto mine = saved_folders_;
    // A copy of the saved folders with one field changed, so the others keep their values. The
    // fall-back root then becomes run/temp, which the shared-folder test expects.
    mine.runtime = temp_ / "run";
    platform::set_folders(mine);

    temp_.write("Temp/old.tmp", "12345");
    temp_.write("Temp/held.tmp", "held!!");
    set_future_time(temp_.write("Temp/future.tmp", "newer"));
    temp_.write("Temp/cache/a.bin", "aaaa");
    temp_.write("Temp/cache/deep/b.bin", "bbbbbb");
    temp_.write("Temp/busy/c.bin", "cc");
    temp_.write("Temp/linked/d.bin", "d");
    // The target comes first and the link second. A link inside "linked" keeps that whole folder
    // off the list, its ordinary file d.bin included, while "outside-link" tests a link lying
    // directly in the root.
    stdfs::create_directory_symlink(outside, temp / "linked" / "out");
    stdfs::create_directory_symlink(outside, temp / "outside-link");
    temp_.write("Outside/keep.txt", "precious");
    temp_.write("Local/Temp/setup.log", "log lines");
    temp_.write("Local/Temp/data.bin", "not a log");
  }

  // Compares the full path text, so a file within a listed folder is not found by its own path.
  // The pointer refers into scan.files and is valid no longer than the scan itself.
  const JunkItem* listed(const JunkScan& scan, const stdfs::path& path) {
    auto it = std::find_if(scan.files.begin(), scan.files.end(),
                           [&](const JunkItem& item) { return item.path == path.string(); });
    return it == scan.files.end() ? nullptr : &*it;
  }

  // The folders are state of the whole process, so they are put back here. The base destructor
  // runs afterwards and restores the variables.
  ~JunkTest() override { platform::set_folders(saved_folders_); }

  // Initialised before the constructor body runs, so it holds the folders as they were before
  // set_folders replaced them.
  platform::Folders saved_folders_ = platform::folders();
  stdfs::path temp, local_temp, outside;
};

TEST_F(JunkTest, ScanListsOldFilesAndLeavesWhatIsNewInUseOrLinked) {
  HeldOpen held(temp / "held.tmp");
  // One open file is enough to keep its whole folder off the list.
  HeldOpen busy(temp / "busy" / "c.bin");
  ASSERT_GE(held.fd, 0);
  const JunkScan scan = scan_junk();

  const JunkItem* old = listed(scan, temp / "old.tmp");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->size_bytes, 5u);
  EXPECT_EQ(old->category, "Temporary Files");
  const JunkItem* cache = listed(scan, temp / "cache");
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->folder);
  // A folder is a single item that sums up all it holds: a.bin with 4 bytes and deep/b.bin with 6
  // give two files and 10 bytes.
  EXPECT_EQ(cache->file_count, 2u);
  EXPECT_EQ(cache->size_bytes, 10u);
  const JunkItem* log = listed(scan, local_temp / "setup.log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->category, "Log Files");

  // Not listed: the open file and the folder holding one, the future-dated
  // file, the folder with a link inside, the link itself, a local non-log.
  for (const char* name : {"held.tmp", "busy", "future.tmp", "linked", "outside-link"})
    EXPECT_EQ(listed(scan, temp / name), nullptr) << name;
  EXPECT_EQ(listed(scan, local_temp / "data.bin"), nullptr);
  EXPECT_EQ(scan.files.size(), 3u);
  // The open file and the folder with an open file are counted apart: held.tmp gives one file and
  // 6 bytes, while busy adds one to the folders and its 2 bytes do not appear in in_use_bytes.
  EXPECT_EQ(scan.in_use_files, 1u);
  EXPECT_EQ(scan.in_use_bytes, 6u);
  EXPECT_EQ(scan.in_use_folders, 1u);
  EXPECT_EQ(scan.recent_bytes, 5u);
  // Counts files rather than items: old.tmp, the two in cache and setup.log make four, though
  // scan.files has three entries.
  EXPECT_EQ(scan.total_files, 4u);
  EXPECT_EQ(scan.total_size_bytes, 5u + 10u + 9u);
  ASSERT_EQ(scan.categories.size(), 3u);
  // The folder category holds the most bytes here, 10 against 9 for logs and 5 for files, and
  // comes first.
  EXPECT_EQ(scan.categories.front().name, "Temporary Folders");
}

TEST_F(JunkTest, CleanDeletesOnlyChosenJunkAndNeverThroughALink) {
  std::vector<CleanupResult> ticks;
  // Mixes listed items with paths the scan would not offer: a file reached through a link, one
  // outside the roots, a subfolder of an item also chosen, and a relative path climbing upwards.
  // The clean has to judge each path itself rather than rely on the caller having taken it from a
  // scan.
  std::vector<std::string> chosen = {
      (temp / "old.tmp").string(),         (temp / "cache").string(),
      (local_temp / "setup.log").string(), (temp / "held.tmp").string(),
      (temp / "future.tmp").string(),      (temp / "linked").string(),
      (temp / "outside-link").string(),    (temp / "outside-link" / "keep.txt").string(),
      (outside / "keep.txt").string(),     (temp / "cache" / "deep").string(),
      "relative/../../etc/passwd"};
  CleanupResult totals;
  {
    // The file must stay open for the whole clean, hence the inner block; the checks after it need
    // no open file.
    HeldOpen held(temp / "held.tmp");
    totals = clean_junk(chosen, [&](const CleanupResult& t) { ticks.push_back(t); });
  }
  EXPECT_FALSE(stdfs::exists(temp / "old.tmp"));
  EXPECT_FALSE(stdfs::exists(temp / "cache"));
  EXPECT_FALSE(stdfs::exists(local_temp / "setup.log"));
  // Kept: the open file, the future-dated one, the folder with a link (and
  // what it holds) and everything outside.
  for (const auto& kept :
       {temp / "held.tmp", temp / "future.tmp", temp / "linked" / "d.bin", outside / "keep.txt"})
    EXPECT_TRUE(stdfs::exists(kept)) << kept;
  // is_symlink looks at the link itself, so this shows the link was kept, which the check on
  // Outside/keep.txt alone would not.
  EXPECT_TRUE(stdfs::is_symlink(temp / "outside-link"));

  // One for old.tmp, two for cache and one for setup.log. Naming cache/deep as well as cache does
  // not count b.bin twice.
  EXPECT_EQ(totals.files_cleaned, 4u);
  EXPECT_EQ(totals.bytes_freed, 5u + 10u + 9u);
  EXPECT_EQ(totals.files_left, 3u);  // held, future and the linked folder's file
  // The link, the paths outside and the relative path add nothing to what was left; the 12 bytes
  // come from held.tmp, future.tmp and d.bin.
  EXPECT_EQ(totals.bytes_left, 6u + 5u + 1u);
  ASSERT_FALSE(ticks.empty());
  // The callback receives running totals, and the last call must already carry the final result.
  EXPECT_EQ(ticks.back(), totals);
}

TEST_F(JunkTest, CleanRefusesEverythingWhenNoTemporaryFolderIsKnown) {
  // TMP is already unset by the fixture. The file asked for is one the previous test deletes, so
  // the missing variables alone make the difference.
  env("TEMP", std::nullopt);
  env("LOCALAPPDATA", std::nullopt);
  const auto totals = clean_junk({(temp / "old.tmp").string()}, nullptr);
  EXPECT_TRUE(stdfs::exists(temp / "old.tmp"));
  // Equal to a fresh result, so a path under no known root is not even counted as left.
  EXPECT_EQ(totals, CleanupResult{});
}

TEST_F(JunkTest, ASharedOrUnsetTempGivesThePersonsOwnFolderOnly) {
  // A folder every account may write, as /tmp is.
  const stdfs::path shared = folder("Shared");
  // Mode 1777: everyone may write, and the sticky bit limits who may remove what. These
  // permissions, not the folder's name, make it count as shared.
  stdfs::permissions(shared, stdfs::perms::all | stdfs::perms::sticky_bit);
  temp_.write("Shared/someone-elses.tmp", "theirs");
  const std::string own = (temp_ / "run" / "temp").string();
  struct Case {
    std::optional<std::string> temp_var, tmp_var;
    std::vector<std::string> roots;
  } cases[] = {
      {std::nullopt, std::nullopt, {own}},
      {shared.string(), std::nullopt, {own}},
      {shared.string(), shared.string(), {own}},
      {"/tmp", std::nullopt, {own}},
      {shared.string(), temp.string(), {temp.string()}},
      {temp.string(), temp.string(), {temp.string()}},
  };
  // Every case sets both variables, so nothing carries over from the one before. A shared TEMP is
  // passed over for a private TMP, the same folder in both gives one root, and the fall-back is
  // used when neither will do.
  for (const auto& c : cases) {
    env("TEMP", c.temp_var);
    env("TMP", c.tmp_var);
    EXPECT_EQ(temp_roots(), c.roots) << c.temp_var.value_or("unset") << " " << c.tmp_var.value_or("unset");
  }
  // What is old in the shared folder is neither listed nor cleaned; the
  // person's own folder is.
  env("TEMP", shared.string());
  // The last case left TMP pointing at the private Temp folder, which would be chosen in place of
  // the fall-back if it stayed set.
  env("TMP", std::nullopt);
  temp_.write("run/temp/mine.tmp", "mine");
  const JunkScan scan = scan_junk();
  EXPECT_EQ(listed(scan, shared / "someone-elses.tmp"), nullptr);
  EXPECT_NE(listed(scan, stdfs::path(own) / "mine.tmp"), nullptr);
  const auto totals = clean_junk({(shared / "someone-elses.tmp").string(), own + "/mine.tmp"}, nullptr);
  EXPECT_TRUE(stdfs::exists(shared / "someone-elses.tmp"));
  EXPECT_FALSE(stdfs::exists(stdfs::path(own) / "mine.tmp"));
  EXPECT_EQ(totals.files_cleaned, 1u);
}


// A home on a Linux desktop with no Windows temporary variables: its cache,
// thumbnails, trash and the shared temporary folders.
class DesktopJunkTest : public testing::OptimizerTest {
 protected:
  // Used as user id and group id of the files given away, and as the account whose places are
  // asked for.
  static constexpr std::uint32_t kPerson = 4242;

  DesktopJunkTest() {
    // With any of these left over from the surrounding environment, the scan could look in
    // Windows-style folders instead of the desktop places.
    for (const char* name : {"TEMP", "TMP", "LOCALAPPDATA"}) env(name, std::nullopt);
    home = folder("home");
    cache = folder("home/.cache");
    trash = home / ".local/share/Trash";
    tmp = folder("tmp");
    var_tmp = folder("var-tmp");
    env("HOME", home.string());
    env("XDG_CACHE_HOME", cache.string());
    env("XDG_DATA_HOME", (home / ".local/share").string());
    env("TMPDIR", tmp.string());
    env("CORVANTIS_CLOCK_SHIFT", "172800");
    packages = folder("apt-archives");
    auto sources = saved_sources_;
    // The second temporary folder and the package cache come from the host sources rather than
    // from variables, so they are redirected here to keep the tests off the real ones.
    sources.var_tmp = var_tmp;
    sources.apt_cache = packages;
    platform::set_host_sources(sources);

    temp_.write("home/.cache/oldapp/a.bin", "aaaa");
    temp_.write("home/.cache/oldapp/deep/b.bin", "bb");
    temp_.write("home/.cache/loose.bin", "loose");
    temp_.write("home/.cache/held.bin", "held");
    set_future_time(temp_.write("home/.cache/newapp/c.bin", "new"));
    // Old enough by the shifted clock, yet the scan must not list this folder and the clean must
    // refuse it when asked.
    temp_.write("home/.cache/corvantis/run/ours.bin", "ours");
    temp_.write("home/.cache/thumbnails/normal/old.png", "png!");
    set_future_time(temp_.write("home/.cache/thumbnails/large/new.png", "fresh"));
    temp_.write("home/.cache/thumbnails/normal/notes.txt", "no picture");
    // Both trashed files were written just now and look two days old, so their own times cannot
    // tell them apart. The deletion date in the note decides: ten days ago is junk, three days
    // ahead is recent.
    trashed("gone.txt", "trashed", ::time(nullptr) - 10 * 86400);
    trashed("fresh.txt", "just now", ::time(nullptr) + 3 * 86400);
    temp_.write("home/.local/share/Trash/files/no-info.txt", "lost note");
    own_by_person(temp_.write("tmp/mine.tmp", "mine"));
    // Stays with the account running the test, so it is old but not the person's, and must be
    // kept.
    temp_.write("tmp/roots.tmp", "root's");
    own_by_person(temp_.write("var-tmp/kept-long.tmp", "longer"));
    temp_.write("apt-archives/tool_1.0_amd64.deb", "package");
    temp_.write("apt-archives/partial/half_2.0_amd64.deb", "half");
    set_future_time(temp_.write("apt-archives/fresh_3.0_amd64.deb", "fetched"));
    temp_.write("apt-archives/lock", "");
    temp_.write("apt-archives/notes.txt", "not a package");
  }
  ~DesktopJunkTest() override { platform::set_host_sources(saved_sources_); }

  // Writes the pair that a desktop trash keeps: files/gone.txt, for example, and
  // info/gone.txt.trashinfo. DeletionDate is in local time without a zone, hence localtime_r.
  void trashed(const std::string& name, std::string_view bytes, std::time_t deleted) {
    temp_.write("home/.local/share/Trash/files/" + name, bytes);
    std::tm local{};
    ::localtime_r(&deleted, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    temp_.write("home/.local/share/Trash/info/" + name + ".trashinfo",
                "[Trash Info]\nPath=/home/you/" + name + "\nDeletionDate=" + when + "\n");
  }

  void own_by_person(const stdfs::path& path) {
    // Giving a file to another account normally needs root. A failure is remembered rather than
    // reported, so that tests which do not depend on owners still run.
    if (::lchown(path.c_str(), kPerson, kPerson) != 0) owners_settable = false;
  }

  static const JunkItem* listed(const JunkScan& scan, const stdfs::path& path) {
    auto it = std::find_if(scan.files.begin(), scan.files.end(),
                           [&](const JunkItem& item) { return item.path == path.string(); });
    return it == scan.files.end() ? nullptr : &*it;
  }

  platform::HostSources saved_sources_ = platform::host_sources();
  stdfs::path home, cache, trash, tmp, var_tmp, packages;
  bool owners_settable = true;
};

TEST_F(DesktopJunkTest, PlacesFollowTheHomeAndLeaveSharedFoldersToRoot) {
  const auto person = platform::care::junk_places(kPerson);
  // An ASSERT, because the loop below indexes by position; the order of the places is part of what
  // is checked.
  ASSERT_EQ(person.size(), 5u);
  const std::vector<std::pair<stdfs::path, std::string>> expected = {
      {cache, "Cache Files"},   {cache / "thumbnails", "Thumbnails"},   {trash, "Trash"},
      {tmp, "Temporary Files"}, {var_tmp, "Temporary Files"}};
  for (std::size_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ(person[n].root, expected[n].first);
    EXPECT_EQ(person[n].category, expected[n].second);
  }
  // In a temporary folder shared by several accounts the place carries an owner, so that entries
  // of others can be left alone.
  EXPECT_EQ(person[3].owner, kPerson);
  for (const auto& place : person) EXPECT_NE(place.kind, platform::care::JunkKind::package_cache) << place.root;
  // Root cleans no shared temporary folder, and only root the package cache.
  const auto root = platform::care::junk_places(0);
  // The person's five places less the two temporary ones, plus the package cache.
  EXPECT_EQ(root.size(), 4u);
  for (const auto& place : root) EXPECT_NE(place.kind, platform::care::JunkKind::temporary) << place.root;
  EXPECT_EQ(root.back().root, packages);
  EXPECT_EQ(root.back().category, "Package Cache");
  EXPECT_EQ(root.back().kind, platform::care::JunkKind::package_cache);
}

// Root's package cache: the old downloaded packages and unfinished downloads
// are junk and are removed; a fresh package, the lock and other files stay;
// while the package tool holds its lock nothing there is offered.
TEST_F(DesktopJunkTest, RootEmptiesThePackageCacheUnlessThePackageToolHoldsIt) {
  std::vector<platform::care::JunkPlace> places;
  // Keeping one place makes the exact counts below depend on the package folder alone. Passing 0
  // asks for root's places and does not need the test to run as root.
  for (const auto& place : platform::care::junk_places(0))
    if (place.kind == platform::care::JunkKind::package_cache) places.push_back(place);
  ASSERT_EQ(places.size(), 1u);

  {
    // The package tool's lock, taken as another program takes it.
    const int fd = ::open((packages / "lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An open file description lock belongs to the opened file, not the process, so lock_held can
    // see it from this same process; an ordinary F_SETLK lock would not conflict with its own
    // process. A write lock also needs the O_RDWR open above, and the zeroed l_len covers the
    // whole file.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    EXPECT_TRUE(platform::care::lock_held(packages / "lock"));
    const JunkScan busy = scan_junk(places);
    EXPECT_TRUE(busy.files.empty());
    // The clean checks the lock for itself, so a path chosen from an earlier scan is refused as
    // well.
    const CleanupResult refused = clean_junk({(packages / "tool_1.0_amd64.deb").string()}, nullptr, places);
    EXPECT_EQ(refused.files_cleaned, 0u);
    ::close(fd);
  }
  EXPECT_FALSE(platform::care::lock_held(packages / "lock"));

  const JunkScan scan = scan_junk(places);
  ASSERT_EQ(scan.files.size(), 2u);
  for (const auto& [path, bytes] : {std::pair{packages / "tool_1.0_amd64.deb", 7u},
                                    std::pair{packages / "partial/half_2.0_amd64.deb", 4u}}) {
    const JunkItem* item = listed(scan, path);
    ASSERT_NE(item, nullptr) << path;
    EXPECT_EQ(item->category, "Package Cache");
    EXPECT_EQ(item->size_bytes, bytes);
  }
  // The fresh package, "fetched", is reported as recent instead of being listed.
  EXPECT_EQ(scan.recent_bytes, 7u);

  const CleanupResult totals =
      clean_junk({(packages / "tool_1.0_amd64.deb").string(), (packages / "partial/half_2.0_amd64.deb").string(),
                  (packages / "fresh_3.0_amd64.deb").string(), (packages / "lock").string(),
                  (packages / "notes.txt").string()},
                 nullptr, places);
  EXPECT_EQ(totals.files_cleaned, 2u);
  EXPECT_EQ(totals.bytes_freed, 11u);
  EXPECT_FALSE(stdfs::exists(packages / "tool_1.0_amd64.deb"));
  EXPECT_FALSE(stdfs::exists(packages / "partial/half_2.0_amd64.deb"));
  // The folder "partial" outlives the unfinished download removed from it.
  for (const char* kept : {"fresh_3.0_amd64.deb", "lock", "notes.txt", "partial"})
    EXPECT_TRUE(stdfs::exists(packages / kept)) << kept;
}

TEST_F(DesktopJunkTest, ScanAndCleanTakeOnlyOldUnusedEntriesOfThePlaces) {
  // Without the change of owner, mine.tmp and kept-long.tmp would not belong to the person and the
  // expected list would be wrong.
  if (!owners_settable) GTEST_SKIP() << "files cannot be given to another account here";
  const auto places = platform::care::junk_places(kPerson);
  HeldOpen held(cache / "held.bin");
  ASSERT_GE(held.fd, 0);
  const JunkScan scan = scan_junk(places);

  struct Listed {
    stdfs::path path;
    const char* category;
    std::uint64_t bytes;
  };
  const std::vector<Listed> junk = {{cache / "oldapp", "Cache Files", 6},
                                    {cache / "loose.bin", "Cache Files", 5},
                                    {cache / "thumbnails/normal/old.png", "Thumbnails", 4},
                                    {trash / "files/gone.txt", "Trash", 7},
                                    {tmp / "mine.tmp", "Temporary Files", 4},
                                    {var_tmp / "kept-long.tmp", "Temporary Files", 6}};
  for (const auto& want : junk) {
    const JunkItem* item = listed(scan, want.path);
    ASSERT_NE(item, nullptr) << want.path;
    EXPECT_EQ(item->category, want.category) << want.path;
    EXPECT_EQ(item->size_bytes, want.bytes) << want.path;
  }
  // With each expected entry found above, an equal count proves that nothing else is listed, such
  // as roots.tmp, notes.txt or the trash file without a note.
  EXPECT_EQ(scan.files.size(), junk.size());
  EXPECT_EQ(scan.in_use_files, 1u);
  // The new cache folder, the new thumbnail and the trash entry deleted lately.
  EXPECT_EQ(scan.recent_bytes, 3u + 5u + 8u);

  std::vector<std::string> chosen;
  for (const auto& want : junk) chosen.push_back(want.path.string());
  // Asked for but never deleted: what the scan left and what no place offers.
  for (const auto& refused :
       {cache / "held.bin", cache / "newapp", cache / "corvantis", trash / "files/fresh.txt",
        trash / "files/no-info.txt", tmp / "roots.tmp", cache / "thumbnails/normal/notes.txt", home})
    chosen.push_back(refused.string());
  const CleanupResult totals = clean_junk(chosen, nullptr, places);

  for (const auto& want : junk) EXPECT_FALSE(stdfs::exists(want.path)) << want.path;
  // The note goes together with its trashed file, or the trash would show an entry with nothing
  // behind it.
  EXPECT_FALSE(stdfs::exists(trash / "info/gone.txt.trashinfo"));
  for (const auto& kept :
       {cache / "held.bin", cache / "newapp/c.bin", cache / "corvantis/run/ours.bin", trash / "files/fresh.txt",
        trash / "info/fresh.txt.trashinfo", trash / "files/no-info.txt", tmp / "roots.tmp",
        cache / "thumbnails/large/new.png", cache / "thumbnails/normal/notes.txt"})
    EXPECT_TRUE(stdfs::exists(kept)) << kept;
  // Six entries but seven files, since oldapp holds two. The removed trash note is counted neither
  // here nor in the bytes.
  EXPECT_EQ(totals.files_cleaned, 7u);
  EXPECT_EQ(totals.bytes_freed, 6u + 5u + 4u + 7u + 4u + 6u);
}

TEST_F(DesktopJunkTest, WithoutTemporaryVariablesTheScanLooksInTheDesktopPlaces) {
  const JunkScan scan = scan_junk();
  EXPECT_NE(listed(scan, cache / "loose.bin"), nullptr);
  EXPECT_NE(listed(scan, trash / "files/gone.txt"), nullptr);
  // Setting TEMP brings back the temporary folders alone.
  env("TEMP", folder("Temp").string());
  // The temporary scan lives until the end of this expression, long enough for the comparison with
  // nullptr.
  EXPECT_EQ(listed(scan_junk(), cache / "loose.bin"), nullptr);
}

}  // namespace
}  // namespace app_lib::optimizer
