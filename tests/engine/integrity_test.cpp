/*
 * Tests a monitor that records SHA-256 digests of listed files in a JSON baseline and later
 * compares the files with it. Files enter the list first, a rebuild or an add records their
 * digests, and verification reads the files again and reports on each baseline entry. The list and
 * digests live both in the monitor and in the baseline file, so many tests load a second monitor
 * from disk to see that the two agree. IntegrityFiles works on the baseline file alone;
 * IntegrityStartup adds the database, where the version of the last build and the kept watched
 * files are stored.
 */
#include "engine/integrity/integrity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/hasher.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::engine::integrity {
namespace {

namespace stdfs = std::filesystem;
using db::testing::LogCapture;
using db::testing::open_or_fail;
using test_support::TempFolder;

// Binary mode leaves line ends as they are, so the result can be compared byte for byte. A file
// that cannot be opened reads as an empty string.
std::string read_text(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string digest_of(std::string_view bytes) {
  return hasher::sha256_hex(bytes);
}

TEST(IntegrityPaths, ComparedByComponentsWithBothSeparators) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Either separator will do, and doubled or trailing ones are ignored, but letter case counts.
  // The root counts too: one leading separator differs from none and from two, and C:Data, which
  // has no root, differs from C:\Data.
  const Case cases[] = {
      {"C:/Data/a.txt", "C:\\Data\\a.txt", true},
      {"C:\\Data\\", "C:\\Data", true},
      {"C:\\Data\\\\a.txt", "C:/Data/a.txt", true},
      {"/home/me/a.txt/", "/home/me/a.txt", true},
      {"C:\\data\\a.txt", "C:\\Data\\a.txt", false},
      {"C:\\Data\\a.txt", "C:\\Data\\a.txt2", false},
      {"\\Data\\a.txt", "Data\\a.txt", false},
      {"\\\\server\\share\\a", "\\server\\share\\a", false},
      {"C:Data", "C:\\Data", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_monitored_path(c.a, c.b), c.same);
    // The comparison must give the same answer with its sides swapped.
    EXPECT_EQ(same_monitored_path(c.b, c.a), c.same);
  }

  IntegrityMonitor monitor;
  // The result tells whether the path is new to the list. Another spelling of a listed path is
  // refused, while a change of letter case makes a second entry.
  EXPECT_TRUE(monitor.monitor_file("C:/Data/a.txt"));
  EXPECT_FALSE(monitor.monitor_file("C:\\Data\\a.txt"));
  EXPECT_FALSE(monitor.monitor_file("C:\\Data\\a.txt\\"));
  EXPECT_TRUE(monitor.monitor_file("C:\\Data\\A.txt"));
  // The list keeps the order of adding and the first spelling given.
  EXPECT_EQ(monitor.monitored(), (std::vector<stdfs::path>{"C:/Data/a.txt", "C:\\Data\\A.txt"}));
  // Listing alone records nothing.
  EXPECT_TRUE(monitor.verify_baseline().checks.empty());
}

TEST(IntegrityRecords, ReportText) {
  IntegrityReport none;
  // The key baseline_damaged is written only when the flag is true, so an ordinary report does not
  // hold it at all.
  EXPECT_EQ(codec::to_text(none),
            R"({"checks":[],"total":0,"passed":0,"failed":0,"tampered":false,"suspicious_processes":[]})");
  // The values after the check are total 1, passed 0, failed 1 and tampered; the last braces are
  // the empty process list.
  IntegrityReport one{{{"C:\\a.exe", "ab", "", IntegrityStatus::Missing}}, 1, 0, 1, true, {}};
  EXPECT_EQ(codec::to_text(one),
            R"({"checks":[{"file":"C:\\a.exe","expected_hash":"ab","actual_hash":"","status":"Missing"}],)"
            R"("total":1,"passed":0,"failed":1,"tampered":true,"suspicious_processes":[]})");
  one.baseline_damaged = true;
  EXPECT_TRUE(codec::to_text(one).ends_with(R"("suspicious_processes":[],"baseline_damaged":true})"));
  EXPECT_EQ(codec::to_text(IntegrityStatus::Ok), R"("Ok")");
  EXPECT_EQ(codec::to_text(IntegrityStatus::Modified), R"("Modified")");
}

// Gives each test its own temporary folder with the baseline file in it. Tests write that file
// directly to set the scene, and call load() again to see what a later start would find on disk.
class IntegrityFiles : public ::testing::Test {
 protected:
  stdfs::path baseline_path() const { return temp_.path() / "integrity_baseline.json"; }
  void write_baseline(const std::string& text) const { temp_.write("integrity_baseline.json", text); }
  // The monitor as start-up makes it from the baseline file it finds.
  IntegrityMonitor load() const {
    // Only the entries are passed on, so with this helper a baseline that cannot be parsed looks
    // the same as an empty one.
    return monitor_of(baseline_path(), inspect_baseline_file(baseline_path()).entries);
  }

  TempFolder temp_;
};

TEST_F(IntegrityFiles, NoBaselineAndNothingListedGivesAnEmptyReport) {
  IntegrityMonitor monitor = load();
  // The path is kept although no file is there yet, because a later add or rebuild writes to it.
  EXPECT_EQ(monitor.baseline_file(), baseline_path());
  EXPECT_TRUE(monitor.monitored().empty());
  EXPECT_EQ(monitor.verify_baseline(), IntegrityReport{});
}

TEST_F(IntegrityFiles, VerificationTellsOkModifiedAndMissing) {
  const auto same = temp_.write("same.txt", "unchanged");
  const auto changed = temp_.write("changed.txt", "before");
  const auto gone = temp_.write("gone.txt", "soon gone");
  const auto upper = temp_.write("upper.txt", "unchanged too");
  const std::string upper_digest = [] {
    std::string d = digest_of("unchanged too");
    // toupper is defined only for values that fit unsigned char, hence the inner cast.
    for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d;
  }();
  Baseline baseline{{same.string(), digest_of("unchanged")},
                    {changed.string(), digest_of("before")},
                    {gone.string(), digest_of("soon gone")},
                    {upper.string(), upper_digest}};
  write_baseline(codec::to_text(baseline));
  // The baseline was written before this edit and the removal below, so it holds the digests of
  // the old content.
  temp_.write("changed.txt", "after");
  stdfs::remove(gone);

  IntegrityMonitor monitor = load();
  ASSERT_EQ(monitor.baseline(), baseline);
  const IntegrityReport report = monitor.verify_baseline();
  // The checks follow the order of the paths, not the order in which the baseline was filled:
  // changed, gone, same, upper.
  const std::vector<IntegrityFile> expected = {
      {changed.string(), digest_of("before"), digest_of("after"), IntegrityStatus::Modified},
      {gone.string(), digest_of("soon gone"), "", IntegrityStatus::Missing},
      {same.string(), digest_of("unchanged"), digest_of("unchanged"), IntegrityStatus::Ok},
      // The digest is compared as text: upper-case digits never match.
      {upper.string(), upper_digest, digest_of("unchanged too"), IntegrityStatus::Modified},
  };
  EXPECT_EQ(report.checks, expected);
  EXPECT_EQ(report.total, 4u);
  EXPECT_EQ(report.passed, 1u);
  // Missing counts as failed just as Modified does: two modified and one missing make three,
  // beside one that passed.
  EXPECT_EQ(report.failed, 3u);
  EXPECT_TRUE(report.tampered);
  // Verification writes nothing.
  EXPECT_EQ(read_text(baseline_path()), codec::to_text(baseline));
}

TEST_F(IntegrityFiles, UnreadableEntryIsMissing) {
  stdfs::create_directory(temp_.path() / "folder");
  // The recorded digest is that of no bytes, so a reader that took the folder for an empty file
  // would wrongly report Ok.
  write_baseline(codec::to_text(Baseline{{(temp_.path() / "folder").string(), digest_of("")}}));
  const IntegrityReport report = load().verify_baseline();
  ASSERT_EQ(report.checks.size(), 1u);
  // Missing therefore covers any file that cannot be read, not only one that is absent.
  EXPECT_EQ(report.checks[0].status, IntegrityStatus::Missing);
  EXPECT_EQ(report.checks[0].actual_hash, "");
  EXPECT_EQ(report.failed, 1u);
}

TEST_F(IntegrityFiles, BaselineFileThatIsNotAnObjectOfTextsReadsEmpty) {
  const std::string digest = digest_of("x");
  // In order: an array, a value that is a number, a bare number, text after the object, an object
  // never closed, and an empty file. One bad part rejects the whole file; no entry is taken from
  // it.
  const std::string cases[] = {
      R"(["C:\\a.txt"])",
      R"({"C:\\a.txt": 1})",
      "42",
      R"({"C:\\a.txt": ")" + digest + R"("} trailing)",
      R"({"C:\\a.txt": ")" + digest + R"(")",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write_baseline(text);
    IntegrityMonitor monitor = load();
    EXPECT_TRUE(monitor.baseline().empty());
    EXPECT_TRUE(monitor.monitored().empty());
  }
  // An object holds each key once: a path given twice keeps its last digest.
  write_baseline(R"({"C:\\a.txt": "a", "C:\\a.txt": ")" + digest + R"("})");
  // The doubled backslash in the raw text is a JSON escape, so the loaded key holds a single one.
  EXPECT_EQ(load().baseline(), (Baseline{{"C:\\a.txt", digest}}));
  // White space after the object is allowed.
  write_baseline("{\n  \"C:\\\\a.txt\": \"" + digest + "\"\n}\n\n");
  EXPECT_EQ(load().baseline(), (Baseline{{"C:\\a.txt", digest}}));
}

TEST_F(IntegrityFiles, OversizedBaselineFileReadsEmpty) {
  std::string text = "{\"a\": \"";
  // The text around the filler adds nine bytes, which puts the file just over the limit. It is
  // still valid JSON, so only its size can be the reason for reading it as empty.
  text.append(kMaxBaselineBytes, 'x');
  text += "\"}";
  write_baseline(text);
  EXPECT_TRUE(load().baseline().empty());
}

TEST_F(IntegrityFiles, RebuildRecordsExistingListedFilesAndWritesThemPretty) {
  const auto one = temp_.write("one.txt", "first");
  const auto two = temp_.write("two.txt", "second");
  IntegrityMonitor monitor = load();
  monitor.monitor_file(one);
  // A listed file that does not exist is passed over by the rebuild rather than stopping it, so
  // the count is 2 of 3.
  monitor.monitor_file(temp_.path() / "never-there.txt");
  monitor.monitor_file(two);

  auto count = monitor.rebuild_baseline();
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_EQ(*count, 2u);
  const Baseline expected{{one.string(), digest_of("first")}, {two.string(), digest_of("second")}};
  EXPECT_EQ(monitor.baseline(), expected);
  // The exact text is pinned: two spaces of indent, entries in path order, and no line end after
  // the closing brace.
  EXPECT_EQ(read_text(baseline_path()), "{\n  \"" + one.string() + "\": \"" + digest_of("first") +
                                            "\",\n  \"" + two.string() + "\": \"" + digest_of("second") +
                                            "\"\n}");
  // A successful write must leave no file with the .new ending beside the baseline.
  EXPECT_FALSE(stdfs::exists(temp_.path() / "integrity_baseline.json.new"));
  EXPECT_EQ(load().baseline(), expected);
  EXPECT_EQ(monitor.verify_baseline().passed, 2u);
}

TEST_F(IntegrityFiles, RebuildStopsAtAFileThatCannotBeRead) {
  // A known content on disk lets the end of the test tell an untouched file from a rewritten one.
  write_baseline("{}");
  const auto one = temp_.write("one.txt", "first");
  const auto folder = temp_.path() / "folder";
  stdfs::create_directory(folder);
  IntegrityMonitor monitor = load();
  monitor.monitor_file(one);
  // A folder exists, so it is not passed over like an absent file; reading it fails, and the
  // rebuild ends there.
  monitor.monitor_file(folder);
  monitor.monitor_file(temp_.write("three.txt", "third"));

  auto count = monitor.rebuild_baseline();
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error(), "Read " + folder.string() + ": Is a directory (os error 21)");
  // The file listed before the folder is already recorded in memory and the one after it is never
  // reached. The baseline on disk stays as it was, so after a failed rebuild the monitor and the
  // file can differ.
  EXPECT_EQ(monitor.baseline(), (Baseline{{one.string(), digest_of("first")}}));
  EXPECT_EQ(read_text(baseline_path()), "{}");
}

TEST_F(IntegrityFiles, HashErrorNamesThePath) {
  const auto missing = temp_.path() / "missing.txt";
  auto digest = hash_monitored_file(missing);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), "Read " + missing.string() + ": No such file or directory (os error 2)");
  // An empty file is no error: it has the digest of zero bytes.
  EXPECT_EQ(hash_monitored_file(temp_.write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(IntegrityFiles, AddedFileIsRecordedAtOnceAndOnlyOnce) {
  const auto file = temp_.write("data/a.txt", "watched");
  IntegrityMonitor monitor = load();

  ASSERT_TRUE(monitor.add_monitored_file(file).has_value());
  // The same file spelled with a doubled and a trailing separator stays one
  // entry, recorded under the first spelling.
  const stdfs::path doubled = (temp_.path() / "data").string() + "//a.txt";
  // The edit between the two adds shows that adding a listed file again hashes it afresh: the
  // digest is replaced, while the list still holds one entry.
  temp_.write("data/a.txt", "watched, then edited");
  ASSERT_TRUE(monitor.add_monitored_file(doubled).has_value());
  EXPECT_EQ(monitor.monitored(), std::vector<stdfs::path>{file});
  EXPECT_EQ(monitor.baseline(), (Baseline{{file.string(), digest_of("watched, then edited")}}));
  EXPECT_EQ(load().baseline(), monitor.baseline());

  const IntegrityReport report = monitor.verify_baseline();
  EXPECT_EQ(report.total, 1u);
  EXPECT_EQ(report.passed, 1u);
  EXPECT_FALSE(report.tampered);

  const auto missing = temp_.path() / "missing.txt";
  auto refused = monitor.add_monitored_file(missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Read " + missing.string() + ": No such file or directory (os error 2)");
  // The digest is taken before anything is recorded, so a file that cannot be read enters neither
  // the list nor the baseline.
  EXPECT_EQ(monitor.monitored().size(), 1u);
  EXPECT_EQ(monitor.baseline().size(), 1u);
}

TEST_F(IntegrityFiles, ARemovedFileLeavesTheListAndTheBaselineInEverySpelling) {
  const auto file = temp_.write("data/a.txt", "watched");
  const auto other = temp_.write("data/b.txt", "kept");
  IntegrityMonitor monitor = load();
  ASSERT_TRUE(monitor.add_monitored_file(file).has_value());
  ASSERT_TRUE(monitor.add_monitored_file(other).has_value());

  const stdfs::path doubled = (temp_.path() / "data").string() + "//a.txt";
  // Removal matches by path components, as adding does, so the doubled separator still finds the
  // entry.
  ASSERT_TRUE(monitor.remove_monitored_file(doubled).has_value());
  EXPECT_EQ(monitor.monitored(), std::vector<stdfs::path>{other});
  EXPECT_EQ(monitor.baseline(), (Baseline{{other.string(), digest_of("kept")}}));
  EXPECT_EQ(load().baseline(), monitor.baseline()) << "the file is rewritten";

  // Removing a path that is no longer listed is an error, not a silent success.
  auto again = monitor.remove_monitored_file(file);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), file.string() + " is not watched.");

  // A baseline that cannot be written keeps the file watched.
  stdfs::remove(baseline_path());
  stdfs::create_directory(baseline_path());
  auto refused = monitor.remove_monitored_file(other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Write baseline: ")) << refused.error();
  EXPECT_EQ(monitor.monitored(), std::vector<stdfs::path>{other});
}

TEST_F(IntegrityFiles, AddThatCannotWriteTheBaselineChangesNothing) {
  const auto file = temp_.write("a.txt", "watched");
  // A folder where the baseline file belongs cannot be replaced by a file.
  stdfs::create_directory(baseline_path());
  IntegrityMonitor monitor = load();
  // The watched file itself can be read, so the failure comes from the write, and the new entry
  // must not stay behind in memory.
  auto added = monitor.add_monitored_file(file);
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(added.error().starts_with("Write baseline: ")) << added.error();
  EXPECT_TRUE(monitor.baseline().empty());
  EXPECT_TRUE(monitor.monitored().empty());
}

// Adds a database in the same temporary folder and goes through build_at_startup, which decides
// from the stored version and the state of the baseline whether to rebuild. Each call of start()
// stands for one run of the program; the files and the database carry over between calls.
class IntegrityStartup : public IntegrityFiles {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path() / "db");
    ASSERT_TRUE(database_);
  }
  std::optional<std::string> stored_version() {
    // Two layers come back: the outer one tells whether the query worked, the inner one whether a
    // value is stored. Only a failed query fails the test here.
    auto stored = db::sqlite::get_setting(*database_, kBaselineVersionKey);
    EXPECT_TRUE(stored.has_value());
    return stored ? *stored : std::nullopt;
  }
  IntegrityMonitor start(std::string_view version, const std::vector<stdfs::path>& watched = {}) {
    auto shared = build_at_startup(temp_.path(), *database_, version, watched);
    auto guard = shared->lock();
    EXPECT_TRUE(guard.has_value());
    // Returns a copy of the monitor, so the test can go on using it after the lock and the shared
    // object are gone.
    return **guard;
  }

  // One start with the program's own file watched, and the files added then.
  void start_and_add(const stdfs::path& own, const std::vector<stdfs::path>& files) {
    auto shared = build_at_startup(temp_.path(), *database_, "0.4.18", {own});
    auto guard = shared->lock();
    ASSERT_TRUE(guard.has_value());
    // A failed ASSERT leaves only this helper; the calling test carries on.
    for (const auto& file : files) ASSERT_TRUE((*guard)->add_monitored_file(file).has_value()) << file;
  }

  std::shared_ptr<db::Database> database_;
};

TEST_F(IntegrityStartup, RebuildsWhenEmptyOrOfAnotherVersionOnly) {
  const auto own = temp_.write("own.exe", "program v1");

  // No baseline yet: built from the watched files, the version stored.
  IntegrityMonitor first = start("0.4.18", {own});
  EXPECT_EQ(first.baseline(), (Baseline{{own.string(), digest_of("program v1")}}));
  EXPECT_EQ(stored_version(), "0.4.18");

  // Same version and a baseline with entries: kept as loaded, so a change shows.
  temp_.write("own.exe", "program patched");
  // The edit must not be taken into the baseline: a rebuild at each start would hide it.
  IntegrityMonitor second = start("0.4.18", {own});
  EXPECT_EQ(second.baseline(), first.baseline());
  EXPECT_EQ(second.verify_baseline().checks.at(0).status, IntegrityStatus::Modified);

  // Another version: rebuilt.
  IntegrityMonitor third = start("0.4.19", {own});
  EXPECT_EQ(third.baseline(), (Baseline{{own.string(), digest_of("program patched")}}));
  EXPECT_EQ(stored_version(), "0.4.19");
  // A rebuild takes the present content as the new reference, so the earlier change no longer
  // counts.
  EXPECT_FALSE(third.verify_baseline().tampered);
}

TEST_F(IntegrityStartup, DamagedBaselineIsRebuilt) {
  const auto own = temp_.write("own.exe", "program");
  // The stored version equals the one started below, so only the damage can cause the rebuild.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, kBaselineVersionKey, "0.4.18"));
  for (const char* damaged : {R"(["x"])", R"({"x": 7})"}) {
    SCOPED_TRACE(damaged);
    write_baseline(damaged);
    IntegrityMonitor monitor = start("0.4.18", {own});
    EXPECT_EQ(monitor.baseline(), (Baseline{{own.string(), digest_of("program")}}));
    EXPECT_EQ(inspect_baseline_file(baseline_path()).entries, monitor.baseline());
  }
}

TEST_F(IntegrityStartup, ADamagedBaselineKeepsTheWatchedFilesAndSaysSo) {
  const auto own = temp_.write("own.exe", "program");
  const auto kept = temp_.write("kept.txt", "person's file");
  const auto other = temp_.write("other.txt", "another file");
  start_and_add(own, {kept, other});
  // Only this file is also kept in the database; other.txt is known from the baseline alone, which
  // decides the outcome at the end of the test.
  ASSERT_TRUE(keep_watched_file(*database_, kept).has_value());
  // The person's file is changed, and one byte is added to the baseline.
  temp_.write("kept.txt", "person's file, tampered");
  // The extra byte makes the JSON invalid as a whole, though the entries before it are still
  // complete.
  const std::string damaged = read_text(baseline_path()) + "x";
  write_baseline(damaged);

  LogCapture log("app_lib");
  IntegrityMonitor after = start("0.4.18", {own});
  EXPECT_EQ(log.count_starting("The integrity baseline " + baseline_path().string() +
                               " was damaged; it is kept as " + baseline_path().string() + ".damaged-"),
            1u);
  std::vector<stdfs::path> aside;
  for (const auto& entry : stdfs::directory_iterator(temp_.path()))
    if (entry.path().filename().string().starts_with("integrity_baseline.json.damaged-"))
      aside.push_back(entry);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), damaged);

  IntegrityReport report = after.verify_baseline();
  EXPECT_EQ(report.total, 3u) << "every watched file is still watched";
  EXPECT_TRUE(report.baseline_damaged);
  EXPECT_TRUE(report.tampered);
  for (const auto& check : report.checks) {
    // Modified shows that the old digest was taken over from the damaged text. A fresh digest
    // would have turned the edited file into Ok.
    EXPECT_EQ(check.status, check.file == kept.string() ? IntegrityStatus::Modified : IntegrityStatus::Ok)
        << check.file;
  }
  EXPECT_NE(codec::to_text(report).find(R"("baseline_damaged":true)"), std::string::npos);

  // The next start finds a sound baseline: the change still shows.
  report = start("0.4.18", {own}).verify_baseline();
  // The flag belongs to the start that met the damage, while the failed check stays until the file
  // or its digest changes.
  EXPECT_FALSE(report.baseline_damaged);
  EXPECT_EQ(report.failed, 1u);

  // A baseline cut short names no file any more; the person's kept list still does.
  const std::string whole = read_text(baseline_path());
  write_baseline(whole.substr(0, whole.size() / 2));
  report = start("0.4.18", {own}).verify_baseline();
  EXPECT_TRUE(report.baseline_damaged);
  std::vector<std::string> files;
  for (const auto& check : report.checks) files.push_back(check.file);
  std::sort(files.begin(), files.end());
  // own.exe comes from the list passed to start() and kept.txt from the database; other.txt had
  // nothing but the baseline and drops out.
  std::vector<std::string> expected = {kept.string(), own.string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
}

TEST_F(IntegrityStartup, FailedRebuildIsLoggedAndLeavesTheVersionUnwritten) {
  const auto folder = temp_.path() / "folder";
  stdfs::create_directory(folder);
  LogCapture log("app_lib");
  IntegrityMonitor monitor = start("0.4.18", {folder});
  EXPECT_EQ(log.count_starting("Integrity baseline not built: Read " + folder.string() + ": Is a directory"),
            1u);
  // With no version stored and no file written, nothing marks the failed build as done.
  EXPECT_EQ(stored_version(), std::nullopt);
  EXPECT_FALSE(stdfs::exists(baseline_path()));
  EXPECT_TRUE(monitor.baseline().empty());
}

TEST_F(IntegrityStartup, AddedFileSurvivesRestartsAndRebuilds) {
  const auto own = temp_.write("own.exe", "program");
  const auto mine = temp_.write("mine.txt", "person's file");
  // Later starts pass only own.exe, so mine.txt can come back only through the baseline file.
  start_and_add(own, {mine});
  const Baseline both{{mine.string(), digest_of("person's file")}, {own.string(), digest_of("program")}};
  EXPECT_EQ(start("0.4.18", {own}).baseline(), both);
  // A new version rebuilds from the monitored list, which the baseline's own
  // entries joined when it was loaded.
  IntegrityMonitor upgraded = start("0.5.0", {own});
  EXPECT_EQ(upgraded.baseline(), both);
  EXPECT_EQ(upgraded.verify_baseline().passed, 2u);
}

}  // namespace
}  // namespace app_lib::engine::integrity
