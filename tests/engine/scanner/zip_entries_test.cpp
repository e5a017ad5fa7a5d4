// The walk over a zip archive on disk: its limits of entries, member size and
// encrypted members, archives that are none, nesting shared with the byte
// scan, and member names that stay names.
#include <zip.h>

#include <gtest/gtest.h>

#include <list>
#include <string>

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
  explicit ZipWriter(const std::filesystem::path& path) {
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive_, nullptr) << "libzip error " << error;
  }
  ~ZipWriter() {
    if (archive_) zip_discard(archive_);
  }

  ZipWriter& add(const std::string& name, std::string data, bool encrypted = false) {
    const std::string& kept = data_.emplace_back(std::move(data));
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << name;
    if (encrypted) {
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
  std::string bytes = TempFolder::read(path);
  std::filesystem::remove(path);
  return bytes;
}

class ZipEntries : public ::testing::Test {
 protected:
  ZipEntries() {
    temp_.write(
        "rules/marker.json",
        R"([{"name":"Marker","description":"d","severity":"high","threat_type":"Dropper","strings":[{"id":"m","value":"malicious-marker"}]}])");
    engine_ = yara::YaraEngine::create(temp_ / "rules");
    context_.known_hashes = {std::string(kTestFileSha256)};
    context_.engine = engine_.get();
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
  const auto record = scan_zip_entries(path, context_);
  EXPECT_TRUE(record.complete);
  EXPECT_FALSE(record.detection.has_value());
  EXPECT_EQ(record.entries_seen, 4u);
  EXPECT_EQ(record.bytes_read, 5u + 12u);
  ASSERT_EQ(record.members_to_ask.size(), 1u);
  EXPECT_EQ(record.members_to_ask[0], hasher::sha256_md5_of_bytes(std::string_view("a clean tool")));
}

TEST_F(ZipEntries, SixThousandEntriesStopAtFiveThousand) {
  const auto path = temp_ / "many.zip";
  ZipWriter writer(path);
  for (int i = 0; i < 6000; ++i) writer.add("f" + std::to_string(i) + ".txt", "x");
  writer.close();
  const auto record = scan_zip_entries(path, context_);
  EXPECT_FALSE(record.complete);
  EXPECT_EQ(record.entries_seen, yara::kMaxEntries + 1);
  EXPECT_EQ(record.bytes_read, yara::kMaxEntries);
}

TEST_F(ZipEntries, AMemberOver32MiBIsSkippedAndTheNextStillJudged) {
  const auto path = temp_ / "large.zip";
  ZipWriter writer(path);
  writer.add("big.bin", std::string(40u << 20, 'z')).add("next.exe", "small");
  writer.close();
  const auto record = scan_zip_entries(path, context_);
  EXPECT_FALSE(record.complete);
  EXPECT_EQ(record.bytes_read, yara::kMaxMemberBytes + 1 + 5) << "read up to the cap and one byte more";
  ASSERT_EQ(record.members_to_ask.size(), 1u);
  EXPECT_EQ(record.members_to_ask[0], hasher::sha256_md5_of_bytes(std::string_view("small")));
}

TEST_F(ZipEntries, AnEncryptedMemberIsSkippedAndTheOthersJudged) {
  const auto path = temp_ / "locked.zip";
  ZipWriter writer(path);
  writer.add("secret.exe", "hidden bytes", true)
      .add("open.exe", "open bytes")
      .add("x.txt", "malicious-marker");
  writer.close();
  const auto record = scan_zip_entries(path, context_);
  EXPECT_FALSE(record.complete);
  EXPECT_EQ(record.members_to_ask.size(), 1u);
  ASSERT_TRUE(record.detection.has_value()) << "a member after the encrypted one is still matched";
  EXPECT_EQ(record.detection->threat_name, "YARA.Marker");
}

TEST_F(ZipEntries, FilesThatAreNoArchivesAreIncomplete) {
  for (const char* name : {"x.ZIP", "empty.zip"}) {
    const auto path = temp_.write(name, std::string_view(name) == "x.ZIP" ? "plain text, no archive" : "");
    const auto record = scan_zip_entries(path, context_);
    EXPECT_FALSE(record.complete) << name;
    EXPECT_FALSE(record.detection.has_value()) << name;
    EXPECT_TRUE(record.members_to_ask.empty()) << name;
  }
  EXPECT_FALSE(scan_zip_entries(temp_ / "missing.zip", context_).complete);
  // A folder named like an archive is not opened either.
  std::filesystem::create_directories(temp_ / "folder.zip");
  EXPECT_FALSE(scan_zip_entries(temp_ / "folder.zip", context_).complete);
}

TEST_F(ZipEntries, NestedArchivesShareTheWalk) {
  // The marker is deflated inside the inner archive, so only its member shows it.
  std::string script = "echo malicious-marker\r\n";
  for (int i = 0; i < 400; ++i) script += "rem padding line\r\n";
  const auto path = temp_ / "outer.zip";
  ZipWriter writer(path);
  writer.add("readme.txt", "hello")
      .add("inner.zip", zip_bytes(temp_, "deep/x.bat", script))
      .add("after.exe", "never reached");
  writer.close();
  const auto record = scan_zip_entries(path, context_);
  ASSERT_TRUE(record.detection.has_value());
  EXPECT_EQ(record.detection->name, "deep/x.bat") << "named inside its own archive";
  EXPECT_EQ(record.detection->threat_name, "YARA.Marker");
  EXPECT_EQ(record.detection->verdict, yara::HitVerdict::suspicious);
  EXPECT_EQ(record.entries_seen, 3u) << "entries at both depths count; the walk stops at the finding";

  // Three levels: the archive inside the inner one is not opened.
  const auto deepest = zip_bytes(temp_, "x.txt", "plain");
  const auto middle = zip_bytes(temp_, "third.zip", deepest);
  const auto deep_path = temp_ / "deep.zip";
  ZipWriter deep(deep_path);
  deep.add("second.zip", middle);
  deep.close();
  const auto bounded = scan_zip_entries(deep_path, context_);
  EXPECT_FALSE(bounded.complete);
  EXPECT_FALSE(bounded.detection.has_value());
  EXPECT_EQ(bounded.entries_seen, 2u);
}

TEST_F(ZipEntries, MemberNamesStayNames) {
  const auto path = temp_ / "names.zip";
  ZipWriter writer(path);
  writer.add("../../escape.bat", "echo malicious-marker");
  writer.close();
  const auto record = scan_zip_entries(path, context_);
  ASSERT_TRUE(record.detection.has_value());
  EXPECT_EQ(record.detection->name, "../../escape.bat");
  EXPECT_FALSE(std::filesystem::exists(temp_.path().parent_path().parent_path() / "escape.bat"));
  EXPECT_FALSE(std::filesystem::exists(temp_ / "escape.bat"));
}

}  // namespace
}  // namespace app_lib::engine::scanner
