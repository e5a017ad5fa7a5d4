/*
 * Runs the file tools on real temporary folders: the walk for large files, the check before a
 * delete and the delete itself, the digests, the heap of largest entries, the throttled progress
 * events and the search for duplicates. Two fixtures build a tree before each test and pass their
 * stop flag and protected test to the code; the progress callback appends what it is told to a
 * list the test compares afterwards. One callback also sets the stop flag, which is how a search
 * is ended in a chosen phase. Links, fifos and environment variables are made with POSIX calls, so
 * the tests need such a system.
 */
#include "engine/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include "support/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

#include "base/records/file_tools.h"
#include "engine/hasher.h"
#include "engine/scanner/scoped_env.h"

namespace files = app_lib::engine::files;
namespace fs = app_lib::platform::fs;
namespace stdfs = std::filesystem;

namespace {

using TempDir = app_lib::test_support::TempFolder;

// The stream closes on return, so the size on disk is final when the next step asks for it.
void write_file(const stdfs::path& path, std::size_t size, char fill = 'x') {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

// Keeps the order of the list, so comparing the names checks the sorting as well.
std::vector<std::string> names_of(const std::vector<files::FoundFile>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.name);
  return out;
}

// root/
//   a.bin 100, b.bin 300, c.bin 300, small.txt 10, .hidden.bin 500
//   sub/d.bin 200, sub/deeper/e.bin 400
//   zeta/ (empty)
//   guarded/f.bin 1000 (protected)
//   link -> b.bin, folder-link -> sub, fifo
class LargeFileWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "root";
    stdfs::create_directories(root / "sub" / "deeper");
    stdfs::create_directories(root / "zeta");
    stdfs::create_directories(root / "guarded");
    write_file(root / "a.bin", 100);
    write_file(root / "b.bin", 300);
    write_file(root / "c.bin", 300);
    write_file(root / "small.txt", 10);
    write_file(root / ".hidden.bin", 500);
    write_file(root / "sub" / "d.bin", 200);
    write_file(root / "sub" / "deeper" / "e.bin", 400);
    write_file(root / "guarded" / "f.bin", 1000);
    stdfs::create_symlink(root / "b.bin", root / "link");
    stdfs::create_directory_symlink(root / "sub", root / "folder-link");
    // Opening a fifo for reading waits for a writer, so a walk that tried to read it could hang. A
    // failed ASSERT in SetUp also keeps the test body from running on half a tree.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    // Matches the folder alone and not the files in it. f.bin therefore stays unseen just because
    // the walk does not enter the folder, which is what the counts prove.
    is_protected = [this](const stdfs::path& p) { return p == root / "guarded"; };
  }

  // The minimum is fixed at 100 bytes, exactly the size of a.bin, so the limit itself is covered.
  // Steps are added to progress and not cleared, so a second walk in one test would add to the
  // first one's.
  files::LargeFiles walk(std::size_t keep) {
    return files::look_for_large_files(
        root, 100, keep, is_protected, stop,
        [this](const std::string& folder, std::string_view phase, std::uint64_t count) {
          progress.push_back({folder, std::string(phase), count});
        });
  }

  struct Step {
    std::string folder, phase;
    std::uint64_t files;
    bool operator==(const Step&) const = default;
  };
  TempDir dir;
  stdfs::path root;
  files::ProtectedTest is_protected;
  std::atomic<bool> stop{false};
  std::vector<Step> progress;
};

TEST_F(LargeFileWalk, KeepsTheLargestAndCountsTheRest) {
  // Six files reach 100 bytes: 500, 400, 300, 300, 200 and 100. Four are kept and two go to more;
  // small.txt is looked at but too small to be counted there.
  auto report = walk(4);
  EXPECT_EQ(report.root, root.string());
  EXPECT_EQ(report.min_bytes, 100u);
  // A hidden file is listed (hidden alone is no reason to leave it out); equal
  // sizes come in path order.
  EXPECT_EQ(names_of(report.files), (std::vector<std::string>{".hidden.bin", "e.bin", "b.bin", "c.bin"}));
  EXPECT_EQ(report.files[1].path, (root / "sub" / "deeper" / "e.bin").string());
  EXPECT_EQ(report.files[1].size_bytes, 400u);
  EXPECT_EQ(report.more, 2u);       // a.bin and d.bin met the size but were not kept
  EXPECT_EQ(report.looked_at, 7u);  // the protected folder's file is never seen
  // The guarded folder adds to no count when it is met inside the walk. Given as the root, it is
  // counted as left out, as a later test shows.
  EXPECT_EQ(report.left_out, 3u);   // the two links and the fifo
  EXPECT_EQ(report.not_read, 0u);
  EXPECT_FALSE(report.stopped);

  // Sub-folders go on the stack in name order, so the last is visited first.
  const std::vector<Step> expected = {{root.string(), "looking", 5},
                                      {(root / "zeta").string(), "looking", 5},
                                      {(root / "sub").string(), "looking", 6},
                                      {(root / "sub" / "deeper").string(), "looking", 7}};
  // A folder is reported after its own files are counted, so the total runs 5, 5, 6, 7. The folder
  // deeper goes on the stack while sub is read, so it comes right after it.
  EXPECT_EQ(progress, expected);
}

TEST_F(LargeFileWalk, KeepZeroListsNothingButCountsMore) {
  auto report = walk(0);
  EXPECT_TRUE(report.files.empty());
  // With no room at all, the six files that meet the size are counted in more, the largest too.
  EXPECT_EQ(report.more, 6u);
  EXPECT_EQ(report.looked_at, 7u);
}

TEST_F(LargeFileWalk, StopFlagEndsTheWalkBeforeTheNextFolder) {
  // The flag is looked at before the root is read, so neither a count nor a progress event comes
  // out.
  stop = true;
  auto report = walk(10);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.looked_at, 0u);
  EXPECT_TRUE(progress.empty());
}

TEST_F(LargeFileWalk, RootThatIsNotAPlainUnprotectedFolderIsNotWalked) {
  struct Case {
    const char* name;
    stdfs::path root;
    std::uint64_t not_read, left_out;
  };
  // A root that cannot be found counts as not read. One that exists but is a file, a link or
  // protected counts as left out.
  const Case cases[] = {
      {"missing", root / "missing", 1, 0},
      {"a file", root / "a.bin", 0, 1},
      {"a link to a folder", root / "folder-link", 0, 1},
      {"protected", root / "guarded", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A minimum of 0 lets a file of any size through, so an empty list shows that the root was not
    // entered. The progress callback may be null.
    auto report = files::look_for_large_files(c.root, 0, 10, is_protected, stop, nullptr);
    EXPECT_EQ(report.not_read, c.not_read);
    EXPECT_EQ(report.left_out, c.left_out);
    EXPECT_EQ(report.looked_at, 0u);
    EXPECT_TRUE(report.files.empty());
  }
}

TEST(FoundFileTest, RecordCarriesNamesIdAndTime) {
  // The extra 250 ms show that the text keeps milliseconds. The time is also held unformatted in
  // listed_modified, for the comparison made before a delete.
  const auto when = fs::FileTime(std::chrono::seconds(1714564800) + std::chrono::milliseconds(250));
  auto found = files::found_file("/data/Films/Big.ISO", 42, when);
  EXPECT_EQ(found.path, "/data/Films/Big.ISO");
  EXPECT_EQ(found.name, "Big.ISO");
  EXPECT_EQ(found.folder, "/data/Films");
  EXPECT_EQ(found.size_bytes, 42u);
  EXPECT_EQ(found.modified, "2024-05-01T12:00:00.250Z");
  EXPECT_EQ(found.listed_modified, when);
  // The id is the first 8 bytes of the digest of the path text as written:
  // names that differ only in case are other files, with other ids.
  EXPECT_EQ(found.id, app_lib::engine::hasher::sha256_hex("/data/Films/Big.ISO").substr(0, 16));
  // 16 hex digits are the 8 bytes. Size and time play no part in the id, so it stays the same when
  // a file grows.
  EXPECT_NE(files::found_file("/data/films/big.iso", 1, std::nullopt).id, found.id);

  // A path without a folder gives an empty folder, not ".", and a missing time leaves modified
  // unset instead of showing a made-up date.
  auto bare = files::found_file("loose", 1, std::nullopt);
  EXPECT_EQ(bare.name, "loose");
  EXPECT_EQ(bare.folder, "");
  EXPECT_FALSE(bare.modified.has_value());
}

TEST(OutermostRootsTest, KeepsOnlyOutermostFoldersInChosenOrder) {
  using Paths = std::vector<stdfs::path>;
  struct Case {
    const char* name;
    Paths in, out;
  };
  // Roots come back as they were written, trailing separator included. In the second case C:\A
  // arrives last, removes both C:\a\b and C:\a\c and takes its own later place after C:\x. C:\a
  // does not swallow C:\ab, because whole folder names are compared. On POSIX std::filesystem does
  // not split at a backslash, so the function cannot lean on it for these paths.
  const Case cases[] = {
      {"sub-folders, other drive and case",
       {"C:\\Data\\", "c:\\data\\sub", "D:/Other", "C:\\DATA"},
       {"C:\\Data\\", "D:/Other"}},
      {"a later parent replaces its children",
       {"C:\\a\\b", "C:\\x", "C:\\a\\c", "C:\\A"},
       {"C:\\x", "C:\\A"}},
      {"a shared prefix is not a parent", {"C:\\ab", "C:\\a"}, {"C:\\ab", "C:\\a"}},
      {"letters beyond ASCII compare without case", {"C:\\Über", "c:\\über\\x"}, {"C:\\Über"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files::outermost_roots(c.in), c.out);
  }
}

TEST(PlainFileTest, AttributesThatMakeAFileNotPlain) {
  struct Case {
    const char* name;
    fs::FileKind kind;
    std::uint32_t attributes;
    bool surrogate;
    bool plain;
  };
  // Nearly all rows differ from the plain one in a single point, so a failure names its cause.
  // Hidden and system are each harmless alone and exclude a file just when both are set. The
  // directory row keeps the kind at file to show that the attribute is enough.
  const Case cases[] = {
      {"plain", fs::FileKind::file, 0, false, true},
      {"hidden alone", fs::FileKind::file, fs::attr::hidden, false, true},
      {"system alone", fs::FileKind::file, fs::attr::system, false, true},
      {"read-only", fs::FileKind::file, fs::attr::readonly, false, true},
      {"hidden and system", fs::FileKind::file, fs::attr::hidden | fs::attr::system, false, false},
      {"directory", fs::FileKind::file, fs::attr::directory, false, false},
      {"reparse point", fs::FileKind::file, fs::attr::reparse_point, false, false},
      {"offline", fs::FileKind::file, fs::attr::offline, false, false},
      {"recall on open", fs::FileKind::file, fs::attr::recall_on_open, false, false},
      {"recall on data access", fs::FileKind::file, fs::attr::recall_on_data_access, false, false},
      {"name surrogate", fs::FileKind::file, 0, true, false},
      {"special file", fs::FileKind::other, 0, false, false},
      {"folder", fs::FileKind::folder, fs::attr::directory, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so no attribute carries over from the row before.
    fs::FileFacts facts;
    facts.kind = c.kind;
    facts.attributes = c.attributes;
    facts.name_surrogate = c.surrogate;
    EXPECT_EQ(files::is_plain_file(facts), c.plain);
  }
}

TEST(CheckBeforeDeleteTest, RefusesWhatIsNotTheListedFile) {
  TempDir dir;
  const stdfs::path guarded = dir.path() / "guarded";
  stdfs::create_directories(guarded);
  // Covers the folder and what lies in it, since the check asks about the file's own path. The
  // added "/" keeps a neighbour such as guarded2 from matching.
  auto is_protected = [&](const stdfs::path& p) {
    auto text = p.string();
    return text.starts_with(guarded.string() + "/") || p == guarded;
  };
  // Takes size and time as they are at this moment, as a listing would. The entries must be made
  // before the files are changed below, or there would be no difference to find.
  auto list = [](const stdfs::path& p) {
    auto facts = fs::facts_of(p);
    EXPECT_TRUE(facts.has_value());
    return files::found_file(p, facts->size, facts->modified);
  };
  write_file(dir.path() / "kept.bin", 10);
  write_file(dir.path() / "grown.bin", 10);
  write_file(guarded / "own.bin", 10);
  write_file(dir.path() / "gone.bin", 10);
  write_file(dir.path() / "untimed.bin", 10);
  stdfs::create_symlink(dir.path() / "kept.bin", dir.path() / "link.bin");
  stdfs::create_directory(dir.path() / "folder");

  auto kept = list(dir.path() / "kept.bin");
  auto grown = list(dir.path() / "grown.bin");
  auto own = list(guarded / "own.bin");
  auto gone = list(dir.path() / "gone.bin");
  // The size is right and just the time is missing. Without it the file cannot be shown to be
  // unchanged, so it is refused like a changed one.
  auto untimed = files::found_file(dir.path() / "untimed.bin", 10, std::nullopt);
  auto link = list(dir.path() / "link.bin");
  auto folder = list(dir.path() / "folder");
  // Carries the real size and time of kept.bin, so the relative path is the one thing wrong with
  // it.
  auto relative = files::found_file("kept.bin", 10, kept.listed_modified);
  stdfs::remove(dir.path() / "gone.bin");
  {
    // Makes the file 11 bytes where 10 were listed. The block closes the stream, so the new size
    // is on disk before the check.
    std::ofstream more(dir.path() / "grown.bin", std::ios::binary | std::ios::app);
    more << 'x';
  }

  const std::string changed = "It changed since it was listed, so it was not deleted. Look again first.";
  struct Case {
    const char* name;
    // Refers to the entries above instead of copying them, so they must outlive the table.
    const files::FoundFile& found;
    std::string refusal;
  };
  const Case cases[] = {
      {"relative path", relative, "Only a file on this computer's own drives is deleted from here."},
      {"protected", own,
       "Files in Windows, Program Files and Corvantis's own folders are not deleted from here."},
      {"gone", gone, "It is no longer there."},
      {"one byte appended", grown, changed},
      {"listed without a time", untimed, changed},
      {"a link", link, changed},
      {"a folder", folder, changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = files::check_before_delete(c.found, is_protected);
    // Must be an ASSERT: reading error() of an answer that holds a path is not allowed.
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.refusal);
  }
  auto allowed = files::check_before_delete(kept, is_protected);
  ASSERT_TRUE(allowed.has_value()) << allowed.error();
  // On success the answer is the path to delete, so the caller can use what was checked.
  EXPECT_EQ(*allowed, dir.path() / "kept.bin");
}

// The delete of the large-file and duplicate pages: every file is checked
// again (a protected folder, a changed file), the bin's refusal loses its
// advice to quarantine, and only what moved counts as freed.
TEST(RecycleFoundFilesTest, GuardsEveryFileAndDropsTheQuarantineAdvice) {
  TempDir dir;
  const stdfs::path kept = dir.write("a/kept.bin", "12345");
  const stdfs::path refused_by_bin = dir.write("a/no-bin.bin", "123");
  const stdfs::path in_windows = dir.write("win/system.dll", "1");
  std::optional<std::string> saved;
  // Copied into a string at once, because a later setenv may invalidate the pointer from getenv.
  // The variable is then set to "WIN" while the folder is "win", so the match must ignore case.
  if (const char* value = std::getenv("SystemRoot")) saved = value;
  ::setenv("SystemRoot", (dir.path() / "WIN").c_str(), 1);

  std::vector<files::FoundFile> chosen;
  for (const auto& path : {kept, refused_by_bin, in_windows}) {
    auto facts = fs::facts_of(path);
    ASSERT_TRUE(facts);
    chosen.push_back(files::found_file(path, facts->size, facts->modified));
  }
  auto changed = chosen[0];
  changed.size_bytes = 99;
  chosen.push_back(changed);

  std::vector<stdfs::path> moved_paths;
  // Records a path when it accepts it. The system file and the changed entry would be accepted too
  // if they got this far, so their absence from moved_paths shows that they were stopped earlier.
  auto bin = [&](const stdfs::path& p) -> std::expected<void, std::string> {
    if (p == refused_by_bin)
      return std::unexpected(std::string("That drive has no Recycle Bin. Quarantine it instead."));
    moved_paths.push_back(p);
    return {};
  };
  const auto outcome = files::recycle_found_files(chosen, bin);
  // The variable is put back before the first check on the outcome, so a failing ASSERT there
  // cannot leave the changed value to the tests that follow.
  if (saved) {
    ::setenv("SystemRoot", saved->c_str(), 1);
  } else {
    ::unsetenv("SystemRoot");
  }

  EXPECT_EQ(moved_paths, std::vector<stdfs::path>{kept});
  ASSERT_EQ(outcome.moved.size(), 1u);
  // The 5 bytes of "12345"; the 3 bytes of the file the bin refused are not added.
  EXPECT_EQ(outcome.bytes_freed, 5u);
  // Refusals keep the order of the choice: the bin's own, then the system folder, then the changed
  // file. The bin's message loses its second sentence and keeps the first.
  ASSERT_EQ(outcome.refused.size(), 3u);
  EXPECT_EQ(outcome.refused[0].second, "That drive has no Recycle Bin.");
  EXPECT_EQ(outcome.refused[1].second,
            "Files in Windows, Program Files and Corvantis's own folders are not deleted from here.");
  EXPECT_EQ(outcome.refused[2].second,
            "It changed since it was listed, so it was not deleted. Look again first.");
}

// The same delete without an emulated Windows folder: the system's own
// trees and /etc are refused, real files there as well, and the bin (a
// stand-in) is never asked for them.
TEST(RecycleFoundFilesTest, RefusesTheSystemsOwnTrees) {
  app_lib::engine::scanner::testing::ScopedEnv no_windows("SystemRoot", std::nullopt);
  std::vector<files::FoundFile> chosen;
  // Real files with their real size and time, so neither absence nor a change can explain a
  // refusal. /bin/sh is a link on many systems; it must still get the system-folder message and
  // not the one for a changed file.
  for (const char* path : {"/usr/bin/env", "/etc/passwd", "/bin/sh"}) {
    auto facts = fs::facts_of(path);
    ASSERT_TRUE(facts) << path;
    chosen.push_back(files::found_file(path, facts->size, facts->modified));
  }
  std::vector<stdfs::path> asked;
  // Always answers with an error and touches nothing, so these files stay in place even if the
  // guard under test fails.
  auto bin = [&](const stdfs::path& p) -> std::expected<void, std::string> {
    asked.push_back(p);
    return std::unexpected(std::string("not in this test"));
  };
  const auto outcome = files::recycle_found_files(chosen, bin);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(outcome.moved.empty());
  ASSERT_EQ(outcome.refused.size(), chosen.size());
  for (const auto& refused : outcome.refused) {
    EXPECT_EQ(refused.second, "Files in Windows, Program Files and Corvantis's own folders are not deleted from here.");
  }
}

class DigestFiles : public ::testing::Test {
 protected:
  void write(const char* name, const std::string& bytes) {
    std::ofstream out(dir.path() / name, std::ios::binary);
    out << bytes;
  }
  // The standard fixes the output of mt19937, so a seed gives the same data everywhere. Irregular
  // bytes also make a skipped, repeated or swapped chunk show in the digest.
  static std::string pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (char& c : data) c = static_cast<char>(random());
    return data;
  }
  TempDir dir;
  std::atomic<bool> stop{false};
};

TEST_F(DigestFiles, QuickFingerprintReadsOnlyTheFirst64KiB) {
  const std::string head = pattern(files::kFingerprintBytes, 1);
  write("one.bin", head + "tail one");
  write("two.bin", head + "another tail");
  write("short.bin", "abc");
  auto one = files::quick_fingerprint(dir.path() / "one.bin");
  auto two = files::quick_fingerprint(dir.path() / "two.bin");
  ASSERT_TRUE(one && two);
  // Both files share exactly one fingerprint block and differ after it, in length as well. The
  // digest is that of the block alone, so an equal fingerprint does not prove equal files.
  EXPECT_EQ(one->digest, app_lib::engine::hasher::sha256_hex(head));
  EXPECT_EQ(one->digest, two->digest);
  EXPECT_EQ(one->identity, fs::facts_of(dir.path() / "one.bin")->identity);
  // The digest says that the bytes agree, the identity whether it is one and the same file. Two
  // hard links would agree in both.
  EXPECT_NE(one->identity, two->identity);
  // A file shorter than the block is hashed as it is, with nothing padded on.
  EXPECT_EQ(files::quick_fingerprint(dir.path() / "short.bin")->digest,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  // The kind must be known before a blocking read: with no writer at the other end, a plain open
  // for reading would never return.
  EXPECT_FALSE(files::quick_fingerprint(dir.path() / "fifo").has_value());
  EXPECT_FALSE(files::quick_fingerprint(dir.path() / "missing").has_value());
}

TEST_F(DigestFiles, FullSha256StreamsChunksAndHonoursStop) {
  // Two full chunks and a rest of 1,000 bytes. The callback gets the size of each piece and not a
  // running total, so a caller has to add them up.
  const std::string data = pattern(2 * files::kFullHashChunkBytes + 1000, 2);
  write("big.bin", data);
  std::vector<std::uint64_t> chunks;
  auto digest =
      files::full_sha256(dir.path() / "big.bin", stop, [&](std::uint64_t n) { chunks.push_back(n); });
  EXPECT_EQ(digest, app_lib::engine::hasher::sha256_hex(data));
  EXPECT_EQ(chunks,
            (std::vector<std::uint64_t>{files::kFullHashChunkBytes, files::kFullHashChunkBytes, 1000}));

  // Set while the first chunk is reported: nothing more is read.
  chunks.clear();
  digest = files::full_sha256(dir.path() / "big.bin", stop, [&](std::uint64_t n) {
    chunks.push_back(n);
    stop = true;
  });
  // The flag is seen before the second chunk is read. The first one has been reported, yet no
  // digest comes back, so a partial hash cannot be taken for a whole one.
  EXPECT_FALSE(digest.has_value());
  EXPECT_EQ(chunks.size(), 1u);

  // Already set: nothing is read at all.
  chunks.clear();
  EXPECT_FALSE(
      files::full_sha256(dir.path() / "big.bin", stop, [&](std::uint64_t n) { chunks.push_back(n); }));
  EXPECT_TRUE(chunks.empty());

  // Cleared first, or the stop flag and not the missing file would explain the empty answer.
  stop = false;
  EXPECT_FALSE(files::full_sha256(dir.path() / "missing", stop, nullptr).has_value());
}

TEST(LargestHeapTest, TopIsAlwaysTheSmallestEntry) {
  using files::LargestEntry;
  const auto at = [](int seconds) { return fs::FileTime(std::chrono::seconds(seconds)); };
  // In the heap's order: size, then path by components ("a/b" before "a-b",
  // although "-" comes before "/" as a byte), then time, absent first.
  const std::vector<LargestEntry> ordered = {
      {"/d/z", 1, std::nullopt}, {"/d/a/b", 5, std::nullopt}, {"/d/a-b", 5, std::nullopt},
      {"/d/x", 7, std::nullopt}, {"/d/x", 7, at(10)},         {"/d/x", 7, at(20)},
      {"/d/a", 9, at(5)},
  };
  // Three fixed shuffles give different push orders that can be repeated. The pops must come out
  // the same each time, so the order may not depend on which entry came first.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::vector<LargestEntry> shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
    files::LargestHeap heap;
    for (const LargestEntry& entry : shuffled) files::largest_files_push(heap, entry);
    std::vector<LargestEntry> popped;
    while (auto top = files::largest_files_pop(heap)) popped.push_back(*top);
    // Smallest first: with this order, a list held to a number of entries finds the one to give up
    // on top. No two rows are equal, so there is just one correct sequence.
    EXPECT_EQ(popped, ordered);
  }
  files::LargestHeap empty;
  // An empty heap is a normal answer here, and it is also what ends the loop above.
  EXPECT_FALSE(files::largest_files_pop(empty).has_value());
}

TEST(ProgressEmitterTest, DropsAnEventOfTheSamePhaseWithin150ms) {
  using Clock = files::ProgressEmitter::Clock;
  // The emitter reads this variable through a lambda, so the test sets the time itself and never
  // waits.
  Clock::time_point now{};
  std::vector<std::pair<std::string, app_lib::json::Value>> sent;
  files::ProgressEmitter emitter(
      "duplicates",
      [&](std::string_view event, const app_lib::json::Value& payload) { sent.emplace_back(event, payload); },
      [&] { return now; });
  auto phase = [](const char* word, std::uint64_t files) {
    files::FileProgress progress;
    progress.phase = word;
    progress.files = files;
    return progress;
  };
  using std::chrono::milliseconds;
  struct Step {
    int at_ms;
    const char* phase;
    bool sent;
  };
  // Exactly 150 ms is enough: comparing is sent at 149 and again at 299. The one dropped at 200
  // does not restart the wait, or 299 would come only 99 ms later and be dropped. Looking at 300
  // passes 1 ms after comparing, because the phase differs. Five of the eight are sent.
  const Step steps[] = {
      {0, "looking", true},     {149, "looking", false}, {149, "comparing", true}, {200, "comparing", false},
      {299, "comparing", true}, {300, "looking", true},  {310, "looking", false},  {460, "looking", true},
  };
  // Rises for dropped events too, so a payload's number tells which attempt it came from.
  std::uint64_t n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at_ms);
    now = Clock::time_point(milliseconds(step.at_ms));
    EXPECT_EQ(emitter.send(phase(step.phase, ++n)), step.sent);
  }
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].first, "files://progress");
  // Fields that were not set are sent as 0 or empty text and not left out.
  EXPECT_EQ(sent[0].second,
            app_lib::json::Value::parse(R"({"tool":"duplicates","phase":"looking","files":1,)"
                                        R"("files_total":0,"bytes_done":0,"bytes_total":0,"folder":""})"));
}

struct SeenProgress {
  std::string phase;
  std::uint64_t files, files_total, bytes_done, bytes_total;
  std::string folder;
  bool operator==(const SeenProgress&) const = default;
};

// root/
//   big1.bin, big2.bin (100000 bytes, the same but for the last byte)
//   solo.dat (7 bytes) and solo-link.dat, a hard link to it
//   empty1, empty2 (0 bytes)
//   a/one.txt, b/two.txt (the same 10 bytes), b/other.txt (10 other bytes)
//   c/big3.bin (a copy of big1.bin)
//   guarded/ (protected) with copies of one.txt and big1.bin
//   folder-link -> a, file-link -> big1.bin, fifo
class DuplicateSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "root";
    for (const char* sub : {"a", "b", "c", "guarded"}) stdfs::create_directories(root / sub);
    // 100,000 bytes is more than the 65,536 of the quick fingerprint, so these files cannot be
    // told apart or matched without a full read.
    std::string big(100000, '\0');
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>(random());
    std::string big2 = big;
    // The change is in the last byte, far behind the fingerprint block. big2.bin thus agrees with
    // big1.bin until the full digest.
    big2.back() = static_cast<char>(big2.back() + 1);
    write_bytes(root / "big1.bin", big);
    write_bytes(root / "big2.bin", big2);
    write_bytes(root / "c" / "big3.bin", big);
    write_bytes(root / "guarded" / "big.bin", big);
    write_bytes(root / "solo.dat", "hardlnk");
    // No other file has 7 bytes, so a group of this size could come just from counting one file
    // twice.
    stdfs::create_hard_link(root / "solo.dat", root / "solo-link.dat");
    write_bytes(root / "empty1", "");
    write_bytes(root / "empty2", "");
    write_bytes(root / "a" / "one.txt", "0123456789");
    write_bytes(root / "b" / "two.txt", "0123456789");
    write_bytes(root / "b" / "other.txt", "abcdefghij");
    write_bytes(root / "guarded" / "one.txt", "0123456789");
    stdfs::create_directory_symlink(root / "a", root / "folder-link");
    stdfs::create_symlink(root / "big1.bin", root / "file-link");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    // two.txt is older than one.txt; big1 and big3 share a time.
    const auto base = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
    // The older file has the later path, so sorting by time and sorting by path give different
    // results. big1 and big3 get the same time to leave the choice to the path.
    stdfs::last_write_time(root / "b" / "two.txt", base);
    stdfs::last_write_time(root / "a" / "one.txt", base + std::chrono::minutes(1));
    stdfs::last_write_time(root / "big1.bin", base);
    stdfs::last_write_time(root / "c" / "big3.bin", base);
    is_protected = [this](const stdfs::path& p) { return p == root / "guarded"; };
  }

  static void write_bytes(const stdfs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

  // Each call has its own emitter but shares stop and progress with the fixture. A second search
  // in one test adds to the events of the first unless the list is cleared, and ends at once if
  // the flag is still set.
  files::Duplicates search(std::vector<stdfs::path> roots, std::uint64_t min_bytes = 0,
                           files::DuplicateLimits limits = {}) {
    // A clock that moves on a second per event, so no event is dropped.
    files::ProgressEmitter emitter(
        "duplicates",
        [this](std::string_view event, const app_lib::json::Value& payload) {
          EXPECT_EQ(event, "files://progress");
          EXPECT_EQ(payload["tool"], "duplicates");
          SeenProgress seen{
              payload["phase"].get<std::string>(),         payload["files"].get<std::uint64_t>(),
              payload["files_total"].get<std::uint64_t>(), payload["bytes_done"].get<std::uint64_t>(),
              payload["bytes_total"].get<std::uint64_t>(), payload["folder"].get<std::string>()};
          // Set from inside the event, while the search is running, so it takes effect in the
          // middle of the phase and not before it.
          if (stop_in_phase == seen.phase) stop = true;
          progress.push_back(std::move(seen));
        },
        [t = files::ProgressEmitter::Clock::time_point{}]() mutable { return t += std::chrono::seconds(1); });
    return files::find_duplicates(roots, min_bytes, is_protected, stop, emitter, limits);
  }

  std::vector<SeenProgress> of_phase(std::string_view phase) const {
    std::vector<SeenProgress> out;
    for (const SeenProgress& p : progress) {
      if (p.phase == phase) out.push_back(p);
    }
    return out;
  }

  TempDir dir;
  stdfs::path root;
  files::ProtectedTest is_protected;
  std::atomic<bool> stop{false};
  std::string stop_in_phase;
  std::vector<SeenProgress> progress;
};

TEST_F(DuplicateSearch, GroupsEqualFilesOnceEach) {
  // The root is given twice and together with its own sub-folder a. It must be walked once, or
  // files would be counted again and meet themselves.
  const auto result = search({root, root / "a", root});
  EXPECT_EQ(result.roots, std::vector<std::string>{root.string()});
  EXPECT_EQ(result.min_bytes, 0u);
  // Six in the root (two big, two solo, two empty), one in a, two in b and one in c.
  EXPECT_EQ(result.looked_at, 10u);  // nothing of the protected folder, the links or the fifo
  EXPECT_EQ(result.left_out, 3u);    // the two links and the fifo
  EXPECT_EQ(result.not_read, 0u);
  EXPECT_FALSE(result.cut);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.more_groups, 0u);

  // big2.bin shares the first block only; the hard link is the same file;
  // empty files are never candidates. Most reclaimable bytes first.
  ASSERT_EQ(result.groups.size(), 2u);
  const auto& big = result.groups[0];
  EXPECT_EQ(big.size_bytes, 100000u);
  const std::string big_digest = app_lib::engine::hasher::hash_file(root / "big1.bin")->sha256;
  // Size and the first 16 hex digits of the full digest, so the id does not depend on where the
  // files lie.
  EXPECT_EQ(big.id, "100000-" + big_digest.substr(0, 16));
  // Equal times: the shorter path first.
  EXPECT_EQ(names_of(big.files), (std::vector<std::string>{"big1.bin", "big3.bin"}));

  const auto& small = result.groups[1];
  EXPECT_EQ(small.size_bytes, 10u);
  // The older file first; a group read whole takes its first file's id.
  ASSERT_EQ(names_of(small.files), (std::vector<std::string>{"two.txt", "one.txt"}));
  // These 10 bytes fit in the fingerprint block, so no full read follows and the id is built from
  // the listed file instead of a digest.
  EXPECT_EQ(small.id, "10-" + small.files[0].id);
  const auto two =
      files::found_file(root / "b" / "two.txt", 10, fs::facts_of(root / "b" / "two.txt")->modified);
  EXPECT_EQ(small.files[0].path, two.path);
  EXPECT_EQ(small.files[0].modified, two.modified);

  // Depth first in path order, the protected folder passed over.
  const std::vector<SeenProgress> looking = {{"looking", 6, 0, 0, 0, root.string()},
                                             {"looking", 7, 0, 0, 0, (root / "a").string()},
                                             {"looking", 9, 0, 0, 0, (root / "b").string()},
                                             {"looking", 10, 0, 0, 0, (root / "c").string()}};
  EXPECT_EQ(of_phase("looking"), looking);
  // Every candidate of a shared size is counted, the hard link too.
  const auto comparing = of_phase("comparing");
  // Three files of 100,000 bytes, three of 10 and the two names of the 7-byte file. The empty
  // files share a size too but are not compared.
  ASSERT_EQ(comparing.size(), 8u);
  for (std::uint64_t i = 0; i < comparing.size(); ++i) {
    EXPECT_EQ(comparing[i], (SeenProgress{"comparing", i + 1, 8, 0, 0, ""}));
  }
  // The three big files have equal fingerprints, so the total is 3 times 100,000. The 10-byte
  // files are missing here because comparing has already read them whole.
  const std::vector<SeenProgress> reading = {{"reading", 0, 0, 100000, 300000, ""},
                                             {"reading", 0, 0, 200000, 300000, ""},
                                             {"reading", 0, 0, 300000, 300000, ""}};
  EXPECT_EQ(of_phase("reading"), reading);
  // The phases come in order.
  EXPECT_EQ(progress.front().phase, "looking");
  EXPECT_EQ(progress.back().phase, "reading");

  // One byte above the small group's size leaves the big one. This search stands last because it
  // adds its own events to progress.
  EXPECT_TRUE(search({root}, 11).groups.size() == 1);
}

TEST_F(DuplicateSearch, StopFlagInAnyPhaseGivesNoGroups) {
  for (const char* phase : {"looking", "comparing", "reading"}) {
    SCOPED_TRACE(phase);
    // Both the flag and the events are left over from the round before. Without these resets the
    // next search would stop before its phase began.
    stop = false;
    stop_in_phase = phase;
    progress.clear();
    const auto result = search({root});
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.groups.empty());
    EXPECT_EQ(result.more_groups, 0u);
    // The roots are reported even when the search is stopped, so a result can still say what it
    // was about.
    EXPECT_EQ(result.roots, std::vector<std::string>{root.string()});
    // Nothing of a later phase was sent.
    EXPECT_EQ(progress.back().phase, phase);
  }
  // The counts found before the stop are kept.
  stop = false;
  // The first looking event comes after the root's own six files are counted, so 6 remains and the
  // sub-folders are not reached.
  stop_in_phase = "looking";
  EXPECT_EQ(search({root}).looked_at, 6u);
}

TEST_F(DuplicateSearch, RootsThatAreNotPlainUnprotectedFoldersAreCounted) {
  // None of the four lies inside another, so all stay in the list of roots. The missing one is not
  // read; the file, the link and the protected folder are left out.
  const auto result = search({root / "missing", root / "big1.bin", root / "folder-link", root / "guarded"});
  EXPECT_EQ(result.roots.size(), 4u);
  EXPECT_EQ(result.not_read, 1u);
  EXPECT_EQ(result.left_out, 3u);
  EXPECT_EQ(result.looked_at, 0u);
  EXPECT_TRUE(result.groups.empty());
  EXPECT_FALSE(result.stopped);
}

TEST(DuplicateLimitsTest, GroupAndCandidateBounds) {
  TempDir dir;
  auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream out(dir.path() / name, std::ios::binary);
    out << bytes;
  };
  // Reclaimable bytes: 30, 10 and 10 (equal amounts by id: "10-" before "5-").
  for (const char* name : {"t1", "t2"}) write(name, std::string(30, 't'));
  // A group frees its size times all files but one: 2 times 5 is 10 here, the same as the pair of
  // 10 bytes below. The tie is settled by the text of the id, so "10-" comes before "5-" although
  // the number is larger.
  for (const char* name : {"f1", "f2", "f3"}) write(name, "fffff");
  for (const char* name : {"n1", "n2"}) write(name, "nnnnnnnnnn");
  std::atomic<bool> stop{false};
  files::ProgressEmitter quiet("duplicates", nullptr);

  // A null protected test means that no folder is passed over, and an emitter without a callback
  // sends nothing.
  auto all = files::find_duplicates({dir.path()}, 1, nullptr, stop, quiet);
  ASSERT_EQ(all.groups.size(), 3u);
  EXPECT_EQ(all.groups[0].size_bytes, 30u);
  EXPECT_EQ(all.groups[1].size_bytes, 10u);
  EXPECT_EQ(all.groups[2].size_bytes, 5u);
  EXPECT_EQ(all.groups[2].files.size(), 3u);

  // The first limit is for candidates, the second for groups. The weakest group, the three files
  // of 5 bytes, falls off and is counted in more_groups.
  auto kept = files::find_duplicates({dir.path()}, 1, nullptr, stop, quiet, {300000, 2});
  EXPECT_EQ(kept.groups.size(), 2u);
  EXPECT_EQ(kept.more_groups, 1u);
  EXPECT_EQ(kept.groups[1].size_bytes, 10u);

  auto cut = files::find_duplicates({dir.path()}, 1, nullptr, stop, quiet, {3, 500});
  EXPECT_TRUE(cut.cut);
  // Running into the limit is told apart from the stop flag: cut is set and stopped is not.
  EXPECT_FALSE(cut.stopped);
  EXPECT_EQ(cut.looked_at, 4u);  // the fourth candidate ended the walk
}

}  // namespace

// More candidates than the search reads side by side in one round: each size
// of thousands is grouped with its own files only, a file of the same size
// and other bytes left out, and a hard link is never its own duplicate.
TEST(DuplicateRoundsTest, ManySizesAcrossRoundsGroupOnlyTheirOwnFiles) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(dir.path() / name, std::ios::binary);
    out << bytes;
  };
  constexpr std::size_t kSizes = 3000;
  for (std::size_t size = 1; size <= kSizes; ++size) {
    // Sizes 26 apart repeat a letter but differ in length, so files of different sizes never have
    // the same bytes.
    const std::string bytes(size, static_cast<char>('a' + size % 26));
    write("p" + std::to_string(size), bytes);
    write("q" + std::to_string(size), bytes);
    // Same length and letters as its p and q, with a different last byte. At size 3 that is "dd!"
    // beside "ddd". Size alone would put all three in one group.
    if (size % 3 == 0) write("r" + std::to_string(size), std::string(size - 1, 'a' + size % 26) + "!");
    if (size % 7 == 0)
      stdfs::create_hard_link(dir.path() / ("p" + std::to_string(size)),
                              dir.path() / ("h" + std::to_string(size)));
  }
  std::atomic<bool> stop{false};
  files::ProgressEmitter quiet("duplicates", nullptr);
  // The group limit is lifted so that all 3,000 groups are listed and can be checked.
  const auto found = files::find_duplicates({dir.path()}, 1, nullptr, stop, quiet,
                                            {300000, std::numeric_limits<std::size_t>::max()});
  ASSERT_EQ(found.groups.size(), kSizes);
  for (const auto& group : found.groups) {
    const std::string size = std::to_string(group.size_bytes);
    auto names = names_of(group.files);
    // The order within a group depends on file times, which here are whatever the writing gave, so
    // the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u) << size;
    // The link and the file it names are one file: whichever was met first
    // stands for both.
    const std::string first = group.size_bytes % 7 == 0 && names[0] == "h" + size ? "h" + size : "p" + size;
    // At size 21 there are four names: p21, q21, r21 and the link h21. The group must hold q21 and
    // either p21 or h21; r21 has other bytes.
    EXPECT_EQ(names, (std::vector<std::string>{first, "q" + size})) << size;
  }
}
