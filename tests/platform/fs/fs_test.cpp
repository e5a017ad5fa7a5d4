/*
 * Builds small folders with files, links and a fifo, and checks what the file layer says of them
 * and how it reads, copies and writes them. The first half looks at existing entries through
 * facts_of, Directory and ReadFile: a link is described or refused but not followed, and an open
 * handle stays with its folder when the name changes. The second half makes files through
 * copy_to_new_file and NewFile, where the order is create, optionally reserve, write, then commit;
 * a file dropped before its commit leaves nothing behind. Failures are told apart by os_code,
 * which is empty when no system call failed.
 */
#include "platform/fs/fs.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <random>
#include <set>

namespace fs = app_lib::platform::fs;
namespace stdfs = std::filesystem;

namespace {

using TempDir = app_lib::test_support::TempFolder;

void write_file(const stdfs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  // The stream closes as the function returns, so the bytes are in the file before a test looks at
  // its size or opens it.
  out << bytes;
}

// Holds one entry of each sort that the file layer tells apart. The test framework builds a new
// fixture for each test, so one may rename or remove entries without disturbing the next. An entry
// added here must also be added to the names expected in DirectoryListsThroughItsHandle.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.path() / "plain.txt", "hello");
    write_file(dir.path() / ".hidden", "x");
    write_file(dir.path() / "locked.txt", "abc");
    // Leaves mode 0440, with no write bit for anyone, which is what should show as readonly. It
    // comes after the write, since a process without root's rights could not open the file for
    // writing afterwards.
    stdfs::permissions(dir.path() / "locked.txt", stdfs::perms::owner_read | stdfs::perms::group_read);
    stdfs::create_directory(dir.path() / "folder");
    write_file(dir.path() / "folder" / "inner.txt", "inner");
    stdfs::create_symlink(dir.path() / "plain.txt", dir.path() / "link");
    stdfs::create_directory_symlink(dir.path() / "folder", dir.path() / "folder-link");
    // SetUp returns nothing, so a fatal assertion is allowed here, and when it fails the framework
    // skips the test's body.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  }
  TempDir dir;
};

TEST_F(FsTest, FactsDescribeTheEntryItselfWithEmulatedAttributes) {
  struct Case {
    const char* name;
    fs::FileKind kind;
    std::uint32_t attributes;
    bool surrogate;
    std::uint64_t size;
  };
  // The attributes are worked out from the name and mode: the leading dot of ".hidden" gives
  // hidden, the 0440 of "locked.txt" gives readonly. A link has size 0 here, although the system's
  // own size for it is the length of its target's path, and "folder-link" does not get the
  // directory bit of what it points to.
  const Case cases[] = {
      {"plain.txt", fs::FileKind::file, 0, false, 5},
      {".hidden", fs::FileKind::file, fs::attr::hidden, false, 1},
      {"locked.txt", fs::FileKind::file, fs::attr::readonly, false, 3},
      {"folder", fs::FileKind::folder, fs::attr::directory, false, 0},
      {"link", fs::FileKind::link, fs::attr::reparse_point, true, 0},
      {"folder-link", fs::FileKind::link, fs::attr::reparse_point, true, 0},
      {"fifo", fs::FileKind::other, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto facts = fs::facts_of(dir.path() / c.name);
    ASSERT_TRUE(facts.has_value()) << facts.error().display();
    EXPECT_EQ(facts->kind, c.kind);
    // The whole value is compared and not single bits, so an attribute too many fails as well as
    // one too few.
    EXPECT_EQ(facts->attributes, c.attributes);
    EXPECT_EQ(facts->name_surrogate, c.surrogate);
    EXPECT_EQ(facts->size, c.size);
  }
  auto missing = fs::facts_of(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ENOENT);
}

TEST_F(FsTest, IdentityFollowsTheFileNotTheName) {
  stdfs::create_hard_link(dir.path() / "plain.txt", dir.path() / "hard");
  auto plain = fs::facts_of(dir.path() / "plain.txt");
  auto hard = fs::facts_of(dir.path() / "hard");
  auto other = fs::facts_of(dir.path() / "locked.txt");
  ASSERT_TRUE(plain && hard && other);
  // Both names lead to one file on disk, so the identity has to be the same, and the one read from
  // an open file has to match the one looked up by path. That lets callers compare the two.
  EXPECT_EQ(plain->identity, hard->identity);
  EXPECT_NE(plain->identity, other->identity);

  auto file = fs::ReadFile::open(dir.path() / "hard");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->identity(), plain->identity);
  EXPECT_EQ(file->facts().modified, plain->modified);
}

TEST_F(FsTest, DirectoryListsThroughItsHandle) {
  auto root = fs::Directory::open(dir.path());
  ASSERT_TRUE(root.has_value()) << root.error().display();
  auto entries = root->entries();
  ASSERT_TRUE(entries.has_value());
  std::set<std::string> names;
  for (const auto& e : *entries) {
    names.insert(e.name);
    // The entry's facts are those of the link, not of the folder it leads to.
    if (e.name == "folder-link") {
      EXPECT_EQ(e.facts.kind, fs::FileKind::link);
    }
    if (e.name == ".hidden") {
      EXPECT_EQ(e.facts.attributes & fs::attr::hidden, fs::attr::hidden);
    }
  }
  // The listing leaves out "." and ".." but keeps hidden names.
  EXPECT_EQ(names, (std::set<std::string>{"plain.txt", ".hidden", "locked.txt", "folder", "link",
                                          "folder-link", "fifo"}));

  // The child stays readable through its handle after its name moved away.
  auto child = root->open_child("folder");
  ASSERT_TRUE(child.has_value());
  // The rename comes after open_child, so a listing that went back to the path "folder" would fail
  // here; one that uses the handle still finds inner.txt.
  stdfs::rename(dir.path() / "folder", dir.path() / "moved");
  auto inner = child->entries();
  ASSERT_TRUE(inner.has_value());
  ASSERT_EQ(inner->size(), 1u);
  EXPECT_EQ((*inner)[0].name, "inner.txt");
  EXPECT_EQ((*inner)[0].facts.size, 5u);
  // Listing twice starts from the beginning each time.
  EXPECT_EQ(child->entries()->size(), 1u);

  // A child must be a single name of a real folder. These are a link to a folder, a plain file,
  // the parent, a path of two parts and an empty name.
  for (const char* refused : {"folder-link", "plain.txt", "..", "a/b", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(root->open_child(refused).has_value());
  }
  EXPECT_FALSE(fs::Directory::open(dir.path() / "folder-link").has_value());
}

TEST_F(FsTest, OpenWithoutLinksRefusesALinkInAnyComponentAndNamesTheRealFolder) {
  // Made canonical because a link on the way to the temporary folder would get the good cases
  // refused too, and real_path could not equal the path given.
  const stdfs::path base = stdfs::canonical(dir.path());
  stdfs::create_directory(base / "folder" / "sub");
  struct Case {
    stdfs::path given;
    std::optional<stdfs::path> real;  // none: refused as leading through a link
  };
  // In the third case "sub/.././sub" comes down to "sub" and is accepted. In the last, cutting out
  // "folder-link/.." as text would leave the harmless "folder", so its refusal shows that the link
  // is noticed before the ".." is resolved.
  const Case cases[] = {
      {base / "folder", base / "folder"},
      {base / "folder" / "sub", base / "folder" / "sub"},
      {base / "folder" / "sub" / ".." / "." / "sub", base / "folder" / "sub"},
      {base / "folder-link", std::nullopt},
      {base / "folder-link" / "sub", std::nullopt},
      {base / "folder-link" / ".." / "folder", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.native());
    auto opened = fs::Directory::open_no_links(c.given);
    if (!c.real) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_TRUE(fs::leads_through_link(opened.error())) << opened.error().display();
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    auto real = opened->real_path();
    ASSERT_TRUE(real.has_value()) << real.error().display();
    EXPECT_EQ(*real, *c.real);
  }
  EXPECT_FALSE(fs::Directory::open_no_links("folder").has_value());  // relative
  auto missing = fs::Directory::open_no_links(base / "missing");
  ASSERT_FALSE(missing.has_value());
  // A folder that is simply not there must not be reported as a link, as callers use this to tell
  // the two failures apart.
  EXPECT_FALSE(fs::leads_through_link(missing.error()));

  // The handle's path follows the folder, not the name it was opened by.
  auto held = fs::Directory::open_no_links(base / "folder" / "sub");
  ASSERT_TRUE(held.has_value());
  // It is the parent that is renamed, not the open folder itself, and the path from the handle
  // still changes with it.
  stdfs::rename(base / "folder", base / "renamed");
  EXPECT_EQ(held->real_path().value_or(""), base / "renamed" / "sub");
  stdfs::remove(base / "renamed" / "sub");
  // A removed folder has no path any more, so real_path returns an error although the handle is
  // still open.
  EXPECT_FALSE(held->real_path().has_value());
}

TEST_F(FsTest, ReadFileRefusesAnythingButARegularFile) {
  struct Case {
    const char* name;
    std::optional<int> os_code;
  };
  // The fifo has no writer: a blocking open would never return.
  const Case cases[] = {{"fifo", std::nullopt}, {"folder", EISDIR}, {"link", ELOOP}, {"missing", ENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = fs::ReadFile::open(dir.path() / c.name);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().os_code, c.os_code);
  }
}

TEST_F(FsTest, ReadFileFillsEachChunkUntilTheEnd) {
  write_file(dir.path() / "ten", "0123456789");
  auto file = fs::ReadFile::open(dir.path() / "ten");
  ASSERT_TRUE(file.has_value());
  std::uint8_t buffer[4];
  std::string seen;
  std::vector<std::size_t> sizes;
  for (;;) {
    auto got = file->read(buffer);
    ASSERT_TRUE(got.has_value());
    // The size is stored before the end is tested, so the closing 0 is in the list. Ten bytes
    // through a buffer of four give 4, 4, 2 and then 0: a short chunk comes just before the end,
    // and 0 alone means the end.
    sizes.push_back(*got);
    if (*got == 0) break;
    seen.append(reinterpret_cast<const char*>(buffer), *got);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2, 0}));
  EXPECT_EQ(seen, "0123456789");
}

}  // namespace

namespace {

// A copy holds the source's bytes exactly, whatever its size and whichever
// way the bytes move, with the mode asked for; a file left at the target is
// emptied first and a link there is refused.
TEST(CopyToNewFile, CopiesEveryByteEveryWayWithTheModeAskedFor) {
  TempDir dir;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // 65537 is one more than 64 KiB and the last size is three more than 5 MiB, so a copy that moves
  // blocks of a power of two has a partial block left to finish.
  const std::size_t sizes[] = {0, 1, 65537, 5 * 1024 * 1024 + 3};
  for (const auto way : {fs::CopyWay::Any, fs::CopyWay::ReadWrite}) {
    for (const std::size_t size : sizes) {
      std::string bytes(size, '\0');
      for (auto& c : bytes) c = static_cast<char>(random());
      write_file(dir.path() / "from.bin", bytes);
      // Longer than any source: a copy over it must not keep its tail.
      write_file(dir.path() / "to.bin", std::string(6 * 1024 * 1024, 'x'));
      // Opened anew in each round, because from.bin has just been rewritten and a copy should
      // start at its first byte.
      auto from = fs::ReadFile::open(dir.path() / "from.bin");
      ASSERT_TRUE(from);
      auto copied = fs::copy_to_new_file(*from, dir.path() / "to.bin", 0640, way);
      ASSERT_TRUE(copied) << copied.error().display();
      EXPECT_EQ(*copied, size);
      // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of bytes.
      EXPECT_TRUE(TempDir::read(dir.path() / "to.bin") == bytes) << size;
      struct stat st {};
      ASSERT_EQ(::stat((dir.path() / "to.bin").c_str(), &st), 0);
      // The target already stood there with the mode write_file gave it, so the mode asked for has
      // to win over the old one.
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
  }
  // The link's target does not exist. An open that followed the link could create it, which is why
  // the test ends by checking that "elsewhere.bin" is still missing.
  stdfs::create_symlink(dir.path() / "elsewhere.bin", dir.path() / "link.bin");
  auto from = fs::ReadFile::open(dir.path() / "from.bin");
  ASSERT_TRUE(from);
  auto through_link = fs::copy_to_new_file(*from, dir.path() / "link.bin", 0600);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().os_code, ELOOP);
  EXPECT_FALSE(stdfs::exists(dir.path() / "elsewhere.bin"));
}

}  // namespace

namespace {

std::size_t entries_in(const stdfs::path& folder) {
  // Counts the folder's direct entries only, hidden temporary files included, so a leftover beside
  // the real names changes the number.
  return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator{}));
}

// Files committed together all appear whole; when one cannot take its name
// (a folder is in its place), the ones before it keep theirs, no temporary
// file is left, and the count renamed says where it stopped.
TEST(NewFileCommitAll, RenamesInOrderAndLeavesNoTemporaryFileOnAFailure) {
  TempDir dir;
  // Returns a file that is written but not committed, so its name is not taken yet. The checks
  // inside are EXPECT because ASSERT returns without a value, which a function that returns a file
  // cannot do.
  const auto make = [&](const std::string& name, const std::string& bytes) {
    auto file = fs::NewFile::create(dir.path() / name, 0600, fs::NewFile::Temp::Unique);
    EXPECT_TRUE(file);
    EXPECT_TRUE(file->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    return std::move(*file);
  };
  {
    auto a = make("a.bin", "first");
    auto b = make("b.bin", "second");
    fs::NewFile* const both[] = {&a, &b};
    // Starts at a number neither commit can give, so the value checked afterwards must have been
    // set by commit_all.
    std::size_t renamed = 9;
    ASSERT_TRUE(fs::NewFile::commit_all(both, &renamed));
    EXPECT_EQ(renamed, 2u);
  }
  EXPECT_EQ(TempDir::read(dir.path() / "a.bin"), "first");
  EXPECT_EQ(TempDir::read(dir.path() / "b.bin"), "second");
  // A file cannot be renamed onto a folder, so the commit of "taken" below is sure to fail, even
  // for root.
  stdfs::create_directory(dir.path() / "taken");
  write_file(dir.path() / "taken" / "inside", "x");
  {
    auto c = make("c.bin", "third");
    auto d = make("taken", "fourth");
    auto e = make("e.bin", "fifth");
    fs::NewFile* const three[] = {&c, &d, &e};
    std::size_t renamed = 9;
    EXPECT_FALSE(fs::NewFile::commit_all(three, &renamed));
    // "c.bin" got its name, "taken" failed and "e.bin" was not tried, so the count is 1. It is
    // also the index of the file that failed.
    EXPECT_EQ(renamed, 1u);
  }
  EXPECT_EQ(TempDir::read(dir.path() / "c.bin"), "third");
  EXPECT_TRUE(stdfs::is_directory(dir.path() / "taken"));
  EXPECT_FALSE(stdfs::exists(dir.path() / "e.bin"));
  EXPECT_EQ(entries_in(dir.path()), 4u);  // a, b, c and the folder
}

// Room set aside for a file never shows in it: committed alone or with
// others, it holds exactly the bytes written, whether fewer, as many or more
// than were set aside; one never committed leaves nothing.
TEST(NewFileReserve, ACommittedFileHoldsExactlyWhatWasWritten) {
  TempDir dir;
  struct Case {
    std::uint64_t reserved;
    std::size_t written;
  };
  // In order: nothing set aside, room but no bytes, far more room than bytes, an exact fit, and
  // 300 bytes written where only 100 were set aside. The second must end as an empty file and not
  // as one of 1 MiB.
  const Case cases[] = {{0, 5}, {1u << 20, 0}, {1u << 20, 5}, {4096, 4096}, {100, 300}};
  for (const bool together : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.reserved << " set aside, " << c.written << " written");
      const auto path = dir.path() / "reserved.bin";
      const std::string bytes(c.written, 'r');
      auto file = fs::NewFile::create(path, 0600, fs::NewFile::Temp::Unique);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->reserve(c.reserved));
      ASSERT_TRUE(file->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
      fs::NewFile* const one[] = {&*file};
      // Both ways of committing have to cut off the unused room, so each case runs through
      // commit_all with a single file and through commit.
      ASSERT_TRUE(together ? fs::NewFile::commit_all(one) : file->commit());
      EXPECT_EQ(TempDir::read(path), bytes);
      // Removed so that the next case starts without the file and the count at the end can be 0.
      stdfs::remove(path);
    }
  }
  {
    // Goes out of scope without a commit, which has to remove the temporary file along with the
    // room set aside for it.
    auto file = fs::NewFile::create(dir.path() / "dropped.bin", 0600, fs::NewFile::Temp::Unique);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->reserve(1u << 20));
  }
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

}  // namespace
