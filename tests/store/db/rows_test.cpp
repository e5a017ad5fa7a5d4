// Scan history, app statistics, update history, quarantine rows and the
// activity log.
#include <gtest/gtest.h>

#include "store/db/activity.h"
#include "store/db/db_test_support.h"
#include "store/db/quarantine.h"
#include "store/db/scan_history.h"
#include "store/db/stats.h"

namespace app_lib::db::sqlite {
namespace {

using testing::exec_on_file;
using testing::open_or_fail;
using testing::query_file;
using testing::TempFolder;

// Each test gets a database of its own in a temporary folder, which is declared first so that it
// outlives the handle to the files in it.
class DbRows : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
  }
  // The counts are fixed and none is zero, so a column that is lost or mixed up on the way through
  // the database shows when whole entries are compared.
  ScanHistoryEntry scan(std::string type, std::string started, std::string completed, std::string status) {
    return {std::move(type), std::move(started), std::move(completed), 10, 2, 30, 1, 4, 5, std::move(status)};
  }
  TempFolder temp_;
  std::shared_ptr<Database> database_;
};

TEST_F(DbRows, ScanHistoryFromStartToFinish) {
  // The id returned here ties the finish to this row; until then the scan is listed as "checking"
  // without an end time and is not counted.
  auto id = begin_scan(*database_, "full", "2024-01-01T10:00:00+00:00");
  ASSERT_TRUE(id.has_value());
  auto running = scan_history(*database_, 10);
  ASSERT_EQ(running->size(), 1u);
  EXPECT_EQ(running->front().status, "checking");
  EXPECT_EQ(running->front().completed_at, "");
  EXPECT_EQ(*count_history_scans(*database_), 0u);

  // Updates the row begun above instead of adding one, which is why only three rows are listed
  // below.
  ASSERT_TRUE(finish_scan(
      *database_, *id, scan("full", "2024-01-01T10:00:00+00:00", "2024-01-01T11:00:00+00:00", "completed")));
  // A finish whose start was never written adds the whole scan.
  ASSERT_TRUE(
      finish_scan(*database_, "never-started",
                  scan("quick", "2024-01-02T10:00:00+00:00", "2024-01-02T10:05:00+00:00", "stopped")));
  ASSERT_TRUE(
      add_scan(*database_, scan("recheck", "2024-01-03T00:00:00+00:00", "x", "completed"), "completed"));
  ASSERT_TRUE(
      import_scan(*database_, scan("full", "2023-12-01T00:00:00+00:00", "2023-12-01T01:00:00+00:00", "")));
  // The same scan imported a second time must add nothing, so an import can be repeated.
  ASSERT_TRUE(
      import_scan(*database_, scan("full", "2023-12-01T00:00:00+00:00", "2023-12-01T01:00:00+00:00", "")));

  auto rows = scan_history(*database_, 10);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);  // the re-check is not listed, the import is there once
  // Rows come newest start first, whatever order they were written in: the import was stored last
  // but is listed last too, being the oldest.
  EXPECT_EQ(rows->at(0), scan("quick", "2024-01-02T10:00:00+00:00", "2024-01-02T10:05:00+00:00", "stopped"));
  EXPECT_EQ(rows->at(1), scan("full", "2024-01-01T10:00:00+00:00", "2024-01-01T11:00:00+00:00", "completed"));
  EXPECT_EQ(rows->at(2).status, "completed");
  EXPECT_EQ(rows->at(2).skipped_folders, 0u);
  // The stopped quick scan is listed but does not count as completed; nor
  // does a scan that was running when the process ended.
  ASSERT_TRUE(begin_scan(*database_, "full", "2024-01-04T10:00:00+00:00"));
  // Takes scans still marked as running out of that state, as after a restart.
  ASSERT_TRUE(set_scan_status_where(*database_));
  // The finished full scan and the imported one count. The re-check, the stopped scan and the
  // interrupted one do not.
  EXPECT_EQ(*count_history_scans(*database_), 2u);
  // Only the third number is replaced, 99 by the 2 counted from the history; the other statistics
  // pass through unchanged.
  EXPECT_EQ(count_scans(*database_, AppStats{1, 2, 99, 4}), (AppStats{1, 2, 2, 4}));
}

// A scan without an owner belongs to the machine and is visible to each viewer; one with an owner
// is visible to that owner, or when no viewer is given.
TEST_F(DbRows, EachPersonSeesTheMachineScansAndTheirOwn) {
  const std::string a = "S-1-22-1-54321";
  const std::string b = "S-1-22-1-54322";
  auto owned = [&](std::string started, std::optional<std::string> owner) {
    auto entry = scan("full", std::move(started), "2024-01-09T00:00:00+00:00", "completed");
    entry.owner_sid = std::move(owner);
    return entry;
  };
  ASSERT_TRUE(add_scan(*database_, owned("2024-01-01T00:00:00+00:00", std::nullopt), "completed"));
  ASSERT_TRUE(add_scan(*database_, owned("2024-01-02T00:00:00+00:00", a), "completed"));
  // Written through the import on purpose: that path has to keep the owner too.
  ASSERT_TRUE(import_scan(*database_, owned("2024-01-03T00:00:00+00:00", b)));
  struct Case {
    const char* name;
    VisibleTo viewer;
    std::vector<std::string> started;
  };
  const Case cases[] = {
      {"everyone's scans",
       std::nullopt,
       {"2024-01-03T00:00:00+00:00", "2024-01-02T00:00:00+00:00", "2024-01-01T00:00:00+00:00"}},
      {"A", a, {"2024-01-02T00:00:00+00:00", "2024-01-01T00:00:00+00:00"}},
      {"B", b, {"2024-01-03T00:00:00+00:00", "2024-01-01T00:00:00+00:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = scan_history(*database_, 10, c.viewer);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> started;
    for (const auto& row : *rows) started.push_back(row.started_at);
    EXPECT_EQ(started, c.started);
    // The list, the count and the statistics must apply the same filter, or a person would see a
    // total that does not fit the rows shown.
    EXPECT_EQ(*count_history_scans(*database_, c.viewer), c.started.size());
    EXPECT_EQ(count_scans(*database_, AppStats{}, c.viewer).scans_completed, c.started.size());
  }
  EXPECT_EQ(scan_history(*database_, 10, b)->front().owner_sid, b);
}

TEST_F(DbRows, OddStoredValuesAndTheLastFullScan) {
  // Written with plain SQL, since the typed functions would not store a negative count, text in a
  // number column or a NULL status.
  exec_on_file(
      database_->file(),
      "INSERT INTO scan_history (id, scan_type, started_at, completed_at, files_scanned, threats_found, "
      "duration_secs, status, not_checked) VALUES "
      "('a', 'full', '2024-01-01T01:00:00+00:00', '2024-01-01T02:00:00+00:00', -3, 'x', NULL, NULL, -7),"
      "('b', 'full', '2024-01-02T01:00:00+00:00', 'damaged', 1, 1, 1, 'completed', 0),"
      "('c', 'full', '2024-01-03T01:00:00+00:00', '', 1, 1, 1, 'checking', 0)");
  auto rows = scan_history(*database_, 10);
  ASSERT_TRUE(rows.has_value());
  // The last row is the oldest start, "a", the one with the odd numbers.
  const auto& odd = rows->back();
  // Negative numbers and text read as 0 instead of failing the row or wrapping round to a huge
  // unsigned value; a NULL status reads as "completed".
  EXPECT_EQ(odd.files_scanned, 0u);
  EXPECT_EQ(odd.threats_found, 0u);
  EXPECT_EQ(odd.not_checked, 0u);
  EXPECT_EQ(odd.status, "completed");
  // The running scan and the damaged end time are passed over; the one that
  // finished counts from its start.
  EXPECT_EQ(last_full_scan_at(*database_), DateTime::parse_rfc3339("2024-01-01T01:00:00+00:00").value());
  ASSERT_TRUE(set_scan_status_where(*database_));
  EXPECT_EQ(query_file(database_->file(), "SELECT COUNT(*) FROM scan_history WHERE status = 'checking'"),
            std::vector<std::string>{"0"});
}

TEST_F(DbRows, StatisticsAndUpdateHistory) {
  // A new database already has its statistics row, all zeros.
  EXPECT_EQ(*app_stats(*database_), AppStats{});
  ASSERT_TRUE(save_app_stats(*database_, AppStats{5, 6, 7, 8}));
  EXPECT_EQ(*app_stats(*database_), (AppStats{5, 6, 7, 8}));
  // The changed values are returned as stored: 5 + 2 = 7 blocked, the rest untouched.
  auto changed = update_app_stats(*database_, [](AppStats& s) { s.threats_blocked += 2; });
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, (AppStats{7, 6, 7, 8}));
  exec_on_file(database_->file(), "UPDATE app_stats SET files_monitored = NULL");
  EXPECT_EQ(app_stats(*database_)->files_monitored, 0u);
  exec_on_file(database_->file(), "DELETE FROM app_stats");
  // A missing row is an error, unlike a NULL column, which reads as 0. Callers cannot take it for
  // zeros.
  EXPECT_EQ(app_stats(*database_).error().carried(), "Query returned no rows");

  ASSERT_TRUE(add_update_history(*database_, "model", "1.0", "first", "completed"));
  ASSERT_TRUE(add_update_history(*database_, "model", "2.0", "second", "failed"));
  // The limit is applied after sorting newest first, so one row means the latest update, even a
  // failed one.
  auto newest = update_history(*database_, 1);
  ASSERT_TRUE(newest.has_value());
  ASSERT_EQ(newest->size(), 1u);
  EXPECT_EQ(newest->front().version, "2.0");
  EXPECT_EQ(newest->front().id.size(), 36u);
  EXPECT_TRUE(newest->front().applied_at.ends_with("+00:00"));
  EXPECT_EQ(update_history(*database_, 10)->size(), 2u);
}

TEST_F(DbRows, QuarantineRowsAreListedWhileQuarantined) {
  const QuarantineItem first{"q1", "a.exe", "C:\\a.exe", "Trojan", "high", "2024-01-01T00:00:00+00:00", 12};
  const QuarantineItem second{"q2", "b.exe", "C:\\b.exe", "Worm", "low", "2024-02-01T00:00:00+00:00", 34};
  ASSERT_TRUE(add_quarantine_item(*database_, first));
  ASSERT_TRUE(add_quarantine_item(*database_, second));
  EXPECT_EQ(*quarantined_items(*database_), (std::vector<QuarantineItem>{second, first}));
  ASSERT_TRUE(mark_quarantine_restored(*database_, "q1"));
  EXPECT_EQ(*quarantined_items(*database_), (std::vector<QuarantineItem>{second}));
  // Restoring changes the row's state and does not delete it: the table still holds two rows while
  // the list shows one.
  EXPECT_EQ(query_file(database_->file(), "SELECT COUNT(*) FROM quarantine_items"),
            std::vector<std::string>{"2"});
  // Adding an id that is already stored replaces its row and lists it as quarantined again, so the
  // restored item comes back and the list has two.
  QuarantineItem again = first;
  again.threat_name = "Trojan.B";
  ASSERT_TRUE(add_quarantine_item(*database_, again));
  EXPECT_EQ(quarantined_items(*database_)->size(), 2u);
  // Deleting an id that is not there is a success, so a delete can be repeated.
  ASSERT_TRUE(delete_quarantine_item(*database_, "no such id"));
  exec_on_file(database_->file(), "UPDATE quarantine_items SET size = -4 WHERE id = 'q2'");
  // The front item is q2, the one quarantined later; its negative size reads as 0.
  EXPECT_EQ(quarantined_items(*database_)->front().size, 0u);
}

TEST_F(DbRows, QuarantineRowsKeepTheirOwnersAndEachPersonSeesTheirs) {
  QuarantineItem machine{"q1", "a.exe", "/a.exe", "Trojan", "high", "2024-01-01T00:00:00+00:00", 12};
  QuarantineItem of_a{"q2", "b.exe", "/tmp/b.exe", "Worm", "low", "2024-02-01T00:00:00+00:00", 34};
  of_a.owner_sid = "S-1-22-1-54321";
  of_a.file_owner_sid = "S-1-22-1-54322";
  ASSERT_TRUE(add_quarantine_item(*database_, machine));
  ASSERT_TRUE(add_quarantine_item(*database_, of_a));
  EXPECT_EQ(*quarantined_items(*database_), (std::vector<QuarantineItem>{of_a, machine}));
  // Owner ids are compared without regard to case, so the lower-case spelling finds the same
  // items.
  EXPECT_EQ(*quarantined_items(*database_, std::string("s-1-22-1-54321")),
            (std::vector<QuarantineItem>{of_a, machine}));
  // This viewer owns the file but not the quarantine row. Only owner_sid decides who sees an item,
  // so just the machine's item is listed.
  EXPECT_EQ(*quarantined_items(*database_, std::string("S-1-22-1-54322")),
            (std::vector<QuarantineItem>{machine}));
  // Neither owner is part of the item's text.
  EXPECT_EQ(codec::to_text(of_a).find("S-1-22"), std::string::npos);
}

TEST_F(DbRows, ActivityLogKeepsTheNewest200) {
  for (int i = 0; i < 201; ++i) {
    ASSERT_TRUE(
        activity::add(*database_, "file.deleted", "recycle_bin", i % 2 == 0, "line " + std::to_string(i)));
  }
  auto lines = activity::list(*database_, 1000);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 200u);
  EXPECT_EQ(lines->front().message, "line 200");
  EXPECT_EQ(lines->back().message, "line 1");
  // Even numbers were stored as done, so an odd line must come back false.
  EXPECT_FALSE(lines->at(1).done);  // line 199
  EXPECT_TRUE(activity::list(*database_, 0)->empty());
  // Lines with one time come back newest-inserted first; a line that does not
  // read is left out.
  exec_on_file(
      database_->file(),
      "DELETE FROM activity_log; INSERT INTO activity_log VALUES ('1', 'k', 's', 1, 'first', 'same'),"
      "('2', 'k', 's', 'yes', 'bad', 'same'), ('3', 'k', 's', 0, 'second', 'same')");
  // All three rows carry the same time text, so only the order of insertion can separate them. The
  // second has a word where done needs a number and is skipped without failing the list.
  auto same = activity::list(*database_, 10);
  ASSERT_EQ(same->size(), 2u);
  EXPECT_EQ(same->at(0).message, "second");
  EXPECT_EQ(same->at(1).message, "first");
}

}  // namespace
}  // namespace app_lib::db::sqlite
