/*
 * Checks how stored threat log rows turn into findings, monitor alerts and counts, and how the
 * settings table keeps two id lists: detections already reviewed and alerts waiting for the
 * console. The first tests hand rows built in memory straight to the classifying functions and
 * need no database. The fixture's tests open a database in a temporary folder, write rows through
 * record_threat and read them back through the list, count and review functions. Times are set
 * relative to the current clock, and some states also depend on real files whose modification time
 * is set back to fit the row.
 */
#include "store/db/findings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "store/db/classify.h"
#include "store/db/db_test_support.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::db::sqlite {
namespace {

using testing::open_or_fail;
using testing::TempFolder;

std::string time_text(const DateTime& t) {
  return stored_time(t.seconds, t.nanos);
}
DateTime ago(std::int64_t seconds) {
  auto now = DateTime::now();
  return DateTime{now.seconds - seconds, now.nanos};
}

// Builds an entry in memory without storing it. With the action "reported" the defaults make a
// serious finding, so a case spells out only the fields its result turns on.
ThreatLogEntry row(std::string id, std::string action, std::string type = "Trojan",
                   std::string name = "Malware.Known.Signature", std::string severity = "critical",
                   std::string detected_at = "") {
  // One hour lies well inside the age at which an alert still counts, and leaves room for full
  // scan times on both sides of it.
  if (detected_at.empty()) detected_at = time_text(ago(3600));
  return {std::move(id),   std::move(name),        "C:\\" + id,       std::move(severity),
          std::move(type), std::move(detected_at), std::move(action), std::nullopt};
}

TEST(DbReviewClassification, SeriousNamesAndMonitorTypes) {
  EXPECT_TRUE(is_monitor_alert_type("Suspicious Process"));
  EXPECT_TRUE(is_monitor_alert_type("RANSOMWARE"));
  // The type is matched whole, ignoring only case, so one trailing space is enough to make it no
  // monitor type.
  EXPECT_FALSE(is_monitor_alert_type("ransomware "));
  EXPECT_FALSE(is_monitor_alert_type("Privacy"));
  struct Case {
    std::string name, severity;
    bool serious;
  };
  // Both name and severity must pass. "Trojan.SuspiciousLoader" fails although the telling word
  // stands in the middle of the name, while a bare "AI" passes because it lacks the rest of
  // "AI.Malware". Severity is compared exactly: "medium" is not serious, but "Medium" is.
  for (const auto& c : std::vector<Case>{{"AI.Malware.HighConfidence", "critical", false},
                                         {"Heuristic.Packed.Suspicious", "high", false},
                                         {"YARA.Rule", "critical", false},
                                         {"PUA.Toolbar", "high", false},
                                         {"Trojan.SuspiciousLoader", "high", false},
                                         {"Malware.Known.Signature", "critical", true},
                                         {"Malware.Known.Signature", "medium", false},
                                         {"Malware.Known.Signature", "Medium", true},
                                         {"AI", "high", true}}) {
    EXPECT_EQ(is_serious_detection(row("x", "reported", "Trojan", c.name, c.severity)), c.serious)
        << c.name << " " << c.severity;
  }
  // An id longer than 56 bytes is cut to its first 56.
  EXPECT_EQ(short_id(std::string(60, 'a')), std::string(56, 'a'));
  // The text is 55 + 2 + 3 = 60 bytes, so a cut after 56 would keep only the first byte of the
  // two-byte character. The id then comes back whole, longer than the usual limit, and is never
  // left as broken UTF-8.
  const std::string split = std::string(55, 'a') + "\xc3\xa9" + "bbb";  // byte 56 inside "é"
  EXPECT_EQ(short_id(split), split);
}

TEST(DbReviewClassification, KindsInTheirOrder) {
  const DateTime now = DateTime::now();
  // An alert one hour old is still shown and one eight days old is not, unless the console waits
  // for it.
  const std::string eight_days = time_text(ago(8 * 86400));
  const auto alert = row("alert-1", "alerted", "ransomware");
  const auto old_alert = row("alert-2", "alerted", "Suspicious Process", "p", "high", eight_days);
  const auto finding = row("f-1", "reported");
  const IdSet none;
  const IdSet waiting = {"alert-2"};
  // The default row was detected 3600 seconds ago. A scan 7200 seconds ago came before it and
  // cannot have covered it; a scan 60 seconds ago came after it, so nothing is left to check.
  const std::optional<DateTime> scan_before = ago(7200);
  const std::optional<DateTime> scan_after = ago(60);
  struct Case {
    std::string name;
    ThreatLogEntry row;
    // Only findings depend on this flag: the alert cases give Alert with it off, while the same
    // finding gives Check or nothing as it changes.
    bool check;
    IdSet reviewed, waiting;
    std::optional<DateTime> last_full_scan;
    std::optional<ReviewKind> kind;
  };
  const std::vector<Case> cases = {
      {"recent monitor alert", alert, false, none, none, std::nullopt, ReviewKind::Alert},
      {"reviewed alert", alert, false, {"alert-1"}, none, std::nullopt, std::nullopt},
      {"old alert", old_alert, false, none, none, std::nullopt, std::nullopt},
      {"old alert waiting for the console", old_alert, false, none, waiting, std::nullopt, ReviewKind::Alert},
      {"webcam alert", row("w", "alerted", "Privacy"), false, none, none, std::nullopt, std::nullopt},
      {"finding without the check flag", finding, false, none, none, std::nullopt, std::nullopt},
      {"finding, no full scan ever", finding, true, none, none, std::nullopt, ReviewKind::Check},
      {"finding after the last full scan", finding, true, none, none, scan_before, ReviewKind::Check},
      {"finding before the last full scan", finding, true, none, none, scan_after, std::nullopt},
      {"finding that is not serious", row("f-2", "reported", "Trojan", "PUP.Bar"), true, none, none,
       std::nullopt, std::nullopt},
      {"unreadable time", row("f-3", "reported", "Trojan", "M", "high", "yesterday"), true, none, none,
       std::nullopt, std::nullopt},
  };
  // All cases share one "now", so the ages do not drift while the table is worked through.
  for (const auto& c : cases) {
    EXPECT_EQ(review_kind(c.row, c.check, c.reviewed, c.waiting, c.last_full_scan, now), c.kind) << c.name;
  }
}

// A file's time may trail the detection a little without counting as a change: 60 seconds is
// within the tolerance, 180 seconds is beyond it.
TEST(DbReviewClassification, ChangeAfterDetection) {
  const DateTime now = DateTime::now();
  const DateTime detected = ago(3600);
  const std::string at = time_text(detected);
  EXPECT_FALSE(changed_after_detection({detected.seconds + 60, 0}, at, now));
  EXPECT_TRUE(changed_after_detection({detected.seconds + 180, 0}, at, now));
  EXPECT_FALSE(changed_after_detection({now.seconds + 600, 0}, at, now));  // a clock far ahead is no change
  // The same 180 seconds that count as a change above give none here, because without a readable
  // detection time there is nothing to compare with.
  EXPECT_FALSE(changed_after_detection({detected.seconds + 180, 0}, "not a time", now));
}

class DbFindings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database gets its own subfolder, so the files made by file() lie beside it and not among
    // its own files.
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
  }
  // Severity is fixed at "critical", so type, name and action decide the outcome. A failed ASSERT
  // here ends only this helper; the calling test goes on.
  void log(const std::string& id, const std::string& path, const std::string& action,
           const std::string& detected_at, std::string type = "Trojan",
           std::string name = "Malware.Known.Signature") {
    ThreatInfo info{id, std::move(name), path, "critical", std::move(type), detected_at, "malicious"};
    ASSERT_TRUE(record_threat(*database_, info, std::nullopt, action));
  }
  // Makes a real file last changed the given number of seconds ago and returns its path for use in
  // a log row.
  std::string file(const std::string& name, std::int64_t modified_ago) {
    const auto path = temp_.path() / name;
    // The stream is a temporary and closes at the end of this statement. Were it still open below,
    // its late flush could set the modification time back to now.
    std::ofstream(path) << "x";
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(modified_ago));
    return path.string();
  }
  // Declared before the database so that it is destroyed after it; the folder must outlive the
  // fixture's hold on the files inside.
  TempFolder temp_;
  std::shared_ptr<Database> database_;
};

TEST_F(DbFindings, NewestRowOfEachPathGivesTheState) {
  const std::string detected = time_text(ago(600));
  // All three rows are detected 600 seconds ago. This file changed at that moment, late.exe 420
  // seconds ago, which is 180 seconds after detection, and soon.exe 540 seconds ago, which is 60
  // seconds after. Only late.exe is past the tolerance, so its finding counts as gone.
  const std::string still_there = file("kept.exe", 600);
  const std::string rewritten_late = file("late.exe", 600 - 180);
  const std::string rewritten_soon = file("soon.exe", 600 - 60);
  // The newer row of a path wins even when it was stored first: the detection time decides, not
  // the order of insertion.
  log("cleared-new", "C:\\one", "cleared", time_text(ago(60)));
  log("reported-old", "C:\\one", "reported", time_text(ago(120)));
  // A newest row with an unknown action yields no finding at all; the older "reported" row of the
  // same path does not step in for it.
  log("odd-new", "C:\\two", "something else", time_text(ago(60)));
  log("reported-two", "C:\\two", "reported", time_text(ago(120)));
  log("kept", still_there, "reported", detected);
  log("late", rewritten_late, "reported", detected);
  log("soon", rewritten_soon, "reported", detected);
  // This file is never created, and a reported path with no file behind it is gone.
  log("deleted", (temp_.path() / "deleted.exe").string(), "reported", detected);
  log("q", "C:\\q", "quarantined", detected);
  log("safe", "C:\\s", "allowed", detected);
  // These four rows stay out of the findings: an alert, two types that are left out even when
  // reported, and a row whose type is ordinary but whose name is the ransomware monitor's.
  log("alert", "C:\\r", "alerted", detected, "ransomware");
  log("cam", "C:\\c", "reported", detected, "Privacy");
  log("proc", "C:\\p", "reported", detected, "Suspicious Process");
  log("rw", "C:\\w", "reported", detected, "Trojan", "Ransomware Behavior Detected");

  auto all = findings(*database_);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  std::map<std::string, std::string> states;
  for (const auto& f : *all) states[f.id] = f.state;
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"cleared-new", "cleared"},
                                                        {"kept", "needs_action"},
                                                        {"soon", "needs_action"},
                                                        {"late", "gone"},
                                                        {"deleted", "gone"},
                                                        {"q", "quarantined"},
                                                        {"safe", "marked_safe"}}));
  // The service's list holds only what still needs action, so gone, cleared, quarantined and
  // allowed rows must be missing here.
  auto open = findings_for_service(*database_);
  ASSERT_TRUE(open.has_value());
  std::set<std::string> open_ids;
  for (const auto& r : *open) open_ids.insert(r.id);
  EXPECT_EQ(open_ids, (std::set<std::string>{"kept", "soon"}));

  auto counts = finding_counts(*database_);
  ASSERT_TRUE(counts.has_value());
  // The total is the sum of the five states, 2 + 2 + 1 + 1 + 1; alerts to review and findings to
  // check are counted beside it.
  EXPECT_EQ(counts->total, 7u);
  EXPECT_EQ(counts->needs_action, 2u);
  EXPECT_EQ(counts->gone, 2u);
  EXPECT_EQ(counts->cleared, 1u);
  EXPECT_EQ(counts->quarantined, 1u);
  EXPECT_EQ(counts->marked_safe, 1u);
  EXPECT_EQ(counts->alerts_to_review, 1u);  // the ransomware alert
  EXPECT_EQ(counts->to_check, 2u);          // the two gone serious findings, no full scan known
}

TEST_F(DbFindings, AFindingMadeWhileTheLastFullScanRanIsStillToCheck) {
  // The full scan ran from 30 to 10 minutes ago. What it found gone before it
  // began is covered by it; what was detected while it ran may lie in a folder
  // it had already passed.
  ScanHistoryEntry full;
  full.scan_type = "full";
  full.started_at = time_text(ago(1800));
  full.completed_at = time_text(ago(600));
  ASSERT_TRUE(add_scan(*database_, full, "completed"));
  // Neither file exists, so both findings are gone. The scan started 1800 seconds ago: 2400 lies
  // before that and is covered, 1200 lies after it and stays to check, although the scan ended
  // later, at 600.
  log("before", (temp_.path() / "before.exe").string(), "reported", time_text(ago(2400)));
  log("during", (temp_.path() / "during.exe").string(), "reported", time_text(ago(1200)));
  auto counts = finding_counts(*database_);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->gone, 2u);
  EXPECT_EQ(counts->to_check, 1u);
}

TEST_F(DbFindings, EmptyLogCountsNothing) {
  auto counts = finding_counts(*database_);
  ASSERT_TRUE(counts.has_value());
  // An empty log is a success with a default summary, not an error.
  EXPECT_EQ(*counts, FindingSummary{});
}

TEST_F(DbFindings, ReviewedListIsCappedDeduplicatedAndSurvivesDamage) {
  // Text that is no JSON reads as an empty list, and the next add simply writes a new list over
  // it.
  ASSERT_TRUE(set_setting(*database_, kReviewedKey, "not json"));
  EXPECT_TRUE(reviewed_detection_set(*database_).empty());
  ASSERT_TRUE(add_reviewed_detection(*database_, "first"));
  EXPECT_EQ(*get_setting(*database_, kReviewedKey), R"(["first"])");
  // One element that is no id costs the list only that element.
  ASSERT_TRUE(set_setting(*database_, kReviewedKey, R"(["first",5,{"id":"x"}])"));
  {
    // The inner scope limits the capture to the single read below, which must warn once for the
    // number and once for the object.
    testing::LogCapture warnings("app_lib::db::sqlite");
    EXPECT_EQ(reviewed_detection_set(*database_), IdSet{"first"});
    EXPECT_EQ(warnings.count_starting("The saved reviewed_detections holds an element that does not read"),
              2u);
  }
  // Adding an id already held stores no second copy, and the rewrite drops the two elements that
  // did not read.
  ASSERT_TRUE(add_reviewed_detection(*database_, "first"));
  EXPECT_EQ(*get_setting(*database_, kReviewedKey), R"(["first"])");
  // With 999 more ids the list is full; the next distinct id drops the oldest.
  std::vector<std::string> full = {"first"};
  for (int i = 0; i < 999; ++i) full.push_back("id-" + std::to_string(i));
  ASSERT_TRUE(set_setting(*database_, kReviewedKey, string_list_text(full)));
  // This id is already among the 1000, so nothing may be pushed out for it; only the new id below
  // costs "first" its place.
  ASSERT_TRUE(add_reviewed_detection(*database_, "id-0"));
  EXPECT_EQ(reviewed_detection_set(*database_).size(), 1000u);
  ASSERT_TRUE(add_reviewed_detection(*database_, "newest"));
  const auto set = reviewed_detection_set(*database_);
  EXPECT_EQ(set.size(), 1000u);
  EXPECT_FALSE(set.contains("first"));
  EXPECT_TRUE(set.contains("id-0"));
  EXPECT_TRUE(set.contains("newest"));
}

TEST_F(DbFindings, OnlySeriousFindingsAndMonitorAlertsCanBeMarkedReviewed) {
  const std::string at = time_text(ago(60));
  log("yara", "C:\\y", "reported", at, "Trojan", "YARA.Dropper");
  log("known", "C:\\k", "reported", at);
  log("cam", "C:\\c", "alerted", at, "Privacy");
  log("proc", "C:\\p", "alerted", at, "Suspicious Process");
  log("q", "C:\\q", "quarantined", at);
  // A refusal is a successful result holding false, also for an id that is not in the log, so
  // callers must look at the value and not just for an error.
  for (const auto& [id, marked] : std::vector<std::pair<std::string, bool>>{{"yara", false},
                                                                            {"known", true},
                                                                            {"cam", false},
                                                                            {"proc", true},
                                                                            {"q", false},
                                                                            {"missing", false}}) {
    auto result = mark_reviewed(*database_, id);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, marked) << id;
  }
  EXPECT_EQ(reviewed_detection_set(*database_), (IdSet{"known", "proc"}));
}

TEST_F(DbFindings, ConsoleWaitingListReplacesWholeAndFetchesByShortId) {
  std::vector<std::string> many;
  // Of 600 ids the list keeps 500.
  for (int i = 0; i < 600; ++i) many.push_back("w" + std::to_string(i));
  ASSERT_TRUE(add_console_waiting(*database_, many));
  EXPECT_EQ(console_waiting_ids(*database_).size(), 500u);
  // An id of 57 bytes is one over the short form's limit and is left out. The 500 ids from before
  // vanish as well, since each call replaces the list.
  const std::vector<std::string> odd = {std::string(57, 'x'), "", "ok"};
  ASSERT_TRUE(add_console_waiting(*database_, odd));
  EXPECT_EQ(console_waiting_ids(*database_), (IdSet{"ok"}));
  const std::vector<std::string> nothing = {""};
  ASSERT_TRUE(add_console_waiting(*database_, nothing));
  EXPECT_EQ(*get_setting(*database_, kConsoleWaitingKey), "");

  // 401 waiting alerts: two batches; a waiting id whose row is only "reported"
  // is not fetched; a known row is not fetched again.
  const std::string long_id = std::string(56, 'L') + "-tail";
  const std::string at = time_text(ago(60));
  log(long_id, "C:\\long", "alerted", at, "ransomware");
  log("reported-one", "C:\\r", "reported", at, "ransomware");
  // 3 + 399 gives 402 ids; without the known one, 401 remain to be looked up.
  IdSet waiting = {std::string(short_id(long_id)), "reported-one", "known"};
  for (int i = 0; i < 399; ++i) waiting.insert("absent-" + std::to_string(i));
  // Stored as a proper alert, so it would be fetched if the caller's known rows were not held
  // back.
  log("known", "C:\\k", "alerted", time_text(ago(30)), "ransomware");
  const std::vector<ThreatLogEntry> known = {row("known", "alerted", "ransomware")};
  auto fetched = threats_by_short_id(*database_, known, waiting);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
  ASSERT_EQ(fetched->size(), 1u);
  EXPECT_EQ(fetched->front().id, long_id);
  EXPECT_TRUE(threats_by_short_id(*database_, known, IdSet{"known"})->empty());
}

// Each stored action word gives its finding state; the words are compared
// exactly, so another spelling gives no finding.
TEST_F(DbFindings, EveryActionWordGivesItsState) {
  const std::string detected = time_text(ago(600));
  // No file is made for these paths, yet neither finding becomes gone: these states come from the
  // action word alone.
  log("restored", "C:\\back", "restored", detected);
  log("blocked", "C:\\blocked", "blocked_by_windows", detected);
  log("capitals", "C:\\capitals", "Quarantined", detected);
  auto all = findings(*database_);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  std::map<std::string, std::string> states;
  for (const auto& f : *all) states[f.id] = f.state;
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"restored", "restored"},
                                                        {"blocked", "blocked_by_windows"}}));
}

}  // namespace
}  // namespace app_lib::db::sqlite
