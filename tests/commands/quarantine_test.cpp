// Quarantine of a finding while this build has no vault, and the detection
// history: the marks of each row, with the service link down and up.
#include "commands/quarantine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "commands/command_test_support.h"
#include "db/db_test_support.h"
#include "db/quarantine.h"
#include "db/reviewed.h"
#include "db/threat_log.h"
#include "lib/commands.h"

namespace app_lib::commands::quarantine {
namespace {

namespace fs = std::filesystem;
using db::DetectionHistoryEntry;
using db::ThreatLogEntry;
using db::testing::open_or_fail;
using db::testing::TempFolder;

// A link whose answers are set per request word; a word without an answer
// fails with the link's text, except marks of reviews, which are done.
class ScriptedLink : public testing::FakeLink {
 public:
  // The transparent std::less<> lets find take the string_view op as it is, without building a
  // std::string for each lookup.
  std::map<std::string, json::Value, std::less<>> answers;
  // Records the request before it picks an answer, so a request that then fails still shows up in
  // ops().
  std::expected<json::Value, std::string> request(protection_service::Request request) override {
    sent.push_back(protection_service::request_value(request));
    const std::string_view op = protection_service::request_op_name(request);
    // A mark gets a null value before the map is looked at, so a test need not script it and an
    // entry for that word would have no effect.
    if (op == "mark_reviewed") return json::Value();
    auto it = answers.find(op);
    if (it == answers.end())
      return std::unexpected(std::string("The protection service did not answer: gone"));
    return it->second;
  }
  // The request words in the order they were sent; the tests compare the whole list, so an extra,
  // missing or reordered request fails them.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& r : sent) out.push_back(r.at("op").get<std::string>());
    return out;
  }
};

// Counts backwards: a larger seconds_ago is an older time, so at(now_, 3600) is an hour before
// now_. The second field is set to 0, which leaves whole seconds.
std::string at(const DateTime& now, std::int64_t seconds_ago) {
  return DateTime{now.seconds - seconds_ago, 0}.to_rfc3339();
}

// The parameter order differs from the field order of the aggregate, so the initializer puts them
// back in place. Severity is fixed at high and the source is empty. The default name and type make
// a row that counts as a known threat; tests override them to get an alert or a mild finding.
ThreatLogEntry row(std::string id, std::string path, std::string detected_at, std::string action,
                   std::string name = "Trojan.Test", std::string type = "malware") {
  return {std::move(id),   std::move(name),        std::move(path),   "high",
          std::move(type), std::move(detected_at), std::move(action), std::nullopt};
}

class DetectionHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<testing::QuietShell>());
    app_->manage(database_);
    // Registered under the base type, because that is the type the command looks the link up by;
    // registering it as ScriptedLink would file it under another type.
    app_->manage<settings::ProtectionLink>(link_);
    // The file is written here, within moments of now_, so a row found at now_ matches it and a
    // row found an hour earlier does not.
    present_ = (temp_.path() / "present.exe").string();
    std::ofstream(present_) << "x";
    // This path is only named, never created, so a row that points to it has lost its file.
    gone_ = (temp_.path() / "gone.exe").string();
  }
  // Runs before the members are destroyed, so the runtime has stopped while the database and the
  // link still exist.
  void TearDown() override { app_->runtime().shutdown(); }
  // Calls the command body directly, past the routing table. With no arguments it passes an empty
  // object, so the command uses its default limit.
  ipc::Answer history(json::Value args = json::Value::object()) {
    ipc::Invoke call{"get_detection_history", std::move(args), app_};
    return get_detection_history(call);
  }
  // Writes a row through the real log function. ThreatInfo has no place for source and action, so
  // they go in beside it. A failed ASSERT here leaves only this helper; the test that called it
  // runs on.
  void record(const ThreatLogEntry& r) {
    engine::scanner::ThreatInfo info{r.id, r.name, r.path, r.severity, r.threat_type, r.detected_at, "x"};
    ASSERT_TRUE(db::sqlite::record_threat(*database_, info, r.source, r.action));
  }

  // Declared first, so it is destroyed last, after the app and the database whose file lies in
  // this folder.
  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<App> app_;
  std::shared_ptr<ScriptedLink> link_ = std::make_shared<ScriptedLink>();
  std::string present_, gone_;
  // Taken once when the fixture is built, so that every offset in a test counts from the same
  // moment.
  const DateTime now_ = DateTime::now();
};

TEST_F(DetectionHistory, QuarantineIsNotClaimedWithoutAVault) {
  const engine::scanner::ThreatInfo finding{"f1",      "Trojan.Test", present_,   "high",
                                            "malware", at(now_, 0),   "malicious"};
  engine::vault::Vault* no_vault = nullptr;
  // A null vault has to end in an error with the message for the person, not in a silent success.
  auto done = quarantine_finding(finding, std::nullopt, *database_, no_vault, "scan:quick");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "Quarantine is not available in this build of Corvantis yet.");
  // The refusal must leave no trace: the file stays where it was, the list of quarantined items is
  // empty and the log has no row for f1.
  EXPECT_TRUE(fs::exists(present_));
  EXPECT_TRUE(db::sqlite::quarantined_items(*database_).value().empty());
  EXPECT_FALSE(db::sqlite::threat_log_entry(*database_, "f1").value()) << "no row says it was quarantined";
}

TEST_F(DetectionHistory, FileStillThere) {
  const fs::path folder = temp_.path() / "folder";
  fs::create_directory(folder);
  // The link's target does not exist, so a check that follows links would call it gone; the link
  // itself is what has to be found.
  fs::create_symlink(gone_, temp_.path() / "link");
  struct Case {
    fs::path path;
    std::string detected_at;
    bool there;
  };
  // Existence alone is not enough for a plain file: present_ was written around now_, so a
  // detection at now_ - 3600 was of an earlier file at that path. The folder and the link are just
  // as new and also found at now_ - 3600, yet count as there, so the write time is not held
  // against them. A time that cannot be read leaves existence to decide.
  const Case cases[] = {
      {present_, at(now_, 0), true},
      {present_, at(now_, 3600), false},  // written an hour after it was found
      {present_, "not a time", true},
      {gone_, at(now_, 0), false},
      {folder, at(now_, 3600), true},
      {temp_.path() / "link", at(now_, 3600), true},
  };
  for (const auto& c : cases) EXPECT_EQ(file_still_there(c.path, c.detected_at, now_), c.there) << c.path;
  // A file written in the future (a wrong clock) is still the file found.
  EXPECT_TRUE(file_still_there(present_, at(now_, 3600), DateTime{now_.seconds - 7200, 0}));
}

TEST_F(DetectionHistory, TheMarksOfEachRow) {
  // Sixty characters, longer than the 56 kept in the waiting set below.
  const std::string long_id(60, 'w');
  // Newest first, apart from the present row. The first three share one file, which is what lets
  // the test show that a file gets one "check" and not one for each of its rows.
  const std::vector<ThreatLogEntry> rows = {
      row("alert-first", gone_, at(now_, 60), "alerted", "Odd child", "Suspicious Process"),
      row("check", gone_, at(now_, 120), "reported"),
      row("older", gone_, at(now_, 180), "reported"),
      row("present", present_, at(now_, 0), "reported"),
      row("mild", temp_.path().string() + "/mild.exe", at(now_, 300), "reported", "Heuristic.Packed"),
      row("reviewed", temp_.path().string() + "/r.exe", at(now_, 360), "reported"),
      row("quarantined", temp_.path().string() + "/q.exe", at(now_, 420), "quarantined"),
      row(long_id, "C:\\x.exe", at(now_, 30 * 86'400), "alerted", "Encrypting", "ransomware"),
      row("old-alert", "C:\\y.exe", at(now_, 30 * 86'400), "alerted", "Odd child", "suspicious process"),
  };
  const db::sqlite::IdSet reviewed = {"reviewed"};
  // The waiting set holds the first 56 characters of the 60-character id, so a row has to be
  // matched by that prefix; comparing whole ids would miss it.
  const db::sqlite::IdSet waiting = {long_id.substr(0, 56)};
  // Gives one entry for each row, in the same order, which the loop below needs to pair rows,
  // entries and expected marks by index. The nullopt says that no full scan is known.
  const auto entries = collect_review_rows(rows, reviewed, waiting, std::nullopt, now_);
  ASSERT_EQ(entries.size(), rows.size());
  // An empty still_there means the question does not arise, as for alerted and quarantined rows;
  // false means that the file was looked for and is not there.
  struct Marks {
    std::optional<bool> still_there;
    std::optional<std::string> review;
    bool reviewed, in_console;
  };
  // The two 30-day-old alerts differ in the waiting set: the first is in it and keeps its "alert"
  // review, the second is not and has none. The 60-second-old alert gets one without waiting.
  const Marks expected[] = {
      {std::nullopt, "alert", false, false},
      {false, "check", false, false},  // the first row of its file: an alert before it does not count
      {false, std::nullopt, false, false},
      {true, std::nullopt, false, false},
      {false, std::nullopt, false, false},  // not a known threat
      {false, std::nullopt, true, false},
      {std::nullopt, std::nullopt, false, false},
      {std::nullopt, "alert", false, true},  // waits for the console, whatever its age
      {std::nullopt, std::nullopt, false, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    // Compares only the base part of the entry, to show that adding the marks leaves the logged
    // row as it was.
    EXPECT_EQ(static_cast<const ThreatLogEntry&>(entries[i]), rows[i]);
    EXPECT_EQ(entries[i].still_there, expected[i].still_there);
    EXPECT_EQ(entries[i].review, expected[i].review);
    EXPECT_EQ(entries[i].reviewed, expected[i].reviewed);
    EXPECT_EQ(entries[i].in_console, expected[i].in_console);
  }
  // A full scan after the detection settles "check".
  const auto after_scan = collect_review_rows(rows, reviewed, waiting, now_, now_);
  // "check" was found at now_ - 120 and the full scan is given as now_, so the scan is later and
  // the request to check again goes away.
  EXPECT_EQ(after_scan[1].review, std::nullopt);
}

// The query numbers x from 0 to 509 and sets the time to 600 - x seconds past midnight: r0 gets
// 00:10:00 and r509 gets 00:01:31, so a higher number is an older row.
TEST_F(DetectionHistory, FromTheAppsOwnLog) {
  // 510 quarantined rows, r0 the newest.
  db::testing::exec_on_file(
      database_->file(),
      "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 509) "
      "INSERT INTO threat_log (id, name, path, severity, threat_type, detected_at, source, action_taken) "
      "SELECT 'r' || x, 'Trojan.Test', 'C:\\q.exe', 'high', 'malware', "
      "printf('2026-06-01T00:%02d:%02d+00:00', (600 - x) / 60, (600 - x) % 60), NULL, 'quarantined' FROM n;");
  const std::string waiting_id = "console-alert";
  record(row(waiting_id, gone_, at(now_, 400 * 86'400), "alerted", "Odd child", "Suspicious Process"));
  const std::vector<std::string> waiting = {waiting_id};
  // The waiting list and the review are both kept in the app's own database, the only source of
  // marks while the link is down.
  ASSERT_TRUE(db::sqlite::add_console_waiting(*database_, waiting));
  ASSERT_TRUE(db::sqlite::add_reviewed_detection(*database_, "r0"));

  auto all = history();
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 101u) << "100 rows, and the alert waiting for the console after them";
  EXPECT_EQ(all->at(0).at("id"), "r0");
  EXPECT_EQ(all->at(0).at("reviewed"), true);
  EXPECT_EQ(all->at(100).at("id"), waiting_id);
  EXPECT_EQ(all->at(100).at("in_console"), true);
  EXPECT_EQ(all->at(100).at("review"), "alert");
  // A limit of 1000 is cut to 500, although 510 rows exist; the waiting alert is added on top,
  // which makes 501.
  EXPECT_EQ(history({{"limit", 1000}})->size(), 501u);
  // Zero is taken as it stands, not as "use the default": no ordinary rows, but the waiting alert
  // is still listed.
  EXPECT_EQ(history({{"limit", 0}})->size(), 1u);
  // With the link down the command does not even try the service.
  EXPECT_TRUE(link_->sent.empty());
}

TEST_F(DetectionHistory, WithTheServiceUp) {
  link_->up = true;
  // Two rows of the app's own log, both quarantined. "both" is also in the service's list, with
  // another path and action, so the answer shows whose version is kept.
  record(row("app-only", present_, at(now_, 200), "quarantined"));
  record(row("both", present_, at(now_, 100), "quarantined"));
  ASSERT_TRUE(db::sqlite::add_reviewed_detection(*database_, "svc"));
  // This review is for a row the service does not list, so it must not be sent on; only the one
  // for svc is.
  ASSERT_TRUE(db::sqlite::add_reviewed_detection(*database_, "app-only"));
  const std::vector<ThreatLogEntry> service_rows = {
      row("both", gone_, at(now_, 100), "reported"),
      row("svc", gone_, at(now_, 300), "reported"),
      row("svc-alert", gone_, at(now_, 30 * 86'400), "alerted", "Odd child", "ransomware"),
  };
  link_->answers["detections"] = codec::to_value(service_rows);
  // The service has reviewed svc-alert but not svc, which leaves svc as the one review the app
  // knows and the service lacks.
  link_->answers["reviews"] = json::Value{{"reviewed", {"svc-alert"}}, {"waiting_in_console", {"svc-alert"}}};

  auto all = history({{"limit", 3}});
  ASSERT_TRUE(all) << all.error();
  // By time the order is both (100 s), app-only (200 s), svc (300 s) and svc-alert (30 days), so a
  // limit of 3 drops svc-alert, even though it waits in the console.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at(0).at("id"), "both");
  EXPECT_EQ(all->at(0).at("action"), "reported") << "a row of both is the service's";
  EXPECT_EQ(all->at(1).at("id"), "app-only");
  EXPECT_EQ(all->at(2).at("id"), "svc");
  EXPECT_EQ(all->at(2).at("reviewed"), true);
  // The app's review of a row the service lists but has not reviewed is sent again.
  ASSERT_EQ(link_->sent.back().at("op"), "mark_reviewed");
  EXPECT_EQ(link_->sent.back().at("id"), "svc");
  // The mark can only come last: which reviews to send again depends on both the service's reviews
  // and its detections.
  EXPECT_EQ(link_->ops(),
            (std::vector<std::string>{"scan_history", "reviews", "detections", "mark_reviewed"}));

  // Without the service's reviews nothing is sent again and nothing is in the console.
  link_->answers.erase("reviews");
  link_->answers["detections"] = codec::to_value(std::vector<ThreatLogEntry>{service_rows[2]});
  // Cleared so that ops() below shows only the requests of the next call.
  link_->sent.clear();
  all = history();
  ASSERT_TRUE(all) << all.error();
  EXPECT_FALSE(all->at(0).contains("in_console"));
  EXPECT_FALSE(all->at(0).contains("review")) << "an old alert that waits for no console";
  EXPECT_EQ(link_->ops(), (std::vector<std::string>{"scan_history", "reviews", "detections"}));

  // Without its detections there is no history.
  link_->answers.erase("detections");
  // Missing reviews are tolerated, missing detections are not: the link's error is returned word
  // for word instead of a history made from the app's rows alone.
  EXPECT_EQ(history().error(), "The protection service did not answer: gone");
}

TEST(DetectionHistoryParts, MergeAndLastFullScan) {
  const std::vector<ThreatLogEntry> service = {row("s1", "a", "2026-01-02", "reported"),
                                               row("same", "b", "2026-01-01", "reported")};
  const std::vector<ThreatLogEntry> app = {row("a1", "c", "2026-01-03", "reported"),
                                           row("same", "d", "2026-01-01", "quarantined"),
                                           row("a2", "e", "2026-01-01", "reported")};
  std::vector<std::string> ids;
  for (const auto& r : merged_detections(service, app, 10)) ids.push_back(r.id);
  // Newest first: a1 (3 January), s1 (2 January), then the two of 1 January. "same" appears once
  // though both lists have it, and the service's row comes before a2, which has the same time.
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "s1", "same", "a2"}));
  // The limit applies to the merged list of four, not to each source.
  EXPECT_EQ(merged_detections(service, app, 2).size(), 2u);

  std::vector<engine::scanner::ScanHistoryEntry> history(3);
  history[0].scan_type = "full";
  history[0].completed_at = "2026-01-01T10:00:00+00:00";
  history[1].scan_type = "quick";
  history[1].completed_at = "2026-02-01T10:00:00+00:00";
  history[2].scan_type = "full";
  history[2].completed_at = "not a time";
  // The quick scan is later but is no full scan, and the last full scan has a time that cannot be
  // read, so the first entry is the answer.
  EXPECT_EQ(last_full_scan_of(history), DateTime::parse_rfc3339("2026-01-01T10:00:00+00:00"));
  EXPECT_EQ(last_full_scan_of({}), std::nullopt);
}

TEST(DetectionHistoryParts, TheCommandIsRouted) {
  // The other tests call the body directly, so this one makes sure that the name leads to a
  // command in the table.
  EXPECT_NE(build_command_table().find("get_detection_history"), nullptr);
}

}  // namespace
}  // namespace app_lib::commands::quarantine
