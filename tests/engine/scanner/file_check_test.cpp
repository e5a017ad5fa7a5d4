// The per-file check: the order of its steps (exclusions, size, hashes, known
// hash, Windows folder, zip members, rules), the file-hash cache, and the
// not-checked answers for unreadable and blocked files.
#include "engine/scanner/file_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "base/bytes.h"
#include "base/shared.h"
#include "engine/ai/classifier.h"
#include "engine/bytescan/zip_maker.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/hasher.h"
#include "engine/pe/pe_maker.h"
#include "engine/rules/builtin.h"
#include "engine/rules/engine.h"
#include "platform/fs/user_access.h"
#include "platform/security/codesign.h"
#include "platform/system/paths.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/threat_log.h"
#include "store/seal/seal.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"

namespace app_lib::engine::scanner {
namespace {

using engine::testing::ZipMaker;
using test_support::TempFolder;

// One rule with one literal string. A hit surfaces as the rule's name behind a "YARA." prefix,
// with this severity and threat type carried over unchanged. The string is 16 bytes long, and the
// tests that write it over existing text with replace() count on that length.
constexpr std::string_view kMarkerRule =
    R"([{"name":"Marker","description":"d","severity":"high","threat_type":"Dropper","strings":[{"id":"m","value":"malicious-marker"}]}])";

// Sets SystemRoot for one test and puts the old value back afterwards.
class ScopedSystemRoot {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the variable changes.
  explicit ScopedSystemRoot(const std::string& value) {
    if (const char* old = std::getenv("SystemRoot")) old_ = old;
    ::setenv("SystemRoot", value.c_str(), 1);
  }
  // A variable that was not set before is removed again rather than set to an empty text, since
  // the two are different states for code that reads it.
  ~ScopedSystemRoot() {
    if (old_) {
      ::setenv("SystemRoot", old_->c_str(), 1);
    } else {
      ::unsetenv("SystemRoot");
    }
  }

 private:
  // Empty when SystemRoot was not set at the start, which is the usual case outside Windows.
  std::optional<std::string> old_;
};

// Gives each test its own temporary folder with a database and a rule engine that knows the marker
// rule. The cache, the model and the extra detectors are left to the tests that need them, which
// call scan_file directly.
class FileCheck : public ::testing::Test {
 protected:
  // A constructor returns no value, so the fatal ASSERT macros cannot be used here and the check
  // is an EXPECT. The rule file is written before the engine is created from its folder.
  FileCheck() {
    auto opened = db::Database::open(temp_ / "data");
    EXPECT_TRUE(opened.has_value());
    database_ = *opened;
    temp_.write("rules/marker.json", kMarkerRule);
    rules_ = yara::YaraEngine::create(temp_ / "rules");
  }

  // Runs the check without cache, model or extra detectors. Rules are off by default, so a test
  // that expects a marker to be found must pass true for with_rules. The cache flag is reset first
  // so that a value from an earlier call cannot be mistaken for this one's.
  FileCheckResult check(const std::filesystem::path& path, bool with_db = true, bool with_rules = false) {
    from_cache_ = false;
    return scan_file(FileRef::by_path(path), nullptr, with_db ? database_.get() : nullptr,
                     with_rules ? rules_.get() : nullptr, nullptr, {}, from_cache_);
  }

  // Reads up to 100 rows of the threat log. If the query fails, the test is marked as failed and
  // an empty list comes back, so a caller that expects no rows still cannot pass by accident.
  std::vector<db::ThreatLogEntry> log_rows() {
    auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 100);
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<db::ThreatLogEntry>{});
  }

  // Declared first and so destroyed last: the fixture lets go of the database and the rule engine
  // before the folder that holds their files goes away.
  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<yara::YaraEngine> rules_;
  bool from_cache_ = false;
};

TEST_F(FileCheck, TheTestFileIsFoundWithoutRulesOrModel) {
  const auto file = temp_.write("files/eicar.com", yara::kEicarText);
  const auto result = check(file, false);
  ASSERT_TRUE(result.threat.has_value());
  EXPECT_EQ(result.threat->name, "Malware.Known.Signature");
  EXPECT_EQ(result.threat->severity, "critical");
  EXPECT_EQ(result.threat->threat_type, "Malware");
  EXPECT_EQ(result.threat->verdict, "malicious");
  EXPECT_EQ(result.threat->path, text::from_path(file));
  // The pattern is that of a random (version 4) UUID in lower case: the third group starts with 4
  // and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      result.threat->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(result.threat->detected_at.ends_with("+00:00")) << result.threat->detected_at;
  EXPECT_EQ(result.verdict, Verdict::Malicious);
  ASSERT_TRUE(result.hashes.has_value());
  EXPECT_EQ(result.hashes->sha256, kTestFileSha256);
  EXPECT_EQ(result.hashes->md5, hasher::sha256_md5_of_bytes(app_lib::bytes_of(yara::kEicarText)).md5);
  EXPECT_FALSE(result.not_checked);
  EXPECT_FALSE(from_cache_);
}

TEST_F(FileCheck, ExclusionsWinInTheirOrder) {
  const auto eicar = temp_.write("files/eicar.com", yara::kEicarText);
  // The path given here is not the file's, so only the hash can make this exclusion match.
  ASSERT_TRUE(db::exclusions::add_file(*database_, "elsewhere", std::string(kTestFileSha256)).has_value());
  auto result = check(eicar);
  EXPECT_FALSE(result.threat.has_value()) << "the hash exclusion comes before the known hash";
  EXPECT_FALSE(result.hashes.has_value()) << "an excluded file takes no part in the cloud batch";
  EXPECT_FALSE(result.not_checked);

  // A folder exclusion wins over everything, even the unreadable and the
  // oversized: such files are clean, not "not checked".
  const auto quiet = temp_ / "quiet";
  std::filesystem::create_directories(quiet);
  const auto marked = temp_.write("quiet/marker.txt", "malicious-marker");
  // A link to a missing target stands for a file that cannot be read. Outside an excluded folder
  // such a link gives not_checked, as UnreadableFilesAreNotChecked shows, so the exclusion has to
  // be looked at before the metadata.
  std::filesystem::create_symlink(quiet / "gone", quiet / "dangling.exe");
  std::ofstream(quiet / "huge.bin").close();
  // One byte over the limit, so without the exclusion this file would be refused for its size.
  std::filesystem::resize_file(quiet / "huge.bin", kMaxCheckedBytes + 1);
  ASSERT_TRUE(db::exclusions::add_folder(*database_, text::from_path(quiet)).has_value());
  // Rules are switched on here, otherwise the marker file would come out without a threat even if
  // the exclusion were ignored.
  for (const auto& file : {marked, quiet / "dangling.exe", quiet / "huge.bin"}) {
    result = check(file, true, true);
    EXPECT_FALSE(result.threat.has_value()) << file;
    EXPECT_FALSE(result.not_checked) << file;
    EXPECT_FALSE(result.hashes.has_value()) << file;
  }
  // Whole components: the folder's neighbour with a longer name is judged.
  const auto neighbour = temp_.write("quiet2/marker.txt", "malicious-marker");
  EXPECT_TRUE(check(neighbour, true, true).threat.has_value());
}

TEST_F(FileCheck, TheSizeLimitIsExactly100MiB) {
  const auto at_limit = temp_ / "at-limit.bin";
  const auto over = temp_ / "over.bin";
  std::ofstream(at_limit).close();
  std::ofstream(over).close();
  // resize_file grows the empty file with zero bytes, so no 100 MiB buffer has to be built and
  // written by the test.
  std::filesystem::resize_file(at_limit, kMaxCheckedBytes);
  std::filesystem::resize_file(over, kMaxCheckedBytes + 1);

  auto result = check(at_limit);
  EXPECT_FALSE(result.not_checked);
  ASSERT_TRUE(result.hashes.has_value());
  EXPECT_EQ(result.hashes->sha256.size(), 64u);

  // One byte more and the file is not hashed at all. The answer is not_checked, which keeps it
  // apart from a file that was looked at and found clean.
  result = check(over);
  EXPECT_TRUE(result.not_checked);
  EXPECT_FALSE(result.hashes.has_value());
  EXPECT_FALSE(result.threat.has_value());
}

TEST_F(FileCheck, AZipHoldingTheTestFileIsOneFindingForTheZip) {
  // The test file is the second member, so the walk through the archive has to go on past a
  // harmless first one to find it.
  const std::string archive =
      ZipMaker().add("docs/readme.txt", "hello").add("eicar.com", yara::kEicarText).bytes();
  const auto zip = temp_.write("files/bundle.zip", archive);
  const auto result = check(zip, true, true);
  ASSERT_TRUE(result.threat.has_value());
  EXPECT_EQ(result.threat->name, "Malware.Known.Signature");
  EXPECT_EQ(result.threat->path, text::from_path(zip)) << "the member's name is not kept";
  EXPECT_EQ(result.threat->verdict, "malicious");
  EXPECT_EQ(result.verdict, Verdict::Malicious);
  ASSERT_TRUE(result.hashes.has_value());
  EXPECT_EQ(result.hashes->sha256, hasher::sha256_hex(archive)) << "the hashes are the archive's";
  // Once a member has given the finding there is nothing left to ask about, and the archive does
  // not count as completely looked through.
  EXPECT_TRUE(result.members_to_ask.empty());
  EXPECT_FALSE(result.archive_complete);
}

TEST_F(FileCheck, AZipOfACleanSetupIsCleanAndAsksAboutTheMember) {
  const std::string setup = "a setup program that nothing flags";
  const auto zip = temp_.write("files/setup.zip", ZipMaker()
                                                      .folder("bin")
                                                      .add("bin/setup.exe", setup, ZipMaker::Method::deflated)
                                                      .add("notes.txt", "plain notes")
                                                      .bytes());
  const auto result = check(zip, true, true);
  EXPECT_FALSE(result.threat.has_value());
  EXPECT_EQ(result.verdict, Verdict::Clean);
  EXPECT_TRUE(result.archive_complete);
  ASSERT_EQ(result.members_to_ask.size(), 1u) << "only the member with a risky extension";
  // The digests are those of the unpacked program. The member is stored deflated, so hashing the
  // bytes as they lie in the archive would give another result.
  EXPECT_EQ(result.members_to_ask[0], hasher::sha256_md5_of_bytes(app_lib::bytes_of(setup)));
  EXPECT_TRUE(result.hashes.has_value());

  // The same bytes under another name than .zip are not opened.
  const auto renamed = temp_.write("files/setup.bin", TempFolder::read(zip));
  const auto plain = check(renamed, true, true);
  EXPECT_TRUE(plain.members_to_ask.empty());
  EXPECT_FALSE(plain.archive_complete);
}

// Content that cannot be read as an archive is neither a threat nor a reason for not_checked. The
// file is hashed like any other, and archive_complete staying false is what tells a caller that
// its members were not all seen.
TEST_F(FileCheck, ANonZipNamedZipIsCleanAndIncomplete) {
  const auto fake = temp_.write("files/x.ZIP", "this is not an archive at all");
  const auto result = check(fake, true, true);
  EXPECT_FALSE(result.threat.has_value());
  EXPECT_FALSE(result.not_checked);
  EXPECT_FALSE(result.archive_complete);
  EXPECT_TRUE(result.hashes.has_value());
}

TEST_F(FileCheck, RulesSeeOnlyTheFirstFiveMiB) {
  const auto hit = temp_.write("files/dropper.txt", "header\nmalicious-marker\n");
  auto result = check(hit, true, true);
  ASSERT_TRUE(result.threat.has_value());
  EXPECT_EQ(result.threat->name, "YARA.Marker");
  EXPECT_EQ(result.threat->severity, "high");
  EXPECT_EQ(result.threat->threat_type, "Dropper");
  // A rule hit is only "suspicious", whatever the rule's severity, whereas the known hash gives
  // "malicious".
  EXPECT_EQ(result.threat->verdict, "suspicious");
  EXPECT_EQ(result.verdict, Verdict::Suspicious);
  EXPECT_TRUE(result.hashes.has_value());
  EXPECT_TRUE(result.members_to_ask.empty());

  EXPECT_FALSE(check(hit, true, false).threat.has_value()) << "no rule engine, no rule step";

  // The marker ending right at 5 MiB is seen; one starting after it is not.
  const std::string marker = "malicious-marker";
  // With 5 MiB = 5242880 bytes the marker starts at 5242864 and its last byte is the last one the
  // rules get. The 1000 bytes added behind it make the file longer than the limit, so the cut
  // really takes place.
  std::string inside(kRuleBytes - marker.size(), 'a');
  inside += marker;
  inside += std::string(1000, 'b');
  EXPECT_TRUE(check(temp_.write("files/inside.txt", inside), true, true).threat.has_value());
  // Here the marker starts at offset 5242880, the first byte the rules no longer get.
  std::string beyond(kRuleBytes, 'a');
  beyond += marker;
  const auto late = check(temp_.write("files/beyond.txt", beyond), true, true);
  EXPECT_FALSE(late.threat.has_value());
  ASSERT_TRUE(late.hashes.has_value());
  EXPECT_EQ(late.hashes->sha256, hasher::sha256_hex(beyond)) << "the hashes still cover the whole file";
}

TEST_F(FileCheck, TheWindowsFolderIsHashedButNotMatched) {
  const auto windows = temp_ / "FakeWindows";
  // Has to stay alive until the last check of this test, since the folder is recognised through
  // the variable's value. The fake folder sits inside the temporary one, so the test needs no real
  // Windows.
  ScopedSystemRoot root(text::from_path(windows));
  // The same text gives a finding in any ordinary folder of these tests, so its absence here comes
  // from the location alone. The hashes are still there for later use.
  const auto marked = temp_.write("FakeWindows/System32/tool.dll.txt", "malicious-marker");
  auto result = check(marked, true, true);
  EXPECT_FALSE(result.threat.has_value());
  EXPECT_TRUE(result.hashes.has_value());
  EXPECT_FALSE(result.not_checked);

  // The known hash is compared before the Windows folder is considered, so lying in that folder
  // does not hide a known file.
  const auto eicar = temp_.write("FakeWindows/Temp/eicar.com", yara::kEicarText);
  result = check(eicar, true, true);
  ASSERT_TRUE(result.threat.has_value());
  EXPECT_EQ(result.threat->name, "Malware.Known.Signature");

  // A folder whose name merely begins with the Windows folder's is judged.
  const auto old = temp_.write("FakeWindows.old/marker.txt", "malicious-marker");
  EXPECT_TRUE(check(old, true, true).threat.has_value());
}

TEST_F(FileCheck, ACacheHitSkipsHashingButNotTheRules) {
  auto cache = cache::FileHashCache::open(*database_);
  ASSERT_TRUE(cache.has_value());
  const auto clean = temp_.write("files/clean.txt", "nothing to see");
  const auto marked = temp_.write("files/marked.txt", "xx malicious-marker xx");

  // Starts as true so that the check below shows scan_file writing false on a miss, and not merely
  // leaving the flag alone.
  bool from_cache = true;
  auto first = scan_file(FileRef::by_path(clean), cache->get(), database_.get(), rules_.get(), nullptr, {},
                         from_cache);
  EXPECT_FALSE(from_cache);
  ASSERT_TRUE(first.hashes.has_value());
  // The file has not changed since the first call, which stored its hashes because both a cache
  // and a database were passed. Both digests must come back equal, not just the SHA-256.
  auto second = scan_file(FileRef::by_path(clean), cache->get(), database_.get(), rules_.get(), nullptr, {},
                          from_cache);
  EXPECT_TRUE(from_cache);
  EXPECT_EQ(second.hashes, first.hashes);
  EXPECT_FALSE(second.threat.has_value());

  // The rules read the file's first bytes on a hit too.
  (void)scan_file(FileRef::by_path(marked), cache->get(), database_.get(), rules_.get(), nullptr, {},
                  from_cache);
  // The call before this one filled the cache for the marked file, so this one is a hit. A rule
  // finding is therefore worked out anew each time, and a remembered hash never stands for a clean
  // answer.
  const auto hit = scan_file(FileRef::by_path(marked), cache->get(), database_.get(), rules_.get(), nullptr,
                             {}, from_cache);
  EXPECT_TRUE(from_cache);
  ASSERT_TRUE(hit.threat.has_value());
  EXPECT_EQ(hit.threat->name, "YARA.Marker");

  // Without a database nothing is stored, so nothing comes from the cache.
  const auto fresh = temp_.write("files/fresh.txt", "new file");
  (void)scan_file(FileRef::by_path(fresh), cache->get(), nullptr, nullptr, nullptr, {}, from_cache);
  (void)scan_file(FileRef::by_path(fresh), cache->get(), nullptr, nullptr, nullptr, {}, from_cache);
  EXPECT_FALSE(from_cache);
}

// Answers for every file with the same detection and ignores the path and hashes it is given. The
// flag decides between a malicious and a suspicious verdict, which lets a test tell two of these
// apart.
class FixedDetector : public cloud::Detector {
 public:
  explicit FixedDetector(bool malicious) : malicious_(malicious) {}
  std::string name() const override { return "Fixed"; }
  std::optional<cloud::Detection> check(const std::filesystem::path&, const FileHashes&) const override {
    return cloud::Detection{"Fixed.Threat", "medium", "Trojan", malicious_};
  }

 private:
  bool malicious_;
};

TEST_F(FileCheck, ExtraDetectorsAnswerAfterTheKnownHash) {
  const auto file = temp_.write("files/plain.txt", "plain");
  // The null entry has to be skipped without a crash. The suspicious detector stands before the
  // malicious one, so a Suspicious verdict can only come from keeping the list's order and
  // stopping at the first answer.
  const std::vector<std::shared_ptr<const cloud::Detector>> detectors = {
      nullptr, std::make_shared<FixedDetector>(false), std::make_shared<FixedDetector>(true)};
  bool from_cache = false;
  auto result = scan_file(FileRef::by_path(file), nullptr, nullptr, nullptr, nullptr, detectors, from_cache);
  ASSERT_TRUE(result.threat.has_value());
  EXPECT_EQ(result.threat->name, "Fixed.Threat");
  EXPECT_EQ(result.threat->severity, "medium");
  EXPECT_EQ(result.threat->threat_type, "Trojan");
  EXPECT_EQ(result.verdict, Verdict::Suspicious) << "the first detector that answers wins";
  EXPECT_TRUE(result.hashes.has_value());

  const auto eicar = temp_.write("files/eicar.com", yara::kEicarText);
  // Each detector in the list would answer for this file too, but the known hash has already
  // decided.
  result = scan_file(FileRef::by_path(eicar), nullptr, nullptr, nullptr, nullptr, detectors, from_cache);
  EXPECT_EQ(result.threat->name, "Malware.Known.Signature");
}

// Answers nothing, for a list of detectors that is not empty.
class SilentDetector : public cloud::Detector {
 public:
  std::string name() const override { return "Silent"; }
  std::optional<cloud::Detection> check(const std::filesystem::path&, const FileHashes&) const override {
    return std::nullopt;
  }
};

TEST_F(FileCheck, TheMd5IsComputedOnlyWhenSomethingTakesIt) {
  auto cache = cache::FileHashCache::open(*database_);
  ASSERT_TRUE(cache.has_value());
  // The MD5 has to be ready before a detector is asked, so a list with a detector in it is enough
  // to have it computed, even when that detector then finds nothing.
  const std::vector<std::shared_ptr<const cloud::Detector>> silent = {std::make_shared<SilentDetector>()};
  struct Case {
    bool for_cloud, with_cache, with_detector, md5;
  };
  // The first row has nobody to take the MD5 and expects it empty. Each further row switches on
  // exactly one taker, so a failure points at the one that was missed.
  const std::vector<Case> cases = {{false, false, false, false},
                                   {true, false, false, true},
                                   {false, true, false, true},
                                   {false, false, true, true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string text = "program " + std::to_string(n);
    const auto file = temp_.write("files/tool" + std::to_string(n++) + ".exe", text);
    bool from_cache = false;
    // The cache and the database go in together, because without a database the cache stores
    // nothing.
    const auto result =
        scan_file(FileRef::by_path(file), c.with_cache ? cache->get() : nullptr,
                  c.with_cache ? database_.get() : nullptr, nullptr, nullptr,
                  c.with_detector ? silent : std::vector<std::shared_ptr<const cloud::Detector>>{},
                  from_cache, c.for_cloud);
    ASSERT_TRUE(result.hashes.has_value());
    const auto both = hasher::sha256_md5_of_bytes(app_lib::bytes_of(text));
    EXPECT_EQ(result.hashes->sha256, both.sha256);
    EXPECT_EQ(result.hashes->md5, c.md5 ? both.md5 : "") << n;
  }
}

TEST_F(FileCheck, UnreadableFilesAreNotChecked) {
  // A link to nothing: its metadata cannot be read.
  std::filesystem::create_symlink(temp_ / "nowhere", temp_ / "dangling.exe");
  auto result = check(temp_ / "dangling.exe");
  EXPECT_TRUE(result.not_checked);
  EXPECT_FALSE(result.hashes.has_value());
  EXPECT_FALSE(result.threat.has_value());
  EXPECT_TRUE(log_rows().empty()) << "a plain read error records nothing";
}

TEST_F(FileCheck, AFileWithoutReadPermissionIsNotChecked) {
  const auto locked = temp_.write("locked.exe", "secret");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  FileCheckResult result;
  // Opening the file tells whether permissions bind this account at all. If they do, the check can
  // run right here on the test's own thread.
  if (!std::ifstream(locked).good()) {
    result = check(locked);
  } else {
    // This account reads files without read permission (root): the check runs
    // on a thread that acts as an ordinary account, which can reach the folder
    // but not the file.
    std::filesystem::permissions(temp_.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
    // Carries a failed switch out of the thread, because a fatal assertion inside the lambda would
    // end only the lambda and not the test.
    std::string refused;
    std::thread([&] {
      // Held until the lambda ends, so the check below runs entirely under the other account. The
      // switch is made on a separate thread to keep it away from the test's own, which still has
      // to read the database and remove the folder.
      auto acting = platform::user_access::ActingAs::begin({65534, 65534, {}});
      if (!acting) {
        refused = acting.error();
        return;
      }
      result = check(locked);
    }).join();
    ASSERT_EQ(refused, "");
  }
  EXPECT_TRUE(result.not_checked);
  EXPECT_FALSE(result.hashes.has_value());
  EXPECT_TRUE(log_rows().empty()) << "a permission error records nothing";
}

// The errors are handed to unreadable_result directly, so no file has to exist and nothing has to
// block a read.
TEST_F(FileCheck, AReadBlockedByASecurityProductIsRecordedOnceADay) {
  const auto path = temp_ / "blocked.exe";
  // Three blocks of one path with two different codes must leave a single row, so the code plays
  // no part in what counts as a repeat.
  for (int code : {225, 226, 225}) {
    const auto result = unreadable_result(path, IoError{code, "blocked"}, database_.get());
    EXPECT_TRUE(result.not_checked);
    EXPECT_FALSE(result.threat.has_value());
    EXPECT_FALSE(result.hashes.has_value());
    // The verdict alone reads Clean here. A caller must look at not_checked first to tell an
    // unread file from a clean one.
    EXPECT_EQ(result.verdict, Verdict::Clean);
  }
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Blocked by Windows");
  EXPECT_EQ(rows[0].path, text::from_path(path));
  EXPECT_EQ(rows[0].severity, "high");
  EXPECT_EQ(rows[0].threat_type, "Windows");
  EXPECT_EQ(rows[0].action, "blocked_by_windows");
  EXPECT_EQ(rows[0].source, "windows");

  // Other errors, and a block without a database, record nothing.
  (void)unreadable_result(temp_ / "other.exe", IoError::from_errno(13), database_.get());
  (void)unreadable_result(temp_ / "third.exe", IoError{226, "blocked"}, nullptr);
  EXPECT_EQ(log_rows().size(), 1u);
}

// A packed-looking executable: one section of random bytes that is writable
// and executable, and no imports.
std::string packed_image(std::size_t section_bytes) {
  // The fixed seed makes each call with the same size return the same image. Two files built from
  // it therefore differ only in what a test does to them afterwards, such as signing one.
  std::mt19937 random(7);
  std::string data(section_bytes, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return engine::testing::make_pe(
      {.sections = {{.name = "UPX0", .data = data, .characteristics = 0xE0000020}}});
}

// A trained model that answers `p` for every executable: all weights zero,
// the last bias the log-odds of p.
ai::AiEngine model_answering(float p) {
  ai::AiEngine engine;
  ai::Model m;
  // The layer sizes have to fit together: 20 inputs go to 64, then 32, then one output. With all
  // weights zero nothing of the file reaches the output, so any executable gets the same score.
  m.w1 = {20, 64, std::vector<float>(20 * 64, 0.0f)};
  m.b1.assign(64, 0.0f);
  m.w2 = {64, 32, std::vector<float>(64 * 32, 0.0f)};
  m.b2.assign(32, 0.0f);
  m.w3 = {32, 1, std::vector<float>(32, 0.0f)};
  // The log-odds undo the sigmoid at the output: for p = 0.97 the bias is ln(0.97 / 0.03), about
  // 3.48, and the sigmoid of 3.48 is 0.97 again. For p = 0.5 it is 0. The value of p must lie
  // strictly between 0 and 1, or the bias is not finite.
  m.b3 = {std::log(p / (1.0f - p))};
  engine.model = std::move(m);
  return engine;
}

// Points the platform's folders into the temporary one and puts a test root certificate into the
// trust folder there, so that files signed by certificates from ca_ count as trusted.
class ModelStep : public FileCheck {
 protected:
  void SetUp() override {
    // The present folders are saved before anything is replaced, and the new root is set before
    // trust_folder() is asked, so the certificate lands in the temporary folder and not in the
    // machine's own place.
    saved_ = platform::folders();
    platform::Folders mine = saved_;
    mine.root = temp_ / "platform";
    platform::set_folders(mine);
    std::filesystem::create_directories(platform::codesign::trust_folder());
    ca_.certificate().write_cert_pem(platform::codesign::trust_folder() / "root.pem");
  }
  // The folders are shared by the whole process, so later tests would see this test's deleted
  // folder if they were not put back.
  void TearDown() override { platform::set_folders(saved_); }

  // Passes the model but no cache, so each call reads and hashes the file afresh. The marker rule
  // is active too, but the images built here do not contain its text.
  FileCheckResult judge(const std::filesystem::path& path, const ai::AiEngine& model) {
    bool from_cache = false;
    return scan_file(FileRef::by_path(path), nullptr, database_.get(), rules_.get(), &model, {}, from_cache);
  }

  platform::Folders saved_;
  test_support::TestCa ca_ = test_support::TestCa::make("Corvantis Test Root");
};

TEST_F(ModelStep, TheHeuristicYieldsToATrustedSignatureButTheTrainedModelDoesNot) {
  // An engine without a trained model, which leaves the decision to the heuristic.
  const ai::AiEngine heuristic_only;
  const auto unsigned_file = temp_.write("files/packed.exe", packed_image(4096));
  auto result = judge(unsigned_file, heuristic_only);
  ASSERT_TRUE(result.threat.has_value());
  EXPECT_EQ(result.threat->name, "Heuristic.Packed.Suspicious");
  EXPECT_EQ(result.threat->severity, "medium");
  EXPECT_EQ(result.threat->threat_type, "Heuristic");
  EXPECT_EQ(result.verdict, Verdict::Suspicious);

  const auto signed_file = temp_.write("files/signed.exe", packed_image(4096));
  // The image is the same as the unsigned one, so the signature is the only reason for the
  // different answer that follows.
  test_support::sign_detached(signed_file, ca_.issue({.common_name = "Contoso Tools Ltd"}));
  result = judge(signed_file, heuristic_only);
  EXPECT_FALSE(result.threat.has_value());
  EXPECT_TRUE(result.hashes.has_value());

  struct Case {
    float p;
    const char* name;
    const char* severity;
  };
  // Both scores are tried on the signed file, so the signature does not silence the trained model.
  // The score changes the name and the severity, while the verdict stays "suspicious" even at
  // 0.97.
  for (const Case& c :
       {Case{0.97f, "AI.Malware.HighConfidence", "critical"}, Case{0.8f, "AI.Malware.Suspicious", "high"}}) {
    result = judge(signed_file, model_answering(c.p));
    ASSERT_TRUE(result.threat.has_value()) << c.p;
    EXPECT_EQ(result.threat->name, c.name);
    EXPECT_EQ(result.threat->severity, c.severity);
    EXPECT_EQ(result.threat->threat_type, "AI.Malware");
    EXPECT_EQ(result.threat->verdict, "suspicious");
  }
  EXPECT_FALSE(judge(signed_file, model_answering(0.5f)).threat.has_value()) << "\"Clean\" is clean";
}

TEST_F(ModelStep, ExecutablesLargerThanTheKeptPrefixAreStillJudged) {
  const auto model = model_answering(0.97f);
  // The section alone is 4096 bytes longer than the 5 MiB kept for the rules, so the kept prefix
  // cannot hold the whole executable.
  const auto large = temp_.write("files/large.exe", packed_image(kRuleBytes + 4096));
  auto result = judge(large, model);
  ASSERT_TRUE(result.threat.has_value());
  EXPECT_EQ(result.threat->name, "AI.Malware.HighConfidence");
  // The same on a cache hit, where only the prefix is read before the model.
  auto cache = cache::FileHashCache::open(*database_);
  ASSERT_TRUE(cache.has_value());
  bool from_cache = false;
  (void)scan_file(FileRef::by_path(large), cache->get(), database_.get(), nullptr, &model, {}, from_cache);
  // The call before filled the cache. On this hit the file is not read in full for hashing, so the
  // model step has to fetch what lies behind the prefix itself.
  result = scan_file(FileRef::by_path(large), cache->get(), database_.get(), nullptr, &model, {}, from_cache);
  EXPECT_TRUE(from_cache);
  ASSERT_TRUE(result.threat.has_value());

  // Files that are no executables give the model nothing, nor does a large
  // file that begins like one but holds no PE signature where it says.
  std::string no_image(kRuleBytes + 4096, 'x');
  // "MZ" is the magic at the start of a DOS header, and the four bytes at 0x3C hold the offset of
  // the PE header in little-endian order.
  no_image.replace(0, 2, "MZ");
  // The offset becomes 0x80 = 128, which is inside the file but holds only 'x' bytes. The length 4
  // is given because the literal contains zero bytes, at which a plain conversion would stop.
  no_image.replace(0x3C, 4, std::string("\x80\0\0\0", 4));
  EXPECT_FALSE(judge(temp_.write("files/fake.exe", no_image), model).threat.has_value());
  // The offset is now 0x7fffffff = 2147483647, far behind the end of a file of about 5 MB. It is
  // also the largest signed 32-bit value, so adding even a few bytes to it in that type would
  // overflow before a bounds check.
  no_image.replace(0x3C, 4, std::string("\xff\xff\xff\x7f", 4));
  EXPECT_FALSE(judge(temp_.write("files/far.exe", no_image), model).threat.has_value());
  const auto text = temp_.write("files/large.txt", std::string(kRuleBytes + 10, 't'));
  EXPECT_FALSE(judge(text, model).threat.has_value());
  EXPECT_FALSE(judge(temp_.write("files/small.txt", "hello"), model).threat.has_value());
}

// Files checked side by side in the lanes get what each gets alone: the
// library's digests of every size around the chunks, the same verdicts, and
// a rule hit found past the first chunk whether the lanes kept the file's
// first bytes or read them again (more files than lanes, and more first
// bytes than the lanes keep).
TEST_F(FileCheck, FilesCheckedSideBySideGetWhatEachGetsAlone) {
  // A fixed seed keeps the files the same on each run. The random text is made of the letters a to
  // z only, so it can never contain the marker, which has a hyphen.
  std::mt19937 rng(5);
  auto random_text = [&](std::size_t size) {
    std::string out(size, ' ');
    for (auto& c : out) c = static_cast<char>('a' + rng() % 26);
    return out;
  };
  std::vector<std::filesystem::path> files;
  const std::size_t chunk = LaneChecks::kChunkBytes;
  // 64 bytes is the block size of both SHA-256 and MD5, so 63 and 64 fall on either side of a full
  // block. The sizes around the chunk do the same for the reads, and 3 * chunk + 17 ends in a
  // short last piece.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, chunk - 1, chunk,
                           chunk + 1, 3 * chunk + 17, std::size_t{200000}})
    files.push_back(temp_.write("lanes/plain-" + std::to_string(size) + ".bin", random_text(size)));
  files.push_back(temp_.write("lanes/eicar.com", yara::kEicarText));
  for (int i = 0; i < 24; ++i) {
    // A marker past the first chunk, in files of up to 3 MB.
    std::string text = random_text(chunk + 5000 + static_cast<std::size_t>(i) * 120000);
    // Replaces 16 bytes with 16, so the size stays as planned. The first marker starts 4000 bytes
    // before the end of its file, and that distance grows by 20000 with each further file, so it
    // fits in all of them.
    text.replace(chunk + 1000 + static_cast<std::size_t>(i) * 100000, 16, "malicious-marker");
    files.push_back(temp_.write("lanes/marked-" + std::to_string(i) + ".txt", text));
  }
  // Keyed by path, because files of different sizes need not finish in the order in which they
  // were added.
  std::map<std::filesystem::path, FileCheckResult> side_by_side;
  LaneChecks lanes(nullptr, database_.get(), rules_.get(), nullptr, true,
                   [&](const FileRef& file, FileCheckResult result, bool) {
                     side_by_side.emplace(file.shown(), std::move(result));
                   });
  // A file may only be added when a lane is free, so the lanes are stepped until one is. After the
  // last file they must be stepped until empty, or the files still in them would never report.
  for (const auto& file : files) {
    while (lanes.full()) lanes.step();
    lanes.add(FileRef::by_path(file));
  }
  while (!lanes.empty()) lanes.step();
  // Every file has to report, including the empty one. The at() below relies on that.
  ASSERT_EQ(side_by_side.size(), files.size());
  for (const auto& file : files) {
    const auto alone = check(file, true, true);
    const auto& lane = side_by_side.at(file);
    EXPECT_EQ(lane.verdict, alone.verdict) << file;
    ASSERT_TRUE(lane.hashes.has_value()) << file;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Compared with digests taken directly from the file's bytes and not only with the single
    // check, so a mistake shared by both ways of checking would still show.
    EXPECT_EQ(*lane.hashes, hasher::sha256_md5_of_bytes(app_lib::bytes_of(bytes))) << file;
    EXPECT_EQ(lane.threat.has_value(), alone.threat.has_value()) << file;
    // The line above already reports a finding that only one side has. This guard keeps the
    // comparison of names from reading an empty optional.
    if (lane.threat && alone.threat) {
      EXPECT_EQ(lane.threat->name, alone.threat->name) << file;
    }
  }
  // Comparing the two ways only shows that they agree. These two lines also pin down what the
  // answer has to be, one for a rule hit and one for the known hash.
  EXPECT_EQ(side_by_side.at(files.front().parent_path() / "marked-23.txt").verdict, Verdict::Suspicious);
  EXPECT_EQ(side_by_side.at(files.front().parent_path() / "eicar.com").verdict, Verdict::Malicious);
}

// The shelf keeps the largest freed buffers within its one limit, serves a
// take with the smallest kept one that fits, and rounds a new one's room up
// to whole mebibytes (the rules' most costs no more than it holds).
TEST(ScanBufferShelf, KeepsTheLargestWithinOneLimit) {
  constexpr std::size_t MiB = 1u << 20;
  BufferShelf shelf;
  std::size_t capacity = 0;
  auto fresh = shelf.take(kRuleBytes, capacity);
  EXPECT_EQ(capacity, 5 * MiB);
  // One byte over a mebibyte is rounded up to two. This buffer is freed at once and not given to
  // the shelf, so the steps below still begin with an empty shelf.
  EXPECT_EQ(shelf.take(MiB + 1, capacity).get() != nullptr, true);
  EXPECT_EQ(capacity, 2 * MiB);

  struct Step {
    std::size_t give;  // MiB
    std::size_t kept_after;
  };
  // 5 + 5 + 5 fill up to 15 of 16; a 2 finds no room beside them and goes;
  // an 1 fits; a 6 takes the room of the 1 and a 5.
  const std::vector<Step> steps = {{5, 5}, {5, 10}, {5, 15}, {2, 15}, {1, 16}, {6, 16}};
  // The numbers in the steps hold only for a limit of 16 MiB, so a change of the limit stops the
  // build here and asks for a new table. For the last step: 16 + 6 = 22, less the 1 is 21, less a
  // 5 is 16.
  static_assert(BufferShelf::kMostKept == 16 * MiB);
  // The addresses are noted before the buffers are handed over. They are only compared and never
  // read through, since the shelf may already have freed some of them.
  std::map<std::size_t, std::vector<std::uint8_t*>> given;
  for (const auto& step : steps) {
    auto data = std::make_unique<std::uint8_t[]>(step.give * MiB);
    given[step.give].push_back(data.get());
    // The size goes along because a unique_ptr to an array does not know its length. Ownership
    // passes to the shelf, which may keep the buffer or free it.
    shelf.give(std::move(data), step.give * MiB);
    EXPECT_EQ(shelf.kept(), step.kept_after * MiB) << "after giving " << step.give;
  }
  // Held now: 5, 5, 6. A take of 4 gets a 5 back as it was given, one of 6
  // the 6, one of 7 a new buffer.
  auto four = shelf.take(4 * MiB, capacity);
  // The capacity reported is that of the buffer served, 5 MiB, and not the 4 MiB asked for. It is
  // the figure to pass back when giving the buffer up again.
  EXPECT_EQ(capacity, 5 * MiB);
  EXPECT_NE(std::find(given[5].begin(), given[5].end(), four.get()), given[5].end());
  auto six = shelf.take(6 * MiB, capacity);
  EXPECT_EQ(six.get(), given[6].front());
  auto seven = shelf.take(7 * MiB, capacity);
  // Only a 5 is left on the shelf and it is too small for 7, so a new buffer is made and the kept
  // one stays: 16 - 5 - 6 = 5.
  EXPECT_EQ(capacity, 7 * MiB);
  EXPECT_EQ(shelf.kept(), 5 * MiB);
}

// The lanes of several workers share one shelf: each worker's checks get what
// a file's check gets alone, and the buffers kept for all of them stay within
// the shelf's one limit whatever the number of workers.
TEST_F(FileCheck, WorkersShareOneShelfWithinItsLimit) {
  constexpr int kWorkers = 4;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 3 * kWorkers; ++i) {
    // Files of 1 to 7 MB, the marker past the first mebibyte in every other.
    std::string text(std::size_t{1100000} + static_cast<std::size_t>(i) * 500000, 'x');
    // Offset 1050000 is just past the first mebibyte (1048576) and still fits into the smallest
    // file of 1100000 bytes. It is also well inside the first 5 MiB, so the rules see it in the
    // files larger than that too.
    if (i % 2 == 0) text.replace(1050000, 16, "malicious-marker");
    files.push_back(temp_.write("shared/f" + std::to_string(i) + ".txt", text));
  }
  // Declared outside the threads because the lanes of all workers use it, and it has to outlive
  // the last of them.
  BufferShelf shelf;
  // One map per worker, created before any thread starts. Each thread writes only to its own, so
  // no lock is needed and the vector never moves while they run.
  std::vector<std::map<std::filesystem::path, Verdict>> found(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // The worker's number is captured by value because the loop goes on changing its variable
    // while the threads run.
    workers.emplace_back([&, w] {
      LaneChecks lanes(
          nullptr, database_.get(), rules_.get(), nullptr, true,
          [&](const FileRef& file, FileCheckResult result, bool) { found[w][file.shown()] = result.verdict; },
          &shelf);
      // Each worker takes every fourth file: worker 1 gets files 1, 5 and 9. The lookup below
      // finds a file's worker again as i % kWorkers.
      for (std::size_t i = static_cast<std::size_t>(w); i < files.size(); i += kWorkers) {
        while (lanes.full()) lanes.step();
        lanes.add(FileRef::by_path(files[i]));
      }
      while (!lanes.empty()) lanes.step();
    });
  }
  // The maps and the shelf's final figure may only be read once all workers have ended.
  for (auto& worker : workers) worker.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(found[i % kWorkers].at(files[i]), i % 2 == 0 ? Verdict::Suspicious : Verdict::Clean)
        << files[i];
  }
  // Makes the limit below worth checking: at least one buffer did come back to the shared shelf.
  EXPECT_GT(shelf.kept(), 0u);
  EXPECT_LE(shelf.kept(), BufferShelf::kMostKept);
}

}  // namespace
}  // namespace app_lib::engine::scanner
