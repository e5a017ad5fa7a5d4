// The list steps over the threat log, the ignored updates and a process list.
#include "engine/firewall/report_lists.h"

#include <gtest/gtest.h>

#include "engine/fleet/threat_ref.h"

namespace app_lib::engine::lists {
namespace report_lists_test {

// Held as an optional because the list steps also accept no cut-off at all. The value() call
// throws if the text does not parse, so a bad constant stops the program before any test runs.
const std::optional<DateTime> kReportSince = DateTime::parse_rfc3339("2026-03-01T10:00:00Z").value();

// Fills name, path and severity with fixed values, so a test passes only the four fields that vary
// and overwrites the rest on the returned row.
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

TEST(ReportListsThreatRows, WhichRowsAReportCarries) {
  struct Case {
    const char* type;
    const char* action;
    const char* at;
    bool kept;
  };
  // Times are compared as instants, not as text: 08:00 at +02:00 is 06:00Z on 2 March, after the
  // cut-off, while 09:59:59.999Z is one millisecond too early. A time that cannot be parsed drops
  // the row.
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
    // Repeats each row without a cut-off, so even those marked as kept must be refused.
    EXPECT_FALSE(reported_since(c.type, c.action, c.at, std::nullopt)) << "no cut-off time sends nothing";
  }
}

TEST(ReportListsThreatRows, FindingsStopAtTheLimitAndRecordsAreCut) {
  std::vector<db::Finding> findings;
  for (int n = 0; n < 4; ++n) {
    db::Finding f;
    // The cast assigns just the log entry part of the finding; state is set separately below. Row
    // 1 is the privacy one.
    static_cast<db::ThreatLogEntry&>(f) = row_of("id" + std::to_string(n), n == 1 ? "privacy" : "virus",
                                                 "reported", "2026-03-02T08:00:0" + std::to_string(n) + "Z");
    f.path += std::to_string(n);
    // The action of all four is "reported", so finding 2 can be dropped only because of its state.
    f.state = n == 2 ? "blocked_by_windows" : "needs_action";
    findings.push_back(f);
  }
  findings[3].state = "quarantined";
  // The limit of 5 is above the four findings, so filtering alone decides here: 1 goes for its
  // type and 2 for its state, leaving 0 and 3. The later call with limit 1 cuts those two to one.
  auto refs = finding_refs_since(findings, kReportSince, 5);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0], std::pair(fleet::threat_ref(findings[0]), std::string("needs_action")));
  EXPECT_EQ(refs[1].second, "quarantined");
  EXPECT_EQ(finding_refs_since(findings, kReportSince, 1).size(), 1u);

  // This row goes over each bound at once: the 70-character id is cut to 56, the 200-character
  // name to 160, and a severity outside the known words is left out instead of being passed on.
  // Type and action are also translated, "process" to "behaviour" and "alerted" to "reported".
  auto alert = row_of(std::string(70, 'a'), "process", "alerted", "2026-03-02T08:00:00Z");
  alert.name = std::string(200, 'n');
  alert.severity = "severe";
  const std::vector<db::ThreatLogEntry> rows = {
      alert, row_of("q1", "virus", "quarantined", "2026-03-02T09:00:00Z"),
      row_of("old", "virus", "quarantined", "2026-02-01T09:00:00Z")};
  // The row from February lies before the cut-off, so two of three remain, in their original
  // order.
  auto records = threat_records_since(rows, kReportSince);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ref, std::string(56, 'a'));
  EXPECT_EQ(records[0].name.size(), 160u);
  EXPECT_EQ(records[0].severity, std::nullopt);
  EXPECT_EQ(records[0].kind, "behaviour");
  EXPECT_EQ(records[0].action, "reported");
  EXPECT_EQ(records[1].action, "quarantined");
  EXPECT_EQ(records[1].kind, "file");
  EXPECT_EQ(records[1].severity, "high");
}

TEST(ReportListsThreatRows, SeverityAndTimeAreTidied) {
  struct Case {
    const char* severity;
    const char* detected_at;
    std::optional<std::string> severity_sent;
    std::optional<std::string> time_sent;
  };
  // Severity is trimmed and lower-cased before it is checked. Times keep their own offset and are
  // not moved to UTC: Z is written as +00:00, an all-zero fraction disappears, and .500 stays at
  // three digits.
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
    // No cut-off is applied on this path, so a row with an unreadable time still yields a record,
    // just without the time.
    const auto sent = report_threat(row);
    EXPECT_EQ(sent.severity, c.severity_sent) << c.severity;
    EXPECT_EQ(sent.detected_at, c.time_sent) << c.detected_at;
  }
}

TEST(ReportListsIgnoredUpdates, AnEntryAppliesWhileItsVersionIsOffered) {
  // Keeps the available version and the offer apart, since an app may have either, both or
  // neither; without an offer the field stays unset.
  auto app = [](std::string id, bool mine, std::optional<std::string> available,
                std::optional<std::string> offer) {
    app_lib::software::App a;
    a.id = std::move(id);
    a.for_this_user = mine;
    a.available = std::move(available);
    if (offer) a.offer = app_lib::software::UpdateOffer{*offer, false};
    return a;
  };
  const std::vector<app_lib::software::Ignored> ignored = {
      {"Vendor.Editor", false, "2.0"},  // the offer moved on to 2.1
      {"vendor.player", false, "5.1"},  // matched without regard to case
      {"Vendor.Tool", true, "1.0"},     // listed only for all users
      {"Vendor.Gone", false, "3.0"},    // no such app any more
      {"Vendor.Bare", false, "1.0"},    // an app with no version never matches
  };
  const std::vector<app_lib::software::App> apps = {
      app("Vendor.Editor", false, "2.0", "2.1"), app("Vendor.Player", false, "5.1", std::nullopt),
      app("Vendor.Tool", false, "1.0", std::nullopt), app("Vendor.Bare", false, std::nullopt, std::nullopt)};
  // The offer's version counts before the available one: the editor's 2.0 equals its available
  // version but not its offer of 2.1, so it falls away. The player has no offer, so its available
  // 5.1 is compared. The result is the ignored entry itself, with its own spelling of the id.
  EXPECT_EQ(ignored_still_applying(ignored, apps), (std::vector<app_lib::software::Ignored>{ignored[1]}));
}

TEST(ReportListsProcesses, OnlyTheProcessesStillRunning) {
  platform::processes::ProcessInfo shell;
  shell.pid = 40;
  shell.name = "explorer.exe";
  shell.path = "/usr/bin/explorer.exe";
  shell.user_sid = "S-1-22-1-1000";
  shell.session = 2;
  shell.started = 777;
  platform::processes::ProcessInfo other;
  other.pid = 41;
  other.name = "other";
  // The wanted process comes second, so it has to be found by pid and not by position. Pid 99 is
  // missing from the snapshot and gives no entry; 41 is present but was not asked for.
  const std::vector<platform::processes::ProcessInfo> snapshot = {other, shell};
  const std::vector<std::uint32_t> pids = {40, 99};
  EXPECT_EQ(
      process_entries(pids, snapshot),
      (std::vector<ProcessEntry>{{"explorer.exe", "/usr/bin/explorer.exe", "S-1-22-1-1000", 2, 777, 40}}));
  // This test's own process is in a fresh list.
  const std::vector<std::uint32_t> own = {platform::processes::current_pid()};
  // The size is asserted first because the next line indexes the list. The test's own pid is used
  // since that process is certain to be running during both calls.
  ASSERT_EQ(process_entries(own).size(), 1u);
  EXPECT_EQ(process_entries(own)[0].pid, own[0]);
}

}  // namespace report_lists_test
}  // namespace app_lib::engine::lists
