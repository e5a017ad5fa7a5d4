#include "engine/files.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "engine/hasher.h"

namespace files = app_lib::engine::files;
namespace fs = app_lib::platform::fs;
namespace stdfs = std::filesystem;

namespace {

using TempDir = app_lib::test_support::TempFolder;

void write_file(const stdfs::path& path, std::size_t size, char fill = 'x') {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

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
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    is_protected = [this](const stdfs::path& p) { return p == root / "guarded"; };
  }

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
  EXPECT_EQ(report.left_out, 3u);   // the two links and the fifo
  EXPECT_EQ(report.not_read, 0u);
  EXPECT_FALSE(report.stopped);

  // Sub-folders go on the stack in name order, so the last is visited first.
  const std::vector<Step> expected = {{root.string(), "looking", 5},
                                      {(root / "zeta").string(), "looking", 5},
                                      {(root / "sub").string(), "looking", 6},
                                      {(root / "sub" / "deeper").string(), "looking", 7}};
  EXPECT_EQ(progress, expected);
}

TEST_F(LargeFileWalk, KeepZeroListsNothingButCountsMore) {
  auto report = walk(0);
  EXPECT_TRUE(report.files.empty());
  EXPECT_EQ(report.more, 6u);
  EXPECT_EQ(report.looked_at, 7u);
}

TEST_F(LargeFileWalk, StopFlagEndsTheWalkBeforeTheNextFolder) {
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
  const Case cases[] = {
      {"missing", root / "missing", 1, 0},
      {"a file", root / "a.bin", 0, 1},
      {"a link to a folder", root / "folder-link", 0, 1},
      {"protected", root / "guarded", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = files::look_for_large_files(c.root, 0, 10, is_protected, stop, nullptr);
    EXPECT_EQ(report.not_read, c.not_read);
    EXPECT_EQ(report.left_out, c.left_out);
    EXPECT_EQ(report.looked_at, 0u);
    EXPECT_TRUE(report.files.empty());
  }
}

TEST(FoundFileTest, RecordCarriesNamesIdAndTime) {
  const auto when = fs::FileTime(std::chrono::seconds(1714564800) + std::chrono::milliseconds(250));
  auto found = files::found_file("/data/Films/Big.ISO", 42, when);
  EXPECT_EQ(found.path, "/data/Films/Big.ISO");
  EXPECT_EQ(found.name, "Big.ISO");
  EXPECT_EQ(found.folder, "/data/Films");
  EXPECT_EQ(found.size_bytes, 42u);
  EXPECT_EQ(found.modified, "2024-05-01T12:00:00.250Z");
  EXPECT_EQ(found.listed_modified, when);
  // The id is the first 8 bytes of the digest of the lower-cased path text.
  EXPECT_EQ(found.id, app_lib::engine::hasher::sha256_hex("/data/films/big.iso").substr(0, 16));
  EXPECT_EQ(files::found_file("/DATA/films/big.iso", 1, std::nullopt).id, found.id);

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
  auto is_protected = [&](const stdfs::path& p) {
    auto text = p.string();
    return text.starts_with(guarded.string() + "/") || p == guarded;
  };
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
  auto untimed = files::found_file(dir.path() / "untimed.bin", 10, std::nullopt);
  auto link = list(dir.path() / "link.bin");
  auto folder = list(dir.path() / "folder");
  auto relative = files::found_file("kept.bin", 10, kept.listed_modified);
  stdfs::remove(dir.path() / "gone.bin");
  {
    std::ofstream more(dir.path() / "grown.bin", std::ios::binary | std::ios::app);
    more << 'x';
  }

  const std::string changed = "It changed since it was listed, so it was not deleted. Look again first.";
  struct Case {
    const char* name;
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
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.refusal);
  }
  auto allowed = files::check_before_delete(kept, is_protected);
  ASSERT_TRUE(allowed.has_value()) << allowed.error();
  EXPECT_EQ(*allowed, dir.path() / "kept.bin");
}

class DigestFiles : public ::testing::Test {
 protected:
  void write(const char* name, const std::string& bytes) {
    std::ofstream out(dir.path() / name, std::ios::binary);
    out << bytes;
  }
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
  EXPECT_EQ(one->digest, app_lib::engine::hasher::sha256_hex(head));
  EXPECT_EQ(one->digest, two->digest);
  EXPECT_EQ(one->identity, fs::facts_of(dir.path() / "one.bin")->identity);
  EXPECT_NE(one->identity, two->identity);
  EXPECT_EQ(files::quick_fingerprint(dir.path() / "short.bin")->digest,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  EXPECT_FALSE(files::quick_fingerprint(dir.path() / "fifo").has_value());
  EXPECT_FALSE(files::quick_fingerprint(dir.path() / "missing").has_value());
}

TEST_F(DigestFiles, FullSha256StreamsChunksAndHonoursStop) {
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
  EXPECT_FALSE(digest.has_value());
  EXPECT_EQ(chunks.size(), 1u);

  // Already set: nothing is read at all.
  chunks.clear();
  EXPECT_FALSE(
      files::full_sha256(dir.path() / "big.bin", stop, [&](std::uint64_t n) { chunks.push_back(n); }));
  EXPECT_TRUE(chunks.empty());

  stop = false;
  EXPECT_FALSE(files::full_sha256(dir.path() / "missing", stop, nullptr).has_value());
}

}  // namespace
