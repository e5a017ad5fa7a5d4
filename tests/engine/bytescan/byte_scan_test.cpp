// The byte scan of zip members: the order of the tests, nesting, and every
// limit of a walk (entries, bytes, member size, time).
#include "engine/bytescan/byte_scan.h"

#include <gtest/gtest.h>

#include "engine/bytescan/zip.h"
#include "engine/bytescan/zip_maker.h"
#include "engine/rules/builtin.h"
#include "engine/rules/engine.h"
#include "engine/temp_folder.h"
#include "platform/fs/path_compare.h"

namespace app_lib::engine::yara {
namespace {

using testing::TempFolder;
using testing::ZipMaker;

// The span does not own its bytes, so the string behind it must outlive the call that uses it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A zip whose one member holds the marker compressed, so the archive's own
// bytes do not show it.
std::string zip_hiding_marker(std::string name) {
  std::string text = "echo malicious-marker\r\n";
  for (int i = 0; i < 400; ++i) text += "rem padding line\r\n";
  return ZipMaker().add(std::move(name), text, ZipMaker::Method::deflated).bytes();
}

// The matcher's build cannot know this local type by name and relies on its fields, so renaming
// one can break the call.
struct ExclusionRow {
  std::string kind, path;
  std::optional<std::string> sha256;
};

class ByteScan : public ::testing::Test {
 protected:
  ByteScan() {
    // The rule file has to be in the folder before the engine is created from it.
    folder_.write(
        "marker.json",
        R"([{"name":"Marker","description":"d","severity":"high","threat_type":"Dropper","strings":[{"id":"m","value":"malicious-marker"}]}])");
    engine_ = YaraEngine::create(folder_.path());
    context_.known_hashes = {hasher::sha256_hex(kEicarText)};
    context_.exclusions = &exclusions_;
    context_.engine = engine_.get();
  }

  void exclude(std::string_view bytes) {
    // The path "x" is not the name of a member in these tests, so a match comes from the hash.
    // Each call builds a new matcher and replaces the earlier exclusions.
    std::vector<ExclusionRow> rows = {{"file", "x", hasher::sha256_hex(bytes)}};
    auto guard = exclusions_.write();
    **guard = ExclusionMatcher::build(rows, platform::fs::place_of);
  }

  ArchiveScan walk(const std::string& archive) {
    // The budgets already spent are kept in the record, so a new record starts every walk afresh.
    ArchiveScan record;
    scan_zip_members(record, bytes_of(archive), context_, 1);
    return record;
  }

  TempFolder folder_;
  std::shared_ptr<YaraEngine> engine_;
  RwGuarded<ExclusionMatcher> exclusions_;
  // Points into the members above, so it is declared last and destroyed first.
  ByteScanContext context_;
};

TEST_F(ByteScan, TheKnownHashComesBeforeTheExclusions) {
  // The same bytes are both excluded and known, so the order of the two tests alone decides the
  // result.
  exclude(kEicarText);
  const auto record = walk(ZipMaker().add("eicar.com", kEicarText).bytes());
  ASSERT_TRUE(record.detection);
  EXPECT_EQ(*record.detection, (ArchiveHit{"eicar.com", "Malware.Known.Signature", "critical", "Malware",
                                           HitVerdict::malicious}));
}

TEST_F(ByteScan, AnExcludedMemberIsNeitherJudgedNorNoted) {
  // Without the exclusion this text would match the rule. Skipping it still leaves the walk
  // complete.
  const std::string member = "malicious-marker";
  exclude(member);
  const auto record = walk(ZipMaker().add("tool.exe", member).bytes());
  EXPECT_FALSE(record.detection);
  EXPECT_TRUE(record.members_to_ask.empty());
  EXPECT_TRUE(record.complete);
}

TEST_F(ByteScan, ARuleMatchStopsTheWalk) {
  const auto record = walk(
      ZipMaker().add("a.txt", "fine").add("b.js", "var malicious-marker;").add("c.exe", "later").bytes());
  ASSERT_TRUE(record.detection);
  EXPECT_EQ(*record.detection,
            (ArchiveHit{"b.js", "YARA.Marker", "high", "Dropper", HitVerdict::suspicious}));
  // The walk ended at the second member, so c.exe was neither counted nor noted.
  EXPECT_EQ(record.entries_seen, 2u);
  EXPECT_TRUE(record.members_to_ask.empty());
}

TEST_F(ByteScan, RiskyMembersThatNothingJudgedAreNoted) {
  const auto record = walk(ZipMaker().add("setup.EXE", "program").add("readme.txt", "text").bytes());
  EXPECT_FALSE(record.detection);
  ASSERT_EQ(record.members_to_ask.size(), 1u);
  // What is noted is the hashes of the content, not the name. The upper-case extension shows that
  // the risk test ignores case.
  EXPECT_EQ(record.members_to_ask[0], hasher::sha256_md5_of_bytes(bytes_of("program")));
  EXPECT_TRUE(record.complete);
}

TEST_F(ByteScan, OneLevelOfNestingIsOpened) {
  const std::string inner = zip_hiding_marker("deep/x.bat");
  auto record = walk(ZipMaker().add("inner.zip", inner).bytes());
  ASSERT_TRUE(record.detection);
  // The hit carries the path inside the inner zip, without "inner.zip" in front.
  EXPECT_EQ(record.detection->name, "deep/x.bat");
  EXPECT_TRUE(record.complete);

  // The marker now sits one zip deeper than the walk goes. It is not found, and the unopened
  // archive makes the walk incomplete.
  const std::string third = zip_hiding_marker("x.txt");
  const std::string second = ZipMaker().add("third.zip", third).bytes();
  record = walk(ZipMaker().add("second.ZIP", second).bytes());
  EXPECT_FALSE(record.detection);
  EXPECT_FALSE(record.complete);
  // The inner zip names are risky and unjudged: both are noted.
  EXPECT_EQ(record.members_to_ask.size(), 2u);
}

TEST_F(ByteScan, ArchivesAreOpenedByNameOnly) {
  const std::string inner = zip_hiding_marker("x.txt");
  auto record = walk(ZipMaker().add("data.bin", inner).bytes());
  EXPECT_FALSE(record.detection);
  EXPECT_TRUE(record.complete);
  // A real zip under another extension counts as one plain member, and its content is not reported
  // as missed.
  EXPECT_EQ(record.entries_seen, 1u);

  // A zip name promises an archive, so failing to open it counts as a gap.
  record = walk(ZipMaker().add("fake.zip", "not an archive").bytes());
  EXPECT_FALSE(record.complete);
}

TEST_F(ByteScan, MembersThatCannotBeReadMarkTheWalkIncomplete) {
  // 40 MiB of one letter makes a small archive whose member is still over the size limit once
  // unpacked.
  const std::string big(40u << 20, 'z');
  auto record =
      walk(ZipMaker().add("big.txt", big, ZipMaker::Method::deflated).add("next.exe", "small").bytes());
  EXPECT_FALSE(record.complete);
  // Reading goes one byte past the limit to learn that the member is too large; the other 5 bytes
  // are "small".
  EXPECT_EQ(record.bytes_read, kMaxMemberBytes + 1 + 5);
  ASSERT_EQ(record.members_to_ask.size(), 1u) << "the member after the large one is still judged";

  record =
      walk(ZipMaker().add("secret.exe", "x", ZipMaker::Method::stored, true).add("open.exe", "y").bytes());
  EXPECT_FALSE(record.complete);
  EXPECT_EQ(record.members_to_ask.size(), 1u);

  // A member whose stored checksum is wrong fails while it is read.
  std::string damaged = ZipMaker().add("a.exe", "abcdef").bytes();
  // A zip local header takes 30 bytes and the name "a.exe" 5 more, so index 35 is the first
  // content byte. The stored checksum still belongs to "abcdef".
  damaged[30 + 5] = 'X';
  record = walk(damaged);
  EXPECT_FALSE(record.complete);
  EXPECT_TRUE(record.members_to_ask.empty());
}

TEST_F(ByteScan, TheEntryBudgetCountsFolders) {
  ZipMaker many;
  for (int i = 0; i < 6000; ++i) many.add("f" + std::to_string(i) + ".txt", "");
  auto record = walk(many.bytes());
  EXPECT_FALSE(record.complete);
  // The entry that breaks the limit is counted before the walk stops, hence the extra one.
  EXPECT_EQ(record.entries_seen, kMaxEntries + 1);

  ZipMaker folders;
  for (int i = 0; i < 10; ++i) folders.folder("d" + std::to_string(i));
  record = walk(folders.bytes());
  EXPECT_TRUE(record.complete);
  EXPECT_EQ(record.entries_seen, 10u);
}

TEST_F(ByteScan, TheTimeAndByteBudgetsAreSharedByTheWalk) {
  const std::string archive = ZipMaker().add("a.exe", "x").bytes();
  ArchiveScan late;
  // Moving the start back 11 seconds uses up the time budget without any sleeping.
  late.started = std::chrono::steady_clock::now() - std::chrono::seconds(11);
  scan_zip_members(late, bytes_of(archive), context_, 1);
  EXPECT_FALSE(late.complete);
  EXPECT_TRUE(late.members_to_ask.empty());

  ArchiveScan spent;
  spent.bytes_read = kMaxBytesRead;
  scan_zip_members(spent, bytes_of(archive), context_, 1);
  EXPECT_FALSE(spent.complete);
  EXPECT_TRUE(spent.members_to_ask.empty());

  // Near the end of the byte budget a member's cap is what remains.
  ArchiveScan nearly;
  nearly.bytes_read = kMaxBytesRead - 3;
  scan_zip_members(nearly, bytes_of(ZipMaker().add("a.exe", "abcd").bytes()), context_, 1);
  EXPECT_FALSE(nearly.complete);
  // Three bytes remain and the member has four. Reading the remainder plus one gives 3 + 1 = 4
  // bytes, which ends one past the budget.
  EXPECT_EQ(nearly.bytes_read, kMaxBytesRead + 1);
}

TEST(ZipEntryName, Utf8OrCodePage437) {
  EXPECT_EQ(bytescan::zip_entry_name("dir/\xc3\xa9.txt"), "dir/\xc3\xa9.txt");
  // These bytes are not valid UTF-8, so each is read as code page 437: 0x80 is Ç, 0xe1 is ß and
  // 0xff is a no-break space.
  EXPECT_EQ(bytescan::zip_entry_name("\x80\xe1\xff.txt"), "\xc3\x87\xc3\x9f\xc2\xa0.txt");
}

}  // namespace
}  // namespace app_lib::engine::yara
