// The walk over a zip archive on disk: its limits of entries, member size and
// encrypted members, archives that are none, nesting shared with the byte
// scan, and member names that stay names.
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "base/bytes.h"
#include "engine/bytescan/zip.h"
#include "engine/bytescan/zip_maker.h"
#include "engine/hasher.h"
#include "engine/rules/builtin.h"
#include "engine/rules/engine.h"
#include "engine/scanner/file_check.h"
#include "support/temp_folder.h"

namespace app_lib::engine::scanner {
namespace {

using test_support::TempFolder;

// Writes a zip archive to disk with libzip: deflated members, folders and
// members encrypted with a password.
class ZipWriter {
 public:
  // ZIP_TRUNCATE makes an existing file at `path` count as empty. A failed open is reported as a
  // test failure but leaves archive_ null, which is why the destructor checks it.
  explicit ZipWriter(const std::filesystem::path& path) {
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive_, nullptr) << "libzip error " << error;
  }
  // Drops an archive that was never closed, without writing it. After close() archive_ is null, so
  // the handle is not released twice.
  ~ZipWriter() {
    if (archive_) zip_discard(archive_);
  }

  ZipWriter& add(const std::string& name, std::string data, bool encrypted = false) {
    // libzip keeps a pointer into this string, so its address must hold until close(). List nodes
    // never move when more are added; a vector would move its strings as it grows, and short ones
    // keep their bytes inside the string object itself.
    const std::string& kept = data_.emplace_back(std::move(data));
    // The last argument, 0, tells libzip not to free the buffer: data_ owns it.
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << name;
    if (encrypted) {
      // AES-256 depends on how libzip was built, so the older PKWARE cipher stands in where it is
      // missing. The tests need a member that is encrypted, not a particular cipher.
      const zip_uint16_t method =
          zip_encryption_method_supported(ZIP_EM_AES_256, 1) ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
      EXPECT_EQ(zip_file_set_encryption(archive_, static_cast<zip_uint64_t>(index), method, "pass"), 0);
    }
    return *this;
  }
  ZipWriter& folder(const std::string& name) {
    EXPECT_GE(zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
    return *this;
  }
  // Members are compressed, encrypted and written here, not in add(), so the file can be read only
  // afterwards. Success frees the handle; the error text is fetched only on failure, when the
  // handle still exists.
  void close() {
    EXPECT_EQ(zip_close(archive_), 0) << zip_strerror(archive_);
    archive_ = nullptr;
  }

 private:
  zip_t* archive_ = nullptr;
  std::list<std::string> data_;  // libzip reads the members' bytes when it closes
};

// The bytes of a zip archive made with libzip.
std::string zip_bytes(const TempFolder& temp, const std::string& member, std::string data) {
  const auto path = temp / "inner-build.zip";
  ZipWriter writer(path);
  writer.add(member, std::move(data));
  writer.close();
  // Reading has to follow close(), since nothing is on disk before it. The file then goes away:
  // callers want the bytes, to nest them as a member of another archive.
  std::string bytes = TempFolder::read(path);
  std::filesystem::remove(path);
  return bytes;
}

class ZipEntries : public ::testing::Test {
 protected:
  ZipEntries() {
    // The rule must be on disk before the engine is created from the folder. Its name, Marker,
    // comes back in the findings as "YARA.Marker".
    temp_.write(
        "rules/marker.json",
        R"([{"name":"Marker","description":"d","severity":"high","threat_type":"Dropper","strings":[{"id":"m","value":"malicious-marker"}]}])");
    engine_ = yara::YaraEngine::create(temp_ / "rules");
    context_.known_hashes = {std::string(kTestFileSha256)};
    // A plain pointer: engine_ owns the engine and is declared before context_, so it is destroyed
    // after it.
    context_.engine = engine_.get();
  }

  // The walk of the archive at `path`, opened as a scan opens a file.
  yara::ArchiveScan walk(const std::filesystem::path& path) {
    // The handle stays open in this function for the whole walk. If opening fails, the test is
    // marked as failed and gets an empty record instead of using a missing file.
    auto file = FileRef::by_path(path).open();
    EXPECT_TRUE(file) << path;
    if (!file) return {};
    return scan_zip_entries(*file, context_);
  }

  TempFolder temp_;
  std::shared_ptr<yara::YaraEngine> engine_;
  yara::ByteScanContext context_;
};

TEST_F(ZipEntries, FoldersAndCleanFilesLeaveTheWalkComplete) {
  const auto path = temp_ / "plain.zip";
  ZipWriter writer(path);
  writer.folder("docs").add("docs/a.txt", "alpha").add("tool.exe", "a clean tool").folder("empty");
  writer.close();
  const auto record = walk(path);
  EXPECT_TRUE(record.complete);
  EXPECT_FALSE(record.detection.has_value());
  // Folders count as entries too: docs, docs/a.txt, tool.exe and empty make four.
  EXPECT_EQ(record.entries_seen, 4u);
  EXPECT_EQ(record.bytes_read, 5u + 12u);
  // Both files are read, "alpha" with 5 bytes and "a clean tool" with 12, but only tool.exe ends
  // up among the members to ask about.
  ASSERT_EQ(record.members_to_ask.size(), 1u);
  EXPECT_EQ(record.members_to_ask[0], hasher::sha256_md5_of_bytes(app_lib::bytes_of("a clean tool")));
}

TEST_F(ZipEntries, SixThousandEntriesStopAtFiveThousand) {
  const auto path = temp_ / "many.zip";
  ZipWriter writer(path);
  for (int i = 0; i < 6000; ++i) writer.add("f" + std::to_string(i) + ".txt", "x");
  writer.close();
  const auto record = walk(path);
  EXPECT_FALSE(record.complete);
  // The entry that crosses the limit is counted but not read. With a limit of 5000, 5001 entries
  // are seen, and the one-byte members give 5000 bytes.
  EXPECT_EQ(record.entries_seen, yara::kMaxEntries + 1);
  EXPECT_EQ(record.bytes_read, yara::kMaxEntries);
}

TEST_F(ZipEntries, AnArchiveListingFarMoreEntriesThanAreTakenUpIsNeverOpened) {
  // A real archive of empty members, a few over what the zip reader may list.
  engine::testing::ZipMaker many;
  // The EICAR member comes first, so a walk that opened the archive would meet it at once.
  // Together with the empty members the total is one over the limit.
  many.add("inside/eicar.com", yara::kEicarText);
  for (std::uint64_t i = 0; i < yara::kMaxListedEntries; ++i) many.add("e" + std::to_string(i), "");
  const auto path = temp_.write("many.zip", many.bytes());
  const auto record = walk(path);
  EXPECT_FALSE(record.complete);
  EXPECT_FALSE(record.detection.has_value());
  EXPECT_EQ(record.entries_seen, 0u) << "refused from its end record, before any entry is listed";
}

TEST(ZipEndRecords, WhatTheEndRecordsClaimIsCheckedBeforeTheArchiveIsOpened) {
  using engine::testing::ZipMaker;
  const std::string two = ZipMaker().add("a.txt", "a").add("b.txt", "b").bytes();
  // Zip fields are little-endian: 30000 is 0x7530 and is written as 0x30, 0x75. The wider writers
  // below build on this one, low half first.
  auto put16 = [](std::string& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::string& bytes, std::size_t at, std::uint32_t v) {
    put16(bytes, at, static_cast<std::uint16_t>(v & 0xffff));
    put16(bytes, at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  auto put64 = [&](std::string& bytes, std::size_t at, std::uint64_t v) {
    put32(bytes, at, static_cast<std::uint32_t>(v));
    put32(bytes, at + 4, static_cast<std::uint32_t>(v >> 32));
  };
  // An end record without a comment is 22 bytes long. Counted from its start, the entry counts lie
  // at 8 and 10, the directory size at 12 and the comment length at 20.
  const std::size_t end = two.size() - 22;  // the end record, no comment
  // A zip64 end record and its locator before the classic record, which then
  // says "see zip64" (all ones).
  auto zip64 = [&](std::uint64_t entries, std::uint64_t directory) {
    std::string bytes = two.substr(0, end);
    const std::size_t record_at = bytes.size();
    std::string record(56, '\0');
    put32(record, 0, 0x06064b50);
    // The size field leaves out the signature and itself, 4 + 8 bytes, so a record of 56 bytes
    // says 44.
    put64(record, 8, 44);
    // The format holds the count twice, for this disk and for the whole archive, and both are set
    // alike. The directory size follows at 40.
    put64(record, 24, entries);
    put64(record, 32, entries);
    put64(record, 40, directory);
    std::string locator(20, '\0');
    put32(locator, 0, 0x07064b50);
    // The locator points to the zip64 record by its offset from the start of the archive; the 1
    // after it is the number of disks.
    put64(locator, 8, record_at);
    put32(locator, 16, 1);
    std::string classic = two.substr(end);
    put16(classic, 8, 0xffff);
    put16(classic, 10, 0xffff);
    return bytes + record + locator + classic;
  };
  std::string classic_over = two;
  put16(classic_over, end + 8, 30000);
  put16(classic_over, end + 10, 30000);
  std::string directory_over = two;
  // 64 MiB claimed for the directory, while the counts still say two, so only the size can be the
  // reason to refuse.
  put32(directory_over, end + 12, 64u << 20);
  // A second end record inside the archive's comment claims little; the one
  // before it claims a million entries.
  std::string decoy = two;
  // The first record now claims 65535 entries, and its comment length of 22 covers exactly the
  // copy appended below. A search from the end that settled for the first record it met would find
  // the copy, see two entries and let the archive pass.
  put16(decoy, end + 8, 0xffff);
  put16(decoy, end + 10, 0xffff);
  put16(decoy, end + 20, 22);
  decoy += two.substr(end);

  struct Case {
    const char* what;
    std::string bytes;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"an ordinary archive", two, false},
      {"no archive at all", "just text", false},
      {"the classic record claims too many", classic_over, true},
      {"the classic record claims too large a directory", directory_over, true},
      {"the zip64 record claims a million", zip64(1000000, 60000000), true},
      {"the zip64 record claims the two there are", zip64(2, end - 0), false},
      {"an earlier record claims too many", decoy, true},
  };
  for (const Case& c : cases) {
    auto read_at = [&](std::uint64_t at, std::span<std::uint8_t> out) {
      // Near the end of the bytes fewer are copied than asked for, and the count returned says how
      // many, as with a read from a file.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), c.bytes.size() - at));
      std::copy_n(c.bytes.data() + at, n, reinterpret_cast<char*>(out.data()));
      return n;
    };
    // No value means refused. Plain text passes, because this check turns away excessive claims
    // and does not decide whether the bytes are an archive.
    const auto checked = bytescan::check_end_records(c.bytes.size(), read_at, yara::kMaxListedEntries);
    EXPECT_EQ(!checked.has_value(), c.refused) << c.what;
  }
}

TEST_F(ZipEntries, TheArchiveIsReadFromTheHandleThatWasChecked) {
  const auto path = temp_ / "swapped.zip";
  // The temporary writer lives until the end of the whole statement, so the member's bytes are
  // still there when close() reads them.
  ZipWriter(path).add("inside/eicar.com", std::string(yara::kEicarText)).close();
  auto file = FileRef::by_path(path).open();
  ASSERT_TRUE(file.has_value());
  // The name now leads to another, clean archive; the check goes on with the
  // file it opened.
  const auto other = temp_ / "other.zip";
  ZipWriter(other).add("clean.txt", "clean").close();
  // Renaming replaces what the name leads to, while the open handle keeps the first file. Finding
  // the EICAR member therefore proves that the path was not opened again.
  std::filesystem::rename(other, path);
  auto record = scan_zip_entries(*file, context_);
  ASSERT_TRUE(record.detection.has_value());
  EXPECT_EQ(record.detection->name, "inside/eicar.com");

  // A link or a fifo named as an archive is never opened.
  std::filesystem::create_symlink(path, temp_ / "link.zip");
  // Nothing writes to this fifo, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((temp_ / "fifo.zip").c_str(), 0644), 0);
  for (const char* name : {"link.zip", "fifo.zip"})
    EXPECT_FALSE(FileRef::by_path(temp_ / name).open()) << name;
}

TEST_F(ZipEntries, AMemberOver32MiBIsSkippedAndTheNextStillJudged) {
  const auto path = temp_ / "large.zip";
  ZipWriter writer(path);
  // 40 MiB of one repeated byte deflates to very little, so the file on disk stays small and the
  // limit has to act on the unpacked size.
  writer.add("big.bin", std::string(40u << 20, 'z')).add("next.exe", "small");
  writer.close();
  const auto record = walk(path);
  EXPECT_FALSE(record.complete);
  // The extra byte tells a member over the cap from one that just fits. With a cap of 32 MiB the
  // sum is 33554432 + 1 + 5, the 5 being "small".
  EXPECT_EQ(record.bytes_read, yara::kMaxMemberBytes + 1 + 5) << "read up to the cap and one byte more";
  ASSERT_EQ(record.members_to_ask.size(), 1u);
  EXPECT_EQ(record.members_to_ask[0], hasher::sha256_md5_of_bytes(app_lib::bytes_of("small")));
}

TEST_F(ZipEntries, AnEncryptedMemberIsSkippedAndTheOthersJudged) {
  const auto path = temp_ / "locked.zip";
  ZipWriter writer(path);
  writer.add("secret.exe", "hidden bytes", true)
      .add("open.exe", "open bytes")
      .add("x.txt", "malicious-marker");
  writer.close();
  const auto record = walk(path);
  EXPECT_FALSE(record.complete);
  // This is open.exe; secret.exe could not be read, so there is no hash to ask about.
  EXPECT_EQ(record.members_to_ask.size(), 1u);
  ASSERT_TRUE(record.detection.has_value()) << "a member after the encrypted one is still matched";
  EXPECT_EQ(record.detection->threat_name, "YARA.Marker");
}

TEST_F(ZipEntries, FilesThatAreNoArchivesAreIncomplete) {
  for (const char* name : {"x.ZIP", "empty.zip"}) {
    // x.ZIP holds text and empty.zip has no bytes at all. Both open as files, so it is the walk
    // that has to report them as incomplete.
    const auto path = temp_.write(name, std::string_view(name) == "x.ZIP" ? "plain text, no archive" : "");
    const auto record = walk(path);
    EXPECT_FALSE(record.complete) << name;
    EXPECT_FALSE(record.detection.has_value()) << name;
    EXPECT_TRUE(record.members_to_ask.empty()) << name;
  }
  // Opened directly, because walk() would count a failed open as a test failure.
  EXPECT_FALSE(FileRef::by_path(temp_ / "missing.zip").open());
  // A folder named like an archive is not opened either.
  std::filesystem::create_directories(temp_ / "folder.zip");
  EXPECT_FALSE(FileRef::by_path(temp_ / "folder.zip").open());
}

TEST_F(ZipEntries, NestedArchivesShareTheWalk) {
  // The marker is deflated inside the inner archive, so only its member shows it.
  std::string script = "echo malicious-marker\r\n";
  // The repeated lines compress well, so the marker sits in a deflate stream and not as plain text
  // in the bytes of inner.zip.
  for (int i = 0; i < 400; ++i) script += "rem padding line\r\n";
  const auto path = temp_ / "outer.zip";
  ZipWriter writer(path);
  writer.add("readme.txt", "hello")
      .add("inner.zip", zip_bytes(temp_, "deep/x.bat", script))
      .add("after.exe", "never reached");
  writer.close();
  const auto record = walk(path);
  ASSERT_TRUE(record.detection.has_value());
  EXPECT_EQ(record.detection->name, "deep/x.bat") << "named inside its own archive";
  EXPECT_EQ(record.detection->threat_name, "YARA.Marker");
  EXPECT_EQ(record.detection->verdict, yara::HitVerdict::suspicious);
  // The three are readme.txt, inner.zip and deep/x.bat; after.exe is never counted.
  EXPECT_EQ(record.entries_seen, 3u) << "entries at both depths count; the walk stops at the finding";

  // Three levels: the archive inside the inner one is not opened.
  const auto deepest = zip_bytes(temp_, "x.txt", "plain");
  const auto middle = zip_bytes(temp_, "third.zip", deepest);
  const auto deep_path = temp_ / "deep.zip";
  ZipWriter deep(deep_path);
  deep.add("second.zip", middle);
  deep.close();
  const auto bounded = walk(deep_path);
  // Nothing was found, yet the walk may not call itself complete, since third.zip was left
  // unopened. The two entries seen are second.zip and third.zip; x.txt inside is not reached.
  EXPECT_FALSE(bounded.complete);
  EXPECT_FALSE(bounded.detection.has_value());
  EXPECT_EQ(bounded.entries_seen, 2u);
}

TEST_F(ZipEntries, MemberNamesStayNames) {
  const auto path = temp_ / "names.zip";
  ZipWriter writer(path);
  writer.add("../../escape.bat", "echo malicious-marker");
  writer.close();
  const auto record = walk(path);
  ASSERT_TRUE(record.detection.has_value());
  EXPECT_EQ(record.detection->name, "../../escape.bat");
  // This is where the name would lead if it were joined to the temp folder and unpacked. The next
  // check covers a file written under its last part alone.
  EXPECT_FALSE(std::filesystem::exists(temp_.path().parent_path().parent_path() / "escape.bat"));
  EXPECT_FALSE(std::filesystem::exists(temp_ / "escape.bat"));
}

}  // namespace
}  // namespace app_lib::engine::scanner
