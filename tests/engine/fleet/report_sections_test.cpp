// The report's threat rows and reviewed alerts, built from a threat log.
#include <gtest/gtest.h>

#include "engine/fleet/enrollment.h"
#include "engine/fleet/report_sections.h"
#include "engine/fleet/sections.h"
#include "store/db/db_test_support.h"
#include "store/db/reviewed.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::fleet {
namespace {

namespace sq = db::sqlite;

// Severity words are trimmed and lower-cased, then matched whole. The trim includes the
// non-breaking space, written here as the bytes C2 A0, but a space inside a word is left alone, so
// "hi gh" matches nothing.
TEST(FleetReportSections, SeverityWordsAndMembershipStart) {
  const std::pair<const char*, std::optional<std::string>> words[] = {
      {" High ", "high"}, {"CRITICAL", "critical"}, {"\xC2\xA0low\t", "low"}, {"Medium", "medium"},
      {"severe", std::nullopt}, {"", std::nullopt}, {"hi gh", std::nullopt}};
  for (const auto& [in, want] : words) EXPECT_EQ(report_severity(in), want) << in;

  const DateTime now = DateTime::from_civil(2025, 3, 1, 0, 0, 0);
  const std::optional<std::string> enrolled = "2025-01-01T00:00:00+00:00";
  // The recorded start wins if it can be read and is not later than now, even when it is before
  // the enrolment, and it is returned as written. Otherwise the enrolment time stands in, and with
  // neither there is no start.
  EXPECT_EQ(membership_start("2024-06-01T00:00:00Z", enrolled, now), "2024-06-01T00:00:00Z");
  EXPECT_EQ(membership_start("2026-06-01T00:00:00Z", enrolled, now), enrolled);  // later than now
  EXPECT_EQ(membership_start("last spring", enrolled, now), enrolled);
  EXPECT_EQ(membership_start(std::nullopt, std::nullopt, now), std::nullopt);
}

// The cut-off shared by the row tests. It is optional because the functions under test take a
// missing cut-off as a case of its own.
const std::optional<DateTime> kReportSince = DateTime::parse_rfc3339("2026-03-01T10:00:00Z").value();

// Fills the fields the filters do not look at with fixed values, so that a test names only the id,
// type, action and time it is about.
db::ThreatLogEntry row_of(std::string id, std::string type, std::string action, std::string at) {
  db::ThreatLogEntry row;
  row.id = std::move(id);
  row.name = "EICAR-Test-File";
  row.path = "/home/ada/Downloads/sample.com";
  row.severity = "high";
  row.threat_type = std::move(type);
  row.action = std::move(action);
  row.detected_at = std::move(at);
  return row;
}

// A row must be at or after the cut-off, must not be of the privacy type and must not have been
// blocked by Windows.
TEST(FleetReportRows, WhichRowsAReportCarries) {
  struct Case {
    const char* type;
    const char* action;
    const char* at;
    bool kept;
  };
  // Times are compared as instants: 08:00 at +02:00 is 06:00 UTC on 2 March, still after the
  // cut-off. One millisecond before it is already too early. Privacy is matched as a whole word in
  // any case, and a time that cannot be read drops the row.
  const Case cases[] = {
      {"virus", "quarantined", "2026-03-01T10:00:00Z", true},  // exactly at the cut-off
      {"virus", "reported", "2026-03-01T09:59:59.999Z", false},
      {"virus", "reported", "2026-03-02T08:00:00+02:00", true},
      {"Privacy", "alerted", "2026-03-02T08:00:00Z", false},
      {"PRIVACY", "alerted", "2026-03-02T08:00:00Z", false},
      {"privacy!", "alerted", "2026-03-02T08:00:00Z", true},  // not the word itself
      {"virus", "blocked_by_windows", "2026-03-02T08:00:00Z", false},
      {"virus", "reported", "yesterday", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reported_since(c.type, c.action, c.at, kReportSince), c.kept)
        << c.type << " " << c.action << " " << c.at;
    // Run for each case, so even rows that pass the other tests are held back when the cut-off is
    // missing.
    EXPECT_FALSE(reported_since(c.type, c.action, c.at, std::nullopt)) << "no cut-off time sends nothing";
  }
}

TEST(FleetReportRows, FindingsStopAtTheLimitAndRecordsAreCut) {
  std::vector<db::Finding> findings;
  // Of the four findings, 0 and 3 are kept. Number 1 has the privacy type and number 2 the state
  // blocked_by_windows.
  for (int n = 0; n < 4; ++n) {
    db::Finding f;
    // Assigns only the log-entry part of the finding; its state is set separately below. The
    // action is "reported" for each of them, so it is the state that drops number 2.
    static_cast<db::ThreatLogEntry&>(f) = row_of("id" + std::to_string(n), n == 1 ? "privacy" : "virus",
                                                 "reported", "2026-03-02T08:00:0" + std::to_string(n) + "Z");
    f.path += std::to_string(n);
    f.state = n == 2 ? "blocked_by_windows" : "needs_action";
    findings.push_back(f);
  }
  findings[3].state = "quarantined";
  // The limit of 5 is above the two that qualify, so the filters alone decide this count. The call
  // with a limit of 1 below shows the cut.
  auto refs = finding_refs_since(findings, kReportSince, 5);
  ASSERT_EQ(refs.size(), 2u);
  // Each ref is paired with the finding's present state and not with its logged action, which is
  // why the second reads "quarantined".
  EXPECT_EQ(refs[0], std::pair(threat_ref(findings[0]), std::string("needs_action")));
  EXPECT_EQ(refs[1].second, "quarantined");
  EXPECT_EQ(finding_refs_since(findings, kReportSince, 1).size(), 1u);

  // Each oversized or unknown value shows one rule of threat_row: 70 characters of id are cut to
  // 56, 200 of name to 160, and the unknown severity is left out.
  auto alert = row_of(std::string(70, 'a'), "process", "alerted", "2026-03-02T08:00:00Z");
  alert.name = std::string(200, 'n');
  alert.severity = "severe";
  const auto behaviour = threat_row(alert);
  EXPECT_EQ(behaviour.ref, std::string(56, 'a'));
  EXPECT_EQ(behaviour.name.size(), 160u);
  EXPECT_EQ(behaviour.severity, std::nullopt);
  EXPECT_EQ(behaviour.kind, "behaviour");
  // The logged action "alerted" is sent as "reported", while "quarantined" goes through unchanged
  // below. Keys for sent rows use the word as sent, so they start with "reported:" for an alert.
  EXPECT_EQ(behaviour.action, "reported");
  const auto file = threat_row(row_of("q1", "virus", "quarantined", "2026-03-02T09:00:00Z"));
  EXPECT_EQ(file.action, "quarantined");
  EXPECT_EQ(file.kind, "file");
  EXPECT_EQ(file.severity, "high");
}

// A severity or time that cannot be read is left out and not passed on as it stands, so the
// console gets a tidy value or none.
TEST(FleetReportRows, SeverityAndTimeAreTidied) {
  struct Case {
    const char* severity;
    const char* detected_at;
    std::optional<std::string> severity_sent;
    std::optional<std::string> time_sent;
  };
  // Times keep their own offset and are not moved to UTC; Z is only rewritten as +00:00. A
  // fraction of .500 is kept, but .000000 is dropped.
  const Case cases[] = {
      {" High ", "2026-03-02T08:00:00Z", "high", "2026-03-02T08:00:00+00:00"},
      {"CRITICAL", "2026-03-02T10:15:00.500+02:00", "critical", "2026-03-02T10:15:00.500+02:00"},
      {"\tmedium\n", "2026-03-02T08:00:00.000000-05:30", "medium", "2026-03-02T08:00:00-05:30"},
      {"severe", "yesterday", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto row = row_of("id", "virus", "reported", c.detected_at);
    row.severity = c.severity;
    const auto sent = threat_row(row);
    EXPECT_EQ(sent.severity, c.severity_sent) << c.severity;
    EXPECT_EQ(sent.detected_at, c.time_sent) << c.detected_at;
  }
}

// Works on a real threat log, so the tests cover the query as well as the filters and the order of
// the rows.
class FleetThreatRows : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
  }
  void add_row(std::string id, std::string type, std::string action, std::string at) {
    db::ThreatLogEntry row;
    row.id = std::move(id);
    row.name = "Sample";
    // Built from row.id, because the parameter has already been moved from. The path follows from
    // the id alone, which lets the tests work out a row's key without reading it back.
    row.path = "C:\\Users\\ada\\" + row.id + ".exe";
    row.severity = "high";
    row.threat_type = std::move(type);
    row.action = std::move(action);
    row.detected_at = std::move(at);
    ASSERT_TRUE(sq::import_threat(*database_, row));
  }
  db::Database& db() { return *database_; }
  db::testing::TempFolder temp_;
  std::shared_ptr<db::Database> database_;
};

// Rows not sent yet come first, then sent ones, newest first within both groups, and the whole is
// capped at 50.
TEST_F(FleetThreatRows, OnlyTheMembershipUnsentFirstAtMostFifty) {
  const DateTime now = DateTime::now();
  add_row("before", "virus", "reported", "2025-01-01T09:59:59Z");
  EXPECT_TRUE(threats_section(db(), {}, {}, now).empty());  // no enrolment time: nothing
  ASSERT_TRUE(sq::set_setting(db(), kEnrolledAtKey, "2025-01-01T10:00:00+00:00"));
  add_row("exactly", "virus", "reported", "2025-01-01T10:00:00Z");
  add_row("webcam", "Privacy", "alerted", "2025-01-02T10:00:00Z");
  add_row("refused", "virus", "blocked_by_windows", "2025-01-02T10:00:00Z");
  auto rows = threats_section(db(), {}, {}, now);
  // Only the row at the very second of enrolment is left: "before" is one second early, "webcam"
  // is a privacy row and "refused" was blocked by Windows.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, "C:\\Users\\ada\\exactly.exe");

  // 10 rows not sent yet and 100 sent: the 10, then the 40 newest sent ones.
  std::set<std::string> sent;
  // The rows are one second apart, from 10:00:00 to 10:01:49, so a higher number is a newer row.
  for (int i = 0; i < 110; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2025-02-01T10:%02d:%02dZ", i / 60, i % 60);
    const std::string id = "r" + std::to_string(i);
    add_row(id, "virus", "reported", at);
    // Only name, path and action are filled in. The key therefore has to come from these alone to
    // match the logged row, which also has an id, a severity and a time.
    db::ThreatLogEntry entry;
    entry.name = "Sample";
    entry.path = "C:\\Users\\ada\\" + id + ".exe";
    entry.action = "reported";
    // The ten multiples of 11 from 0 to 99 stay unsent, and the other 100 are marked as sent.
    if (i % 11 != 0) sent.insert(threat_key(threat_row(entry)));
  }
  // Left out of the set, this row would be an eleventh unsent one and shift the positions checked
  // below.
  sent.insert(threat_key(rows[0]));  // the row at the enrolment time went before
  ASSERT_EQ(sent.size(), 101u);
  rows = threats_section(db(), {}, sent, now);
  ASSERT_EQ(rows.size(), 50u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(sent.contains(threat_key(rows[i]))) << i;
  for (std::size_t i = 10; i < 50; ++i) EXPECT_TRUE(sent.contains(threat_key(rows[i]))) << i;
  // 109 is no multiple of 11, so it is the newest sent row and opens the second group. 99 is the
  // largest multiple and leads the first, although ten newer rows exist.
  EXPECT_EQ(rows[10].path, "C:\\Users\\ada\\r109.exe");  // the newest sent row
  EXPECT_EQ(rows[0].path, "C:\\Users\\ada\\r99.exe");    // the newest unsent row

  // A filter that refuses each row empties the section. The {} passed in the earlier calls means
  // no filter, not one that refuses.
  const AdmitsRow none = [](const db::ThreatLogEntry&) { return false; };
  EXPECT_TRUE(threats_section(db(), none, {}, now).empty());
}

// Alerts already reviewed are put on the sending list at the first call. One is then sent only if
// the console knows it, either from a report that carried it or because it waits there.
TEST_F(FleetThreatRows, ReviewedAlertsSeededOnceAndSentWhenTheConsoleKnowsThem) {
  // The review is stored under the full 70-character id, but the console knows the alert by its
  // first 56. Seeding has to shorten it, or the two would never match.
  const std::string alert_id(70, 'a');
  add_row(alert_id, "Suspicious Process", "alerted", "2025-01-02T10:00:00Z");
  add_row("other", "virus", "alerted", "2025-01-02T10:00:00Z");
  ASSERT_TRUE(sq::add_reviewed_detection(db(), alert_id));
  ASSERT_TRUE(sq::add_reviewed_detection(db(), "other"));
  const std::string shortened(56, 'a');
  EXPECT_EQ(reviewed_alerts(db(), {"reported:" + shortened}), std::vector<std::string>{shortened});
  // "other" was reviewed and has the action "alerted" too, but its type is virus, so it is not put
  // on the list.
  EXPECT_EQ(reviews_to_send(db()), std::vector<std::string>{shortened});  // only the monitor alert
  auto seeded = sq::get_setting(db(), kReviewsSeededKey);
  ASSERT_TRUE(seeded && *seeded);
  EXPECT_TRUE((*seeded)->ends_with("+00:00"));

  // Not carried as reported and not waiting in the console: kept, not sent.
  EXPECT_TRUE(reviewed_alerts(db(), {}).empty());
  const std::vector<std::string> waiting{shortened};
  // Being on the console's waiting list is enough by itself: the set of sent keys in the next call
  // is empty.
  ASSERT_TRUE(sq::add_console_waiting(db(), waiting));
  EXPECT_EQ(reviewed_alerts(db(), {}), std::vector<std::string>{shortened});

  // Seeded once: a later reviewed alert is not picked up again by seeding.
  forget_sent_reviews(db(), std::vector<std::string>{shortened});
  // The review is still in the database, and the key matches again. What keeps it from being sent
  // a second time is the seeding mark stored by the first call.
  EXPECT_TRUE(reviewed_alerts(db(), {"reported:" + shortened}).empty());
}

}  // namespace
}  // namespace app_lib::fleet
