// The local backup store end to end: versions made, listed, thinned by the
// keep policy and restored byte for byte; an index that does not read set
// aside and never replaced by a shorter one; old copies never overwritten
// under a reused number; a back-up killed midway leaving the index and every
// earlier version whole; restores that refuse links and names leaving the
// chosen folder.
#include "engine/backup/store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "support/tree_facts.h"

namespace app_lib::engine::backup {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

class BackupStore : public ::testing::Test {
 protected:
  BackupManager open(StoreLimits limits = {}) {
    auto store = BackupManager::open(temp_ / "data", limits);
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return std::move(*store);
  }
  std::string file(std::string_view name, std::string_view bytes) {
    return temp_.write(name, bytes).string();
  }
  static std::string read(const std::string& path) { return TempFolder::read(path); }
  std::vector<std::uint32_t> versions(const BackupManager& store, const std::string& path) {
    std::vector<std::uint32_t> out;
    for (const auto& e : store.versions_of(path)) out.push_back(e.version);
    return out;
  }
  TempFolder temp_;
};

TEST_F(BackupStore, BackUpChangeBackUpAgainAndRestoreAnOldVersion) {
  auto store = open();
  const std::string a = file("docs/report.txt", "first draft");
  const std::string b = file("docs/Zürich notes.txt", std::string(200000, 'z'));
  fs::create_directories(temp_ / "docs/sub");
  fs::create_symlink(b, temp_ / "docs/link.txt");
  auto first = store.back_up_directory((temp_ / "docs").string());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->backed_up.size(), 2u) << "no sub-folder, no link";
  EXPECT_TRUE(first->not_backed_up.empty());

  file("docs/report.txt", "second draft, longer");
  auto second = store.back_up_file(a);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->entry.version, 2u);
  EXPECT_EQ(second->entry.size_bytes, 20u);
  EXPECT_EQ(read(second->entry.backup_path), "second draft, longer");
  EXPECT_TRUE(second->entry.backed_up_at.ends_with("+00:00"));
  EXPECT_TRUE(second->entry.backup_path.ends_with(path_hash(a) + "/v2_report.txt"))
      << second->entry.backup_path;
  EXPECT_EQ(versions(store, a), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(read(store.versions_of(b)[0].backup_path), read(b));

  // Version 1 back over a change not yet backed up: that change is kept
  // first as version 3.
  file("docs/report.txt", "third, unsaved");
  auto restored = store.restore(a, 1, true);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read(a), "first draft");
  EXPECT_EQ(restored->kept_as, 3u);
  EXPECT_TRUE(restored->kept_new);
  // Again: nothing to write. Version 2 over content equal to version 1's:
  // kept as 1, nothing new.
  EXPECT_TRUE(store.restore(a, 1, true)->unchanged);
  auto over = store.restore(a, 2, true).value();
  EXPECT_EQ(over.kept_as, 1u);
  EXPECT_FALSE(over.kept_new);
  EXPECT_EQ(read(a), "second draft, longer");

  // Reopened, the index reads back the same.
  auto again = open();
  EXPECT_EQ(again.entries().size(), store.entries().size());
  const auto totals = again.statistics();
  EXPECT_EQ(totals.total_files, 2u);
  EXPECT_EQ(totals.total_versions, 4u);
  EXPECT_EQ(totals.total_size_bytes, 11u + 20u + 14u + 200000u);
}

TEST_F(BackupStore, KeepPolicyLimitsAndNumbering) {
  auto store = open();
  const std::string a = file("a.txt", "0");
  for (int i = 1; i <= 6; ++i) {
    file("a.txt", std::to_string(i));
    auto made = store.back_up_file(a).value();
    EXPECT_EQ(made.removed, i == 6 ? std::optional<std::uint32_t>(1) : std::nullopt);
  }
  EXPECT_EQ(versions(store, a), (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
  EXPECT_FALSE(fs::exists(fs::path(store.versions_of(a)[0].backup_path).parent_path() / "v1_a.txt"));

  // A restore that keeps the content in place drops the oldest version that
  // is not the one restored.
  file("a.txt", "new");
  auto kept = store.restore(a, 2, true).value();
  EXPECT_EQ(kept.kept_as, 7u);
  EXPECT_EQ(kept.removed, 3u);
  EXPECT_EQ(versions(store, a), (std::vector<std::uint32_t>{2, 4, 5, 6, 7}));
  EXPECT_EQ(read(a), "2");

  // Deleting the newest lets its number be given again; deleting the last
  // version forgets the path.
  ASSERT_TRUE(store.delete_version(a, 7));
  EXPECT_EQ(store.back_up_file(a)->entry.version, 7u);
  EXPECT_EQ(store.delete_version(a, 99).error(), "Version 99 not found");
  EXPECT_EQ(store.delete_version("/nowhere", 1).error(), "No backup found for this file");

  auto small = BackupManager::open(temp_ / "small", StoreLimits{5, 10, 25}).value();
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {std::string(10, 'x'), ""},
      {std::string(11, 'x'), "File too large for backup (>0MB)"},
      {std::string(10, 'y'), ""},
      {std::string(6, 'z'), "Backup storage limit reached (0GB). Remove old backups."},
      {std::string(5, 'z'), ""},
  };
  for (const auto& c : cases) {
    auto made = small.back_up_file(file("limit.bin", c.bytes));
    EXPECT_EQ(made ? std::string() : made.error(), c.error) << c.bytes.size();
  }
  EXPECT_EQ(small.back_up_file((temp_ / "data").string()).error(),
            "That is a folder. Back up one file at a time.");
  EXPECT_EQ(small.back_up_file((temp_ / "none").string()).error(), "No file was found at that path.");
  EXPECT_EQ(small.back_up_directory((temp_ / "none").string()).error(), "Directory does not exist");
}

// A folder is one write of the index, however many files it holds: the
// store reopened lists every one, with its bytes; versions the keep policy
// drops during the folder are gone once that one write is done.
TEST_F(BackupStore, AFolderWritesTheIndexOnceForAllOfItsFiles) {
  auto store = open(StoreLimits{1, 104857600, 2147483648});
  std::vector<std::string> names, paths;
  for (int i = 0; i < 5; ++i) names.push_back(fmt::format("many/f{}.txt", i));
  for (int i = 0; i < 5; ++i) paths.push_back(file(names[i], std::string(100 * i + 1, static_cast<char>('a' + i))));
  const auto before = store.index_writes();
  auto first = store.back_up_directory((temp_ / "many").string());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->backed_up.size(), 5u);
  EXPECT_EQ(store.index_writes(), before + 1);

  for (std::size_t i = 0; i < names.size(); ++i) file(names[i], "changed " + paths[i]);
  auto second = store.back_up_directory((temp_ / "many").string());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(store.index_writes(), before + 2);

  auto reopened = open(StoreLimits{1, 104857600, 2147483648});
  for (const auto& p : paths) {
    const auto listed = reopened.versions_of(p);
    ASSERT_EQ(listed.size(), 1u) << p;
    EXPECT_EQ(listed[0].version, 2u);
    EXPECT_EQ(read(listed[0].backup_path), "changed " + p);
  }
  std::size_t copies = 0;
  for (const auto& e : fs::recursive_directory_iterator(temp_ / "data" / kBackupFolder))
    copies += e.is_regular_file() && e.path().filename() != kIndexFile ? 1 : 0;
  EXPECT_EQ(copies, 5u) << "the first versions' copies go with the write that drops them";
}

// A tree with its sub-folders is one write of the index, however many
// folders it holds; the store reopened lists every copy whole. Copies made
// before a crash that kept the index from being written are named by no
// entry, and their numbers are never given again.
TEST_F(BackupStore, ATreeInOneBatchWritesTheIndexOnce) {
  const std::string a = file("tree/one/a.txt", "alpha");
  const std::string b = file("tree/two/b.txt", "beta");
  const std::string c = file("tree/two/deeper/c.txt", "gamma");
  const std::string top = file("tree/top.txt", "top");
  auto store = open();
  const auto before = store.index_writes();
  auto made = store.back_up_directory((temp_ / "tree").string(), true);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->backed_up.size(), 4u);
  EXPECT_TRUE(made->not_backed_up.empty());
  EXPECT_EQ(store.index_writes(), before + 1);
  auto flat = store.back_up_directory((temp_ / "tree").string(), false);
  ASSERT_TRUE(flat) << flat.error();
  ASSERT_EQ(flat->backed_up.size(), 1u) << "without its sub-folders only the files directly inside";
  EXPECT_EQ(flat->backed_up[0].original_path, top);
  EXPECT_EQ(store.back_up_directory((temp_ / "none").string(), true).error(), "Directory does not exist");

  auto reopened = open();
  for (const auto& [path, bytes] : {std::pair{a, "alpha"}, {b, "beta"}, {c, "gamma"}}) {
    const auto listed = reopened.versions_of(path);
    ASSERT_EQ(listed.size(), 1u) << path;
    EXPECT_EQ(read(listed[0].backup_path), bytes);
  }
  // A copy left on disk by a batch whose index was never written.
  const fs::path left = fs::path(reopened.versions_of(a)[0].backup_path).parent_path() / "v2_a.txt";
  temp_.write(fs::relative(left, temp_.path()).string(), "from a crash");
  file("tree/one/a.txt", "alpha again");
  auto again = reopened.back_up_directory((temp_ / "tree" / "one").string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->backed_up.at(0).version, 3u);
  EXPECT_EQ(read(left.string()), "from a crash");
}

// The files of a batch are copied a few at once, yet the entries and the
// progress come in listing order, every copy holds its own file's bytes,
// and the next back-up of the folder makes the next version of each.
TEST_F(BackupStore, CopiesMadeAtOnceAreEnteredAndToldInListingOrder) {
  for (int i = 0; i < 40; ++i)
    file(fmt::format("wide/f{:02}.bin", i), std::string(1 + (i * 7919) % 300000, static_cast<char>('a' + i % 26)));
  const auto files = plain_files_of((temp_ / "wide").string(), StoreLimits{}.largest_file);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> listed;
  for (const auto& f : files->files) listed.push_back(f.string());
  auto store = open();
  for (std::uint32_t round = 1; round <= 2; ++round) {
    std::vector<std::pair<std::uint64_t, std::string>> told;
    auto made = store.back_up_directory(
        (temp_ / "wide").string(), false,
        [&](std::uint64_t done, std::uint64_t, const std::string& f) { told.emplace_back(done, f); });
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(told.size(), listed.size());
    const auto& entries = made->backed_up;
    ASSERT_EQ(entries.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(entries[i].original_path, listed[i]);
      EXPECT_EQ(entries[i].version, round);
      EXPECT_TRUE(read(entries[i].backup_path) == read(listed[i])) << listed[i];
      EXPECT_EQ(told[i], std::pair(std::uint64_t{i + 1}, listed[i]));
    }
  }
  EXPECT_EQ(open().entries().size(), 2 * listed.size());
}

// A folder back-up killed at any moment, its copies on their way at once,
// leaves the index readable and naming only whole copies; copies made
// before the kill that no entry names keep their numbers taken.
TEST_F(BackupStore, AFolderBackUpKilledMidwayNamesOnlyWholeCopies) {
  for (int i = 0; i < 24; ++i)
    file(fmt::format("busy/f{:02}.bin", i), std::string((i % 4 + 1) << 18, static_cast<char>('k' + i % 8)));
  for (int round = 0; round < 4; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = BackupManager::open(temp_ / "data", StoreLimits{3, 104857600, 1ull << 40});
      if (!store) _exit(3);
      for (;;) (void)store->back_up_directory((temp_ / "busy").string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 40 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const fs::path index = temp_ / "data" / kBackupFolder / kIndexFile;
    if (fs::exists(index)) {
      ASSERT_TRUE(read_backup_index(read(index.string())).value().complete()) << "round " << round;
    }
    auto store = open(StoreLimits{3, 104857600, 1ull << 40});
    for (const auto& e : store.entries()) {
      const std::string copy = read(e.backup_path);
      EXPECT_EQ(copy.size(), e.size_bytes) << e.backup_path;
      EXPECT_TRUE(copy == read(e.original_path)) << e.backup_path;
    }
    // The next back-up never writes over a copy left on the disk.
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(temp_ / "data" / kBackupFolder))
      if (e.is_regular_file()) on_disk.insert(e.path().string());
    auto again = store.back_up_directory((temp_ / "busy").string());
    ASSERT_TRUE(again) << again.error();
    for (const auto& e : again->backed_up) EXPECT_FALSE(on_disk.contains(e.backup_path)) << e.backup_path;
  }
}

TEST_F(BackupStore, AnUnreadableIndexIsSetAsideAndOldCopiesAreNeverOverwritten) {
  const std::string a = file("a.txt", "one");
  std::string first_copy;
  {
    auto store = open();
    first_copy = store.back_up_file(a)->entry.backup_path;
    file("a.txt", "two");
    ASSERT_TRUE(store.back_up_file(a));
  }
  const fs::path index = temp_ / "data" / kBackupFolder / kIndexFile;
  const std::string whole = read(index.string());
  struct Case {
    std::string text;
    std::size_t kept;  // entries that still read
  };
  // One entry damaged, then the whole file damaged.
  std::string one_bad = whole;
  one_bad.replace(one_bad.find("\"version\": 1"), 12, "\"version\": \"x\"");
  const Case cases[] = {{one_bad, 1}, {"{ not json", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    temp_.write((fs::path("data") / kBackupFolder / kIndexFile).string(), c.text);
    auto store = open();
    EXPECT_EQ(store.entries().size(), c.kept);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(index.parent_path()))
      if (e.path().filename().string().starts_with("backup_index.json.unreadable-"))
        aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read(aside[0].string()), c.text) << "the unreadable text is kept whole";
    fs::remove(aside[0]);
    // The next back-up takes a number whose copy is not on disk.
    file("a.txt", "three");
    auto made = store.back_up_file(a).value();
    EXPECT_EQ(made.entry.version, 3u);
    EXPECT_EQ(read(first_copy), "one") << "version 1's copy is untouched";
    fs::remove(made.entry.backup_path);
  }
}

// A back-up killed at any moment leaves the index readable and every version
// it lists whole.
TEST_F(BackupStore, ABackUpKilledMidwayLeavesTheIndexAndEarlierVersionsWhole) {
  const std::string big = file("big.bin", std::string(3 * 1024 * 1024, 'b'));
  const std::string small = file("small.txt", "kept");
  {
    auto store = open();
    ASSERT_TRUE(store.back_up_file(small));
  }
  for (int round = 0; round < 4; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = BackupManager::open(temp_ / "data");
      if (!store) _exit(3);
      for (;;) {
        (void)store->back_up_file(big);
        (void)store->back_up_file(small);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 30 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const fs::path index = temp_ / "data" / kBackupFolder / kIndexFile;
    ASSERT_TRUE(read_backup_index(read(index.string())).value().complete()) << "round " << round;
    auto store = open();
    ASSERT_FALSE(store.versions_of(small).empty());
    for (const auto& e : store.entries()) {
      ASSERT_TRUE(fs::exists(e.backup_path)) << e.backup_path;
      const std::string copy = read(e.backup_path);
      EXPECT_EQ(copy.size(), e.size_bytes) << e.backup_path;
      EXPECT_TRUE(copy == read(e.original_path)) << e.backup_path;
    }
  }
}

TEST_F(BackupStore, RestoresRefuseLinksAndNamesThatLeaveTheFolder) {
  auto store = open();
  const std::string a = file("a.txt", "secret bytes");
  ASSERT_TRUE(store.back_up_file(a));
  fs::create_directories(temp_ / "out");
  auto into = store.restore_into(a, std::nullopt, temp_ / "out");
  ASSERT_TRUE(into) << into.error();
  EXPECT_EQ(read(into->string()), "secret bytes");

  // A link where the file was: the restore refuses and the link's target is
  // untouched.
  const std::string victim = file("victim.txt", "do not touch");
  fs::remove(a);
  fs::create_symlink(victim, a);
  EXPECT_EQ(store.restore(a, std::nullopt, false).error(),
            "Something that is not a file is in its place now, so nothing was restored.");
  fs::remove(temp_ / "out" / "a.txt");
  fs::create_symlink(victim, temp_ / "out" / "a.txt");
  EXPECT_FALSE(store.restore_into(a, std::nullopt, temp_ / "out"));
  EXPECT_EQ(read(victim), "do not touch");

  // An index changed by hand: a stored name with "..", a copy outside the
  // store, an original path with "..".
  const fs::path index = temp_ / "data" / kBackupFolder / kIndexFile;
  const std::string whole = read(index.string());
  const std::string name_field = "\"file_name\": \"a.txt\"";
  const std::string copy_field = "\"backup_path\": \"" + store.versions_of(a)[0].backup_path + "\"";
  struct Case {
    std::string from, to;
    std::string error_starts;
  };
  const Case cases[] = {
      {name_field, "\"file_name\": \"../escaped.txt\"",
       "The stored name ../escaped.txt is not a plain file name"},
      {copy_field, "\"backup_path\": \"" + victim + "\"", "Backup file is missing"},
  };
  for (const auto& c : cases) {
    std::string changed = whole;
    changed.replace(changed.find(c.from), c.from.size(), c.to);
    temp_.write((fs::path("data") / kBackupFolder / kIndexFile).string(), changed);
    auto reopened = open();
    auto refused = reopened.restore_into(a, std::nullopt, temp_ / "out");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(c.error_starts)) << refused.error();
  }
  EXPECT_FALSE(fs::exists(temp_ / "escaped.txt"));
  EXPECT_EQ(read(victim), "do not touch");
}

// An index changed by hand that names one copy for two versions: dropping
// one of them, by a delete or by the keep policy of a restore, leaves the
// copy the other still restores from.
TEST_F(BackupStore, ACopyAnotherVersionStillNamesOutlivesTheDroppedOne) {
  {
    auto store = open();
    const std::string a = file("a.txt", "one");
    ASSERT_TRUE(store.back_up_file(a));
    file("a.txt", "two");
    ASSERT_TRUE(store.back_up_file(a));
  }
  const std::string a = (temp_ / "a.txt").string();
  const fs::path index = temp_ / "data" / kBackupFolder / kIndexFile;
  std::string text = read(index.string());
  const std::string v1 = "v1_a.txt\"", v2 = "v2_a.txt\"";
  text.replace(text.find(v1), v1.size(), v2);
  temp_.write((fs::path("data") / kBackupFolder / kIndexFile).string(), text);

  auto store = open();
  ASSERT_TRUE(store.delete_version(a, 1));
  file("a.txt", "changed");
  auto restored = store.restore(a, 2, false);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read(a), "two");

  // The version that named the copy alone takes it with it.
  const std::string copy = store.versions_of(a)[0].backup_path;
  ASSERT_TRUE(store.delete_version(a, 2));
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(BackupStore, RestoresGiveTheFileItsModeBack) {
  // The app makes its files for the person alone; a restored file still gets
  // the mode it had, never set-id bits.
  const mode_t mask = ::umask(077);
  struct Case {
    const char* name;
    fs::perms mode;
    fs::perms restored;
  } cases[] = {
      {"run.sh", fs::perms(0755), fs::perms(0755)},
      {"shared.txt", fs::perms(0640), fs::perms(0640)},
      {"setuid", fs::perms(04755), fs::perms(0755)},
  };
  auto store = open();
  for (const auto& c : cases) {
    const std::string path = file(std::string("mine/") + c.name, "first");
    fs::permissions(path, c.mode);
    ASSERT_TRUE(store.back_up_file(path));
    // Changed and made private: the restore over it gives the old mode back.
    file(std::string("mine/") + c.name, "changed");
    fs::permissions(path, fs::perms(0600));
    auto restored = store.restore(path, 1, false);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(read(path), "first");
    EXPECT_EQ(fs::status(path).permissions(), c.restored) << c.name;
    // Restored into a folder where nothing stood.
    fs::create_directories(temp_ / "elsewhere");
    auto into = store.restore_into(path, 1, temp_ / "elsewhere");
    ASSERT_TRUE(into) << into.error();
    EXPECT_EQ(fs::status(*into).permissions(), c.restored) << c.name;
  }
  ::umask(mask);
}

TEST(BackupText, UnquoteAndPathHash) {
  const std::pair<std::string, std::string> cases[] = {
      {"  \"C:\\Docs\\a.txt\"  ", "C:\\Docs\\a.txt"},
      {"' /tmp/x '", "/tmp/x"},
      {"'/tmp/x\"", "'/tmp/x\""},
      {"\"\"", ""},
      {"'", "'"},
      {" plain ", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unquote(in), out) << in;
  EXPECT_EQ(path_hash(""), "cbf29ce484222325");
  EXPECT_EQ(path_hash("a"), "af63dc4c8601ec8c");
  EXPECT_NE(path_hash("C:\\Docs\\A.txt"), path_hash("C:\\Docs\\a.txt"));
}

}  // namespace
}  // namespace app_lib::engine::backup

namespace app_lib::engine::backup {
namespace {

using test_support::make_dated_tree;
using test_support::tree_facts;

// Every file of a tree is either kept or in the answer's failures with the
// sentence of the limit that refused it: the store's room, the largest file.
TEST_F(BackupStore, EveryFileATreeDoesNotKeepIsAFailureWithTheLimitsSentence) {
  file("tree/a.bin", std::string(40, 'a'));
  file("tree/sub/b.bin", std::string(40, 'b'));
  file("tree/sub/c.bin", std::string(40, 'c'));
  file("tree/sub/deep/big.bin", std::string(101, 'd'));
  auto store = open(StoreLimits{5, 100, 90});
  auto made = store.back_up_directory((temp_ / "tree").string(), true);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->backed_up.size(), 2u);
  std::map<std::string, std::string> failed;
  for (const auto& f : made->not_backed_up) failed[fs::path(f.path).filename().string()] = f.error;
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed["big.bin"], "File too large for backup (>0MB)");
  const std::string room = "Backup storage limit reached (0GB). Remove old backups.";
  EXPECT_EQ(failed.count("a.bin") + failed.count("b.bin") + failed.count("c.bin"), 1u);
  for (const auto& [name, error] : failed) {
    if (name != "big.bin") {
      EXPECT_EQ(error, room) << name;
    }
  }
}

// A tree put back by a folder's restore holds every file with its bytes,
// mode and modification time, and every folder with its mode and time, as
// it was backed up, the empty one and the one holding only a sub-folder
// among them, from the index as it reads again; one file restored where its
// folder is gone brings the folder back with its mode too.
TEST_F(BackupStore, AFoldersRestoreGivesBackTimesAndModesOfFilesAndFolders) {
  const fs::path tree = temp_ / "tree";
  const auto files = make_dated_tree(tree);
  const auto before = tree_facts(tree);
  ASSERT_TRUE(before.at("private/empty").folder);
  {
    auto first = open();
    auto made = first.back_up_directory(tree.string(), true);
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->backed_up.size(), files.size());
  }
  auto store = open();
  fs::remove_all(tree);
  auto restored = store.restore_folder(tree.string(), true);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->restored, files.size());
  EXPECT_TRUE(restored->not_restored.empty());
  EXPECT_EQ(tree_facts(tree), before);
  // Again over the same tree: nothing to write, nothing changed.
  auto again = store.restore_folder(tree.string() + "/", true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->unchanged, files.size());
  EXPECT_EQ(tree_facts(tree), before);

  // A sub-folder's restore gives back the folders inside it only.
  fs::remove_all(tree / "private" / "empty");
  fs::remove_all(tree / "archive");
  ASSERT_TRUE(store.restore_folder((tree / "archive").string(), true));
  EXPECT_FALSE(fs::exists(tree / "private" / "empty"));
  const auto archive = tree_facts(tree / "archive");
  EXPECT_EQ(archive.at(""), before.at("archive"));
  EXPECT_EQ(archive.at("2019"), before.at("archive/2019"));

  fs::remove_all(tree / "private" / "deeper");
  ASSERT_TRUE(store.restore(files[2].string(), std::nullopt, true));
  const auto deeper = tree_facts(tree / "private" / "deeper");
  EXPECT_EQ(deeper.at(""), before.at("private/deeper"));
  EXPECT_EQ(deeper.at("run.sh"), before.at("private/deeper/run.sh"));
  EXPECT_EQ(store.restore_folder((temp_ / "elsewhere").string(), true).error(),
            "No backup found for this folder");
}

// A folder's restore chooses the files inside the folder at a separator,
// byte for byte.
TEST(BackupFolderChoice, AFileLiesInsideAFolderOnlyAtASeparator) {
  const struct {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/home/p/docs/a.txt", "/home/p/docs", true},
      {"/home/p/docs/a.txt", "/home/p/docs/", true},
      {"/home/p/docs/sub/a.txt", "/home/p/docs", true},
      {"/home/p/docs2/a.txt", "/home/p/docs", false},
      {"/home/p/docs", "/home/p/docs", false},
      {"/home/p/Docs/a.txt", "/home/p/docs", false},
      {"/a.txt", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace app_lib::engine::backup
