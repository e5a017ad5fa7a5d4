/*
 * Runs rounds of the alert loop by hand against a temporary database, a scripted service and a
 * clock that stands at 12:00 UTC on 1 March 2025, then checks the notices shown, the requests made
 * and the settings left behind. A round hands over ransomware rows first, then looks at console
 * changes, then at new threats. What was already told or handed over is kept in database settings,
 * so a test can build a fresh loop for each round and still see the earlier progress. Switching
 * the scripted service off makes the loop read the same data from the local database.
 */
#include "app/alerts/alert_loop.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/alerts/alerts_test_support.h"
#include "app/alerts/new_threats.h"
#include "base/records/record.h"
#include "engine/fleet/sections.h"
#include "net/api/log_capture.h"
#include "store/db/threat_log.h"

namespace app_lib::alerts {
namespace {

using testing::AlertDatabase;
using testing::FakeService;
using testing::Shown;
using testing::TestClock;

const std::string_view kConsoleTitle = "A setting was changed from the console";

class AlertsLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Threats before the loop's time are already told, so each test sees only its own.
    database_.set(kAlertsLastSeenKey, "2025-03-01T11:00:00+00:00");
  }

  // Each call gives a new loop over the same database, service and collector, so two calls in one
  // test act like a restart: what the second loop knows of the first comes from the store.
  std::unique_ptr<AlertLoop> loop() {
    return std::make_unique<AlertLoop>(
        AlertLoopDeps{database_.source(), service_, shown_.sink(), clock_.clock()});
  }
  // Writes to the app's own threat log, which is not the list the scripted service returns as
  // detections. The ASSERT inside ends this helper on failure, not the test that called it.
  void record(std::string id, std::string detected_at, std::string threat_type, std::string action,
              std::string name = "Ransom.Burst") {
    engine::scanner::ThreatInfo info{
        id, name, "C:\\Users\\amy\\Documents", "critical", threat_type, detected_at, "malicious"};
    ASSERT_TRUE(db::sqlite::record_threat(*database_, info, std::nullopt, action).has_value());
  }
  // Replaces the whole local list, so a test that adds a change must repeat the earlier ones.
  void keep_console_changes(const std::vector<fleet::ConsoleChange>& changes) {
    database_.set(fleet::kConsoleChangesKey, codec::to_text(changes));
  }

  AlertDatabase database_;
  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  Shown shown_;
  TestClock clock_;  // 2025-03-01T12:00:00Z
};

TEST_F(AlertsLoop, WaitsFifteenSecondsAndEndsWithoutADatabase) {
  auto task = loop();
  EXPECT_EQ(task->first_wait(), Seconds{15});
  EXPECT_EQ(task->round(), Seconds{15});
  // The first round made requests of its own; they are dropped so that the check below sees just
  // the loop without a database.
  service_->asked.clear();

  // The source yields a null database. The round then answers with no next wait, which ends the
  // task, and does so before asking the service anything.
  AlertLoop without(AlertLoopDeps{[] { return std::shared_ptr<db::Database>(); }, service_, shown_.sink()});
  EXPECT_EQ(without.round(), std::nullopt);
  EXPECT_TRUE(service_->asked.empty());
}

TEST_F(AlertsLoop, ServiceDownUsesTheLocalListsAndSendsNothing) {
  service_->up = false;
  keep_console_changes({{"c1", "2025-03-01T10:00:00+00:00", "Acme turned on USB Guard"}});
  // Both rows are later than the 11:00 marker from SetUp, so they are counted together as 2
  // threats.
  record("t1", "2025-03-01T11:59:00+00:00", "malware", "quarantined", "Trojan.Agent");
  record("r1", "2025-03-01T11:58:00+00:00", "ransomware", "alerted");
  api::LogCapture log;

  loop()->round();
  EXPECT_TRUE(service_->asked.empty());
  // r1 would qualify for handing over, but with the service down the list stays unwritten, so the
  // row is not marked as sent.
  EXPECT_EQ(database_.get(kAlertsForwardedKey), std::nullopt);
  // First round: the console's marker is set, nothing of the console is told.
  EXPECT_EQ(database_.get(kConsoleChangesToldKey), "2025-03-01T10:00:00+00:00");
  const auto notices = shown_.take();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Notice{"2 threats found — Corvantis",
                                "Click to see what was found and what was done.", "/quarantine"}));
  EXPECT_EQ(log.starting("info app_lib::alerts "),
            std::vector<std::string>{"Telling the person: 2 threats found — Corvantis"});
}

TEST_F(AlertsLoop, ConsoleChangesNewerThanTheMarkerAreToldInListOrderOnce) {
  service_->up = false;
  keep_console_changes({{"c1", "2025-03-01T10:00:00+00:00", "Acme turned on USB Guard"}});
  loop()->round();
  EXPECT_TRUE(shown_.take().empty());

  // The marker stands at 10:00 from the first round. c1 has exactly that time and is not told
  // again; c2 and c3 are later and are told in list order, after which the marker moves to 11:30.
  keep_console_changes({{"c1", "2025-03-01T10:00:00+00:00", "Acme turned on USB Guard"},
                        {"c2", "2025-03-01T11:00:00+00:00", "Acme turned off gaming mode"},
                        {"c3", "2025-03-01T11:30:00+00:00", "Acme set a scan for Mondays"}});
  api::LogCapture log;
  // A new loop over the same store, as after a restart: the marker holds.
  loop()->round();
  EXPECT_EQ(shown_.take(),
            (std::vector<Notice>{{std::string(kConsoleTitle), "Acme turned off gaming mode", "/settings"},
                                 {std::string(kConsoleTitle), "Acme set a scan for Mondays", "/settings"}}));
  EXPECT_EQ(log.starting("info app_lib::alerts "),
            (std::vector<std::string>{"Telling the person: Acme turned off gaming mode",
                                      "Telling the person: Acme set a scan for Mondays"}));
  EXPECT_EQ(database_.get(kConsoleChangesToldKey), "2025-03-01T11:30:00+00:00");

  loop()->round();
  EXPECT_TRUE(shown_.take().empty());
}

TEST_F(AlertsLoop, ConsoleNoticesIgnoreTheThreatSwitchAndComeFromTheServiceWhenUp) {
  database_.set(kNotifyThreatsKey, "false");
  database_.set(kConsoleChangesToldKey, "2025-03-01T10:00:00+00:00");
  // This local change is newer than the marker, so it would show up as a notice if the loop read
  // the local list here.
  keep_console_changes({{"local", "2025-03-01T11:50:00+00:00", "never read while the service is up"}});
  service_->changes =
      std::vector<fleet::ConsoleChange>{{"c2", "2025-03-01T11:00:00+00:00", "Acme turned on Web Protection"}};
  loop()->round();
  EXPECT_EQ(
      shown_.take(),
      (std::vector<Notice>{{std::string(kConsoleTitle), "Acme turned on Web Protection", "/settings"}}));

  // A failed request gives an empty list: nothing told, the marker stays.
  service_->changes = std::unexpected(std::string("The service did not answer."));
  loop()->round();
  EXPECT_TRUE(shown_.take().empty());
  EXPECT_EQ(database_.get(kConsoleChangesToldKey), "2025-03-01T11:00:00+00:00");
}

TEST_F(AlertsLoop, AlertedRansomwareRowsOfTheLastWeekAreHandedOverOnce) {
  // With the clock at 1 March 12:00 the week reaches back to 22 February 12:00: the row of the
  // 21st is too old, the one of the 23rd is inside. The latter also shows that the type is
  // compared without regard to case. The next two rows fail on the action and on the type.
  record("eight-days", "2025-02-21T12:00:00+00:00", "ransomware", "alerted");
  record("six-days", "2025-02-23T12:00:00+00:00", "Ransomware", "alerted");
  record("quarantined", "2025-03-01T11:00:00+00:00", "ransomware", "quarantined");
  record("process", "2025-03-01T11:00:00+00:00", "Suspicious Process", "alerted");
  record("refused", "2025-03-01T11:10:00+00:00", "ransomware", "alerted");
  service_->refuse_alerts = {"refused"};

  loop()->round();
  ASSERT_EQ(service_->alerts_sent.size(), 1u);
  EXPECT_EQ(service_->alerts_sent[0].id, "six-days");
  // The refused id is left out of the list, which is what lets the next round try it again.
  EXPECT_EQ(database_.get(kAlertsForwardedKey), R"(["six-days"])");

  // The refused row is tried again; the one handed over is not, also after a restart.
  service_->refuse_alerts.clear();
  service_->alerts_sent.clear();
  loop()->round();
  ASSERT_EQ(service_->alerts_sent.size(), 1u);
  EXPECT_EQ(service_->alerts_sent[0].id, "refused");
  EXPECT_EQ(database_.get(kAlertsForwardedKey), R"(["six-days","refused"])");

  service_->alerts_sent.clear();
  // Both candidates are already listed, so none remains. The id x belongs to no row and must still
  // be there afterwards.
  database_.set(kAlertsForwardedKey, R"(["six-days","refused","x"])");
  loop()->round();
  EXPECT_TRUE(service_->alerts_sent.empty());
  // With no candidate the list is not written.
  EXPECT_EQ(database_.get(kAlertsForwardedKey), R"(["six-days","refused","x"])");
}

TEST_F(AlertsLoop, AllRefusedStillWritesAndALongListKeepsItsLast500) {
  std::vector<std::string> ids;
  for (int i = 0; i < 600; ++i) ids.push_back(fmt::format("old-{}", i));
  database_.set(kAlertsForwardedKey, db::sqlite::string_list_text(ids));
  record("r1", "2025-03-01T11:10:00+00:00", "ransomware", "alerted");
  service_->refuse_alerts = {"r1"};
  loop()->round();
  auto kept = db::sqlite::read_string_list(*database_, kAlertsForwardedKey);
  // Nothing was handed over, yet the list was written and cut from 600 to its last 500 ids,
  // old-100 to old-599.
  EXPECT_EQ(kept, std::vector<std::string>(ids.begin() + 100, ids.end()));

  service_->refuse_alerts.clear();
  loop()->round();
  kept = db::sqlite::read_string_list(*database_, kAlertsForwardedKey);
  ASSERT_EQ(kept.size(), 500u);
  // Adding r1 makes 501 ids, so the oldest, old-100, drops out and r1 stands last.
  EXPECT_EQ(kept.front(), "old-101");
  EXPECT_EQ(kept.back(), "r1");
}

TEST_F(AlertsLoop, ThreatsComeFromTheServiceWhenUpAndAFailedReadSkipsThem) {
  // Must not be told while the service is up, although it is newer than the marker.
  record("local", "2025-03-01T11:59:00+00:00", "malware", "reported", "Trojan.Agent");
  service_->rows =
      std::vector<db::ThreatLogEntry>{{"svc", "PUA.Toolbar", "C:\\Temp\\bar.exe", "low", "malware",
                                       "2025-03-01T11:30:00+00:00", "quarantined", "realtime"}};
  loop()->round();
  EXPECT_EQ(shown_.take(),
            (std::vector<Notice>{{"Threat found — Corvantis",
                                  "bar.exe is an unwanted program. Corvantis moved it to quarantine.",
                                  "/threat/svc"}}));
  // One row is fewer than the 50 asked for, so no larger request follows.
  EXPECT_EQ(service_->asked.back(), "detections 50");

  service_->rows = std::unexpected(std::string("The service did not answer."));
  // Puts the marker back before the local row of 11:59. A failed read that fell back to the local
  // log would therefore show a notice; instead the round skips threats and leaves the marker
  // alone.
  database_.set(kAlertsLastSeenKey, "2025-03-01T11:00:00+00:00");
  loop()->round();
  EXPECT_TRUE(shown_.take().empty());
  EXPECT_EQ(database_.get(kAlertsLastSeenKey), "2025-03-01T11:00:00+00:00");
}

// 300 findings in one round are told as 300, from the service or from the
// app's own log; beyond the most the service lists, the title says so.
TEST_F(AlertsLoop, ARoundOfManyFindingsIsToldByTheirWholeCount) {
  // Rows run newest first, one second apart: f0 is at 11:59:59, f60 at 11:58:59 and f299 at
  // 11:55:00. The order matters because the scripted service cuts its list from the end, and the
  // times must stay after 11:00 to count as new.
  const auto findings = [](int n) {
    std::vector<db::ThreatLogEntry> rows;
    for (int i = 0; i < n; ++i) {
      rows.push_back({fmt::format("f{}", i), "Trojan.Agent", "/home/amy/x.exe", "high", "malware",
                      fmt::format("2025-03-01T11:{:02}:{:02}+00:00", 59 - i / 60, 59 - i % 60), "reported",
                      "scan"});
    }
    return rows;
  };
  const Notice many{"300 threats found — Corvantis", "Click to see what was found and what was done.",
                    "/quarantine"};
  service_->rows = findings(300);
  loop()->round();
  EXPECT_EQ(shown_.take(), (std::vector<Notice>{many}));
  // The first 50 rows were all new, so more could lie behind them and the loop asked again for
  // 500.
  EXPECT_EQ(std::vector<std::string>(service_->asked.end() - 2, service_->asked.end()),
            (std::vector<std::string>{"detections 50", "detections 500"}));

  database_.set(kAlertsLastSeenKey, "2025-03-01T11:00:00+00:00");
  // Of 600 rows the service lists 500, all of them new, so the true count is unknown and the title
  // says "At least 500".
  service_->rows = findings(600);
  loop()->round();
  EXPECT_EQ(shown_.take(),
            (std::vector<Notice>{{"At least 500 threats found — Corvantis",
                                  "Click to see what was found and what was done.", "/quarantine"}}));

  // The service away: the app's own threat log, read the same way.
  database_.set(kAlertsLastSeenKey, "2025-03-01T11:00:00+00:00");
  service_->up = false;
  for (const auto& row : findings(300)) {
    engine::scanner::ThreatInfo info{row.id,          row.name,        row.path,    row.severity,
                                     row.threat_type, row.detected_at, "suspicious"};
    ASSERT_TRUE(db::sqlite::record_threat(*database_, info, std::nullopt, "reported").has_value());
  }
  loop()->round();
  EXPECT_EQ(shown_.take(), (std::vector<Notice>{many}));
}

// The ransomware row is needed for record_alert to appear at all; without a candidate there would
// be nothing to hand over.
TEST_F(AlertsLoop, TheRoundAsksInItsOrder) {
  record("r1", "2025-03-01T11:10:00+00:00", "ransomware", "alerted");
  loop()->round();
  EXPECT_EQ(service_->asked, (std::vector<std::string>{"record_alert", "console_changes", "detections 50"}));
}

}  // namespace
}  // namespace app_lib::alerts
