/*
 * Checks the threat log against a real database file: how findings are recorded, imported,
 * filtered, counted and shown per person, and when a new row raises the alert signal. Ordinary
 * rows go in through record_threat or import_threat, while unusual or very many rows are written
 * straight to the file as SQL. Results are read through the query functions, or with SQL where
 * exact columns matter. Waiting on the alert signal uses it up, so the order of the waits is part
 * of those tests.
 */
#include "store/db/threat_log.h"

#include <gtest/gtest.h>

#include <chrono>

#include "store/db/db_test_support.h"

namespace app_lib::db::sqlite {
namespace {

using namespace std::chrono_literals;
using testing::exec_on_file;
using testing::open_or_fail;
using testing::query_file;
using testing::TempFolder;

// The fields are filled by position: id, name, path, severity, threat type, time and verdict. The
// parameters have another order, so that the two least often varied come last with defaults.
ThreatInfo info(std::string id, std::string path, std::string detected_at, std::string type = "Trojan",
                std::string name = "Malware.Known.Signature") {
  return {std::move(id),   std::move(name),        std::move(path), "high",
          std::move(type), std::move(detected_at), "malicious"};
}

class DbThreatLog : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
  }
  // A failed assertion leaves only this helper; the calling test is marked failed but runs on
  // without the row. Rows that should have no source must pass std::nullopt, as the default is
  // scan.
  void record(const ThreatInfo& row, std::string_view action, std::optional<std::string> source = "scan") {
    auto done = record_threat(*database_, row, source, action);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  std::vector<std::string> ids(ThreatFilter filter, std::uint32_t limit = 100) {
    auto rows = threat_log_query(*database_, filter, limit);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> out;
    if (rows) {
      for (const auto& row : *rows) out.push_back(row.id);
    }
    return out;
  }
  TempFolder temp_;
  std::shared_ptr<Database> database_;
};

TEST_F(DbThreatLog, QueryOrdersFiltersAndLimits) {
  record(info("old", "C:\\a", "2024-01-01T00:00:00+00:00"), "reported");
  record(info("new", "C:\\b", "2024-03-01T00:00:00+00:00"), "quarantined");
  record(info("cam", "C:\\c", "2024-02-01T00:00:00+00:00", "Privacy"), "alerted", std::nullopt);
  record(info("proc", "C:\\d", "2024-02-02T00:00:00+00:00", "Suspicious Process"), "alerted", std::nullopt);
  record(info("rw", "C:\\e", "2024-02-03T00:00:00+00:00", "ransomware", "Ransomware Behavior Detected"),
         "reported", std::nullopt);
  // The newest detected_at comes first, whatever the order of insertion. Of these rows Findings
  // keeps just the two Trojan rows from a scan, and NotPrivacy drops cam alone. A limit of 0 means
  // no rows, not all of them.
  EXPECT_EQ(ids(ThreatFilter::All), (std::vector<std::string>{"new", "rw", "proc", "cam", "old"}));
  EXPECT_EQ(ids(ThreatFilter::All, 2), (std::vector<std::string>{"new", "rw"}));
  EXPECT_TRUE(ids(ThreatFilter::All, 0).empty());
  EXPECT_EQ(ids(ThreatFilter::Findings), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(ids(ThreatFilter::NotPrivacy), (std::vector<std::string>{"new", "rw", "proc", "old"}));

  auto recent = recent_threats(*database_, 1);
  ASSERT_TRUE(recent.has_value());
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ(recent->front().id, "new");
  // The row was recorded as malicious and comes back as suspicious, so the verdict given to
  // record_threat does not survive the way through the log.
  EXPECT_EQ(recent->front().verdict, "suspicious");
}

TEST_F(DbThreatLog, OldRowsWithoutActionReadAsReportedAndBadRowsAreLeftOut) {
  // SQLite keeps x'35' as a blob even in a text column, so the severity of the row bad is not
  // text. The query leaves that row out and still returns the other one; failing instead would
  // hide the whole log because of one row.
  exec_on_file(
      database_->file(),
      "INSERT INTO threat_log (id, name, path, severity, threat_type, detected_at, action_taken, source) "
      "VALUES ('null-action', 'n', 'C:\\x', 'high', 'Trojan', '2024-01-02T00:00:00+00:00', NULL, NULL),"
      "('bad', 'n', 'C:\\y', x'35', 'Trojan', '2024-01-03T00:00:00+00:00', 'reported', NULL)");
  auto rows = threat_log_query(*database_, ThreatFilter::All, 10);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().action, "reported");
  EXPECT_EQ(rows->front().source, std::nullopt);
  // The NULL action counts as reported here too, and path and name must both match. Clearing goes
  // by path alone, and the path that has no row adds nothing to the returned 1.
  EXPECT_TRUE(is_reported_same(*database_, "C:\\x", "n"));
  EXPECT_FALSE(is_reported_same(*database_, "C:\\x", "other name"));
  EXPECT_FALSE(is_reported_same(*database_, "C:\\nowhere", "n"));
  const std::vector<std::string> paths = {"C:\\x", "C:\\nowhere"};
  auto cleared = clear_reported_path(*database_, paths);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, 1u);
  EXPECT_FALSE(is_reported_same(*database_, "C:\\x", "n"));
}

TEST_F(DbThreatLog, RecordReplacesImportKeepsAndOnlyNewMonitorAlertsWake) {
  struct Case {
    std::string name;
    ThreatInfo row;
    std::string action;
    bool wakes;
  };
  const std::vector<Case> cases = {
      {"process alert", info("p", "a", "2024-01-01T00:00:00+00:00", "Suspicious Process"), "alerted", true},
      {"ransomware alert", info("r", "b", "2024-01-01T00:00:00+00:00", "RANSOMWARE"), "alerted", true},
      {"webcam alert", info("w", "c", "2024-01-01T00:00:00+00:00", "Privacy"), "alerted", false},
      {"scanner finding", info("s", "d", "2024-01-01T00:00:00+00:00", "Suspicious Process"), "reported",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record(c.row, c.action, std::nullopt);
    // wait_for(0ms) asks without blocking and uses the signal up; otherwise the webcam case would
    // still see the ransomware alert before it. Monitor types match in capitals too, but the
    // action matters: the same Suspicious Process type does not wake when it is only reported.
    EXPECT_EQ(database_->alert_signal().wait_for(0ms), c.wakes);
  }
  // What real-time protection finds as it happens is a new alert too, a
  // scan's findings are not.
  const std::pair<std::string, bool> sources[] = {{"realtime", true}, {"usb", true}, {"scan", false}};
  for (const auto& [source, wakes] : sources) {
    SCOPED_TRACE(source);
    record(info("f-" + source, "e", "2024-01-01T00:00:00+00:00", "Trojan"), "reported", source);
    EXPECT_EQ(database_->alert_signal().wait_for(0ms), wakes);
  }
  // Replacing by id changes the row; importing an existing id does not, nor wakes.
  record(info("p", "a", "2024-01-01T00:00:00+00:00", "Trojan", "Renamed"), "reported");
  // This entry has a type and action that would wake if p were new. Since p exists, its row keeps
  // the name Renamed and nothing is signalled. Under the id fresh the same entry is inserted and
  // does wake.
  ThreatLogEntry imported{"p",       "Imported",           "a",
                          "high",    "Suspicious Process", "2024-01-01T00:00:00+00:00",
                          "alerted", std::nullopt};
  ASSERT_TRUE(import_threat(*database_, imported));
  EXPECT_FALSE(database_->alert_signal().wait_for(0ms));
  EXPECT_EQ(query_file(database_->file(), "SELECT name FROM threat_log WHERE id = 'p'"),
            std::vector<std::string>{"Renamed"});
  imported.id = "fresh";
  ASSERT_TRUE(import_threat(*database_, imported));
  EXPECT_TRUE(database_->alert_signal().wait_for(0ms));
}

TEST_F(DbThreatLog, ActionChangesOnlyFromTheirStates) {
  record(info("q", "a", "2024-01-01T00:00:00+00:00"), "quarantined");
  record(info("r", "b", "2024-01-01T00:00:00+00:00"), "reported");
  // The conditional call turns quarantined into restored and leaves the reported row alone. Both
  // calls succeed, and so does the one for an unknown id, so success does not prove that a row
  // changed.
  ASSERT_TRUE(set_threat_action_if(*database_, "q"));
  ASSERT_TRUE(set_threat_action_if(*database_, "r"));
  ASSERT_TRUE(set_threat_action(*database_, "no such id"));
  EXPECT_EQ(query_file(database_->file(), "SELECT action_taken FROM threat_log ORDER BY id"),
            (std::vector<std::string>{"restored", "reported"}));
  ASSERT_TRUE(set_threat_action(*database_, "r"));
  EXPECT_EQ(query_file(database_->file(), "SELECT action_taken FROM threat_log WHERE id = 'r'"),
            std::vector<std::string>{"allowed"});
}

TEST_F(DbThreatLog, WindowsBlocksAreWrittenOncePerDay) {
  // The call writes as well as answers: true means that it has just added a row for this block,
  // false that a recent one is already the path's newest row.
  auto first = was_blocked_by_windows(*database_, "C:\\blocked.exe");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*was_blocked_by_windows(*database_, "C:\\blocked.exe"));
  EXPECT_EQ(
      query_file(database_->file(), "SELECT name || '|' || source || '|' || action_taken FROM threat_log"),
      std::vector<std::string>{"Blocked by Windows|windows|blocked_by_windows"});
  // A day later it is written again.
  exec_on_file(database_->file(), "UPDATE threat_log SET detected_at = '2000-01-01T00:00:00+00:00'");
  EXPECT_TRUE(*was_blocked_by_windows(*database_, "C:\\blocked.exe"));
  // A newer row of another kind for the path makes the next block a new row.
  record(info("later", "C:\\blocked.exe", "2999-01-01T00:00:00+00:00"), "reported");
  EXPECT_TRUE(*was_blocked_by_windows(*database_, "C:\\blocked.exe"));
  // The four rows are the first block, the one after the backdating, the row later, and the block
  // after that. The repeated call in between added none.
  EXPECT_EQ(query_file(database_->file(), "SELECT COUNT(*) FROM threat_log"), std::vector<std::string>{"4"});
}

TEST_F(DbThreatLog, DetectionCountsPerModule) {
  auto empty = detection_counts(*database_);
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 5u);
  // All five modules are present even when the log is empty, so a caller can use at() on them
  // without looking first.
  for (const auto& [module, count] : *empty) EXPECT_EQ(count, DetectionCount{}) << module;

  record(info("a", "a", "2024-01-01T00:00:00+00:00"), "reported", "realtime");
  record(info("b", "b", "2024-01-05T00:00:00+00:00"), "reported", "realtime");
  record(info("c", "c", "2024-01-02T00:00:00+00:00"), "reported", "usb");
  record(info("d", "d", "2024-01-03T00:00:00+00:00", "Privacy"), "alerted", std::nullopt);
  record(info("e", "e", "2024-01-03T00:00:00+00:00", "Ransomware"), "alerted", std::nullopt);
  auto counts = detection_counts(*database_);
  ASSERT_TRUE(counts.has_value());
  // The source usb counts under usb-guard, and Privacy alerts count under webcam. The time kept
  // beside the count is the newest one: of 1 and 5 January, the 5th.
  EXPECT_EQ(counts->at("realtime"), (DetectionCount{2, "2024-01-05T00:00:00+00:00"}));
  EXPECT_EQ(counts->at("usb-guard"), (DetectionCount{1, "2024-01-02T00:00:00+00:00"}));
  EXPECT_EQ(counts->at("webcam").count, 1);
  EXPECT_EQ(counts->at("ransomware").count, 0);  // exact, case-sensitive
  EXPECT_EQ(counts->at("process").count, 0);
}

TEST_F(DbThreatLog, EachPersonSeesTheMachineRowsAndTheirOwn) {
  const std::string a = "S-1-22-1-54321";
  const std::string b = "S-1-22-1-54322";
  auto owned = [](ThreatInfo row, std::optional<std::string> owner) {
    row.owner_sid = std::move(owner);
    return row;
  };
  record(owned(info("machine", "/m", "2024-01-01T00:00:00+00:00"), std::nullopt), "reported", "realtime");
  record(owned(info("of-a", "/a", "2024-01-02T00:00:00+00:00"), a), "reported", "realtime");
  record(owned(info("of-b", "/b", "2024-01-03T00:00:00+00:00"), b), "reported", "realtime");
  ThreatLogEntry alert{"alert-b",    "Ransomware Behavior Detected", "/etc/passwd", "critical",
                       "ransomware", "2024-01-04T00:00:00+00:00",    "alerted",     "app"};
  alert.owner_sid = b;
  ASSERT_TRUE(import_threat(*database_, alert));

  struct Case {
    const char* name;
    VisibleTo viewer;
    std::vector<std::string> ids;
  };
  // Without a viewer every row is returned. A viewer gets the rows with their own SID, compared
  // without regard to letter case, and the rows that have no owner.
  const Case cases[] = {
      {"everyone's rows", std::nullopt, {"alert-b", "of-b", "of-a", "machine"}},
      {"A", a, {"of-a", "machine"}},
      {"A, SID in lower case", "s-1-22-1-54321", {"of-a", "machine"}},
      {"B", b, {"alert-b", "of-b", "machine"}},
      {"someone with no rows", "S-1-22-1-1000", {"machine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = threat_log_query(*database_, ThreatFilter::All, 100, c.viewer);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids);
    auto recent = recent_threats(*database_, 100, c.viewer);
    ASSERT_TRUE(recent.has_value());
    std::vector<std::string> recent_ids;
    // alert-b is taken out of both lists, so the comparison does not depend on whether
    // recent_threats returns it. Only realtime rows are left, which is why the size also serves as
    // the realtime count: 3 for everyone, 2 for A or B, 1 for the viewer without rows.
    for (const auto& row : *recent) {
      if (row.id != "alert-b") recent_ids.push_back(row.id);
    }
    std::erase(ids, "alert-b");
    EXPECT_EQ(recent_ids, ids);
    auto counts = detection_counts(*database_, c.viewer);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->at("realtime").count, static_cast<std::int64_t>(ids.size()));
    EXPECT_EQ(counts->at("ransomware").count, c.ids.front() == "alert-b" ? 1 : 0);
  }
  // The owner is read back with the row; the record's text stays without it.
  auto rows = threat_log_query(*database_, ThreatFilter::All, 100);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->front().owner_sid, b);
  EXPECT_EQ(rows->back().owner_sid, std::nullopt);
  EXPECT_EQ(codec::to_text(rows->front()).find("S-1-22"), std::string::npos);
}

TEST_F(DbThreatLog, AnotherPersonsRowsNeverPushOnesOwnOffTheList) {
  ThreatInfo own = info("own", "/a", "2024-01-01T00:00:00+00:00");
  own.owner_sid = "S-1-22-1-54321";
  record(own, "reported");
  // 600 newer rows of another person, written in one statement.
  exec_on_file(database_->file(),
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
               "INSERT INTO threat_log (id, name, path, severity, threat_type, detected_at, owner_sid) "
               "SELECT 'b' || i, 'n', '/etc/passwd', 'high', 'Trojan', '2024-06-01T00:00:00+00:00', "
               "'S-1-22-1-54322' FROM n");
  // The limit of 500 is below the 600 foreign rows, and own is older than all of them. If the
  // limit were applied before the owner filter, only b rows would be fetched and the list would
  // come back empty.
  auto rows = threat_log_query(*database_, ThreatFilter::All, 500, std::string("S-1-22-1-54321"));
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, "own");
  EXPECT_EQ(threat_log_query(*database_, ThreatFilter::All, 500)->size(), 500u);
}

}  // namespace
}  // namespace app_lib::db::sqlite
