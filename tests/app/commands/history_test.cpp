// The findings and threat-log commands' limits, marking a detection
// reviewed, and deleting a reported file to the desktop's trash with each
// refusal.
#include "app/commands/history.h"
#include "engine/scanner/findings_marks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/op_link.h"
#include "app/headless_shell.h"
#include "engine/scanner/scoped_env.h"
#include "store/db/activity.h"
#include "store/db/db_test_support.h"
#include "engine/fleet/sections.h"
#include "store/db/reviewed.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::history {
namespace {

namespace fs = std::filesystem;
using db::testing::open_or_fail;
using db::testing::TempFolder;
using engine::scanner::testing::ScopedEnv;

class HistoryCommands : public ::testing::Test {
 protected:
  // Points the user's data folder into the temporary folder, so the command's trash ends up under
  // share/Trash there and not in the home folder of whoever runs the tests.
  HistoryCommands() : data_home_("XDG_DATA_HOME", (temp_.path() / "share").string()) {}
  void SetUp() override {
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
    app_->manage(database_);
    app_->manage<settings::ProtectionLink>(link_);
  }
  // The runtime is stopped while the database, the environment setting and the folder still exist;
  // the members are destroyed only after TearDown.
  void TearDown() override { app_->runtime().shutdown(); }

  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), json::Value args = json::Value::object()) {
    ipc::Invoke invoke{"command", std::move(args), app_};
    return body(invoke);
  }
  // Writes a threat-log row only. The default path does not exist, which is enough for tests that
  // never touch the file.
  void row(const std::string& id, const std::string& action, const std::string& at,
           const std::string& type = "Trojan", const std::string& path = "/nowhere/x.exe",
           const std::string& name = "Trojan.Test") {
    engine::scanner::ThreatInfo t{id, name, path, "high", type, at, "suspicious"};
    ASSERT_TRUE(db::sqlite::record_threat(*database_, t, std::nullopt, action));
  }
  // Turns a count of seconds into a time within one hour: 90 gives 00:01:30. Keep the argument
  // below 3600, since the minutes are not carried into hours.
  static std::string at(int second) {
    return fmt::format("2025-01-01T00:{:02}:{:02}+00:00", second / 60, second % 60);
  }

  TempFolder temp_;
  // Must stay below temp_: members are built in the order of declaration, and this one is built
  // from temp_.path().
  ScopedEnv data_home_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<App> app_;
  std::shared_ptr<testing::OpLink> link_ = std::make_shared<testing::OpLink>();
};

TEST_F(HistoryCommands, TheFindingsAndTheThreatLogKeepTheirLimits) {
  // 600 reported files, one statement.
  db::testing::exec_on_file(
      database_->file(),
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
      "INSERT INTO threat_log (id, name, path, severity, threat_type, detected_at, action_taken) "
      "SELECT 'r' || i, 'Trojan.Test', '/nowhere/x' || i, 'high', 'Trojan', "
      "printf('2025-01-01T00:%02d:%02d+00:00', i / 60, i % 60), 'reported' FROM n");
  // The 600 rows exceed both the cap and the defaults: asking for 1000 findings gives 500, asking
  // without a limit gives 20, and the threat log's default is 50.
  EXPECT_EQ(call(get_findings, {{"limit", 1000}})->size(), 500u);
  EXPECT_EQ(call(get_findings)->size(), 20u);
  EXPECT_EQ(call(get_threat_log)->size(), 50u);
  EXPECT_EQ(call(get_threat_log, {{"limit", 600}})->size(), 600u) << "the threat log has no cap";
  link_->up = true;
  link_->data["findings"] = json::Value::array();
  link_->data["threat_log"] = json::Value::array();
  // The 600 rows are still in the app's database, so an empty answer shows that the service's list
  // replaces the local one and is not merged with it.
  EXPECT_TRUE(call(get_findings, {{"limit", 1000}})->empty());
  EXPECT_TRUE(call(get_threat_log)->empty());
  // The second call named no limit, yet 50 is sent: the default is filled in before the service is
  // asked.
  EXPECT_EQ(link_->sent, (std::vector<json::Value>{{{"op", "findings"}, {"limit", 1000}},
                                                   {{"op", "threat_log"}, {"limit", 50}}}))
      << "the service is asked with the limit as given";
}

TEST_F(HistoryCommands, MarkingReviewed) {
  // A quarantined row is marked only when the service accepts it.
  link_->up = true;
  row("q", "quarantined", at(30));
  EXPECT_TRUE(call(mark_detection_reviewed, {{"id", "q"}})->is_null());
  EXPECT_TRUE(db::sqlite::reviewed_detection_set(*database_).contains("q"));
  link_->refusals["mark_reviewed"] = "refused";
  row("q2", "quarantined", at(31));
  // A refusal by the service and a link that is down give the same answer for a quarantined row.
  EXPECT_EQ(call(mark_detection_reviewed, {{"id", "q2"}}).error(), kNotMarkable);
  link_->up = false;
  EXPECT_EQ(call(mark_detection_reviewed, {{"id", "q2"}}).error(), kNotMarkable);
  // With the link down an alert is marked here; it waits for the company
  // report only on a computer the console knows.
  row("alone", "alerted", at(32), "Suspicious Process");
  EXPECT_TRUE(call(mark_detection_reviewed, {{"id", "alone"}})->is_null());
  EXPECT_TRUE(fleet::reviews_to_send(*database_).empty()) << "never enrolled: nothing waits for a console";
  // This setting is what makes the computer known to the console; reviews made from here on are
  // queued for the report.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "fleet_device_id", "device-1"));
  row("alert", "alerted", at(33), "Suspicious Process");
  EXPECT_TRUE(call(mark_detection_reviewed, {{"id", "alert"}})->is_null());
  // "alone" is missing because it was marked before the device id existed, and setting the id
  // later does not queue it.
  EXPECT_EQ(fleet::reviews_to_send(*database_), std::vector<std::string>{"alert"});
}

TEST_F(HistoryCommands, DeletingAReportedFileRefusesWhatItMustNotTouch) {
  const auto folder = temp_.path() / "files";
  fs::create_directories(folder / "sub");
  auto put = [&](const std::string& name) {
    // The temporary stream closes at the end of the statement, so the bytes are written before
    // modified_at sets the file's time.
    std::ofstream(folder / name) << "bytes";
    return (folder / name).string();
  };
  const auto now = DateTime::now();
  // Detection is placed an hour in the past, which leaves room to give files a later modification
  // time that is not in the future.
  const auto found = db::stored_time(now.seconds - 3600);
  // Sets the file's time relative to the detection: 121 means two minutes and one second after it.
  auto modified_at = [&](const std::string& path, std::int64_t after_found) {
    const std::chrono::sys_seconds when{std::chrono::seconds{now.seconds - 3600 + after_found}};
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
  };
  const std::string plain = put("plain.exe");
  const std::string late = put("late.exe");
  const std::string edge = put("edge.exe");
  modified_at(plain, 0);
  modified_at(late, 121);
  // The pair marks the limit exactly: a change 120 seconds after detection is still accepted, and
  // one at 121 seconds counts as changed since.
  modified_at(edge, 120);
  // The link leads to a file that may be deleted, so its refusal below is about being a link and
  // not about its target.
  fs::create_symlink(plain, folder / "link.exe");
  std::vector<std::string> trashed;
  // Records the path and reports success but moves nothing, so plain.exe is still there for later
  // rows and for the real command at the end.
  const Trash trash = [&](const fs::path& p) -> std::expected<void, std::string> {
    trashed.push_back(p.string());
    return {};
  };
  struct Case {
    std::string path, action, detected_at;
    std::optional<std::string_view> refusal;
  };
  // Each refused row breaks one rule. The path with ".." leads to the existing plain.exe and is
  // refused all the same. The protected folder was never created, yet the answer is kProtectedFile
  // and not kGone, so the location is checked before the file is looked for.
  const std::vector<Case> cases = {
      {plain, "quarantined", found, kNotWaiting},
      {(folder / "sub" / ".." / "plain.exe").string(), "reported", found, kNotOwnDrive},
      {"\\\\server\\share\\x.exe", "reported", found, kNotOwnDrive},
      {"relative.exe", "reported", found, kNotOwnDrive},
      {(temp_.path() / "Corvantis" / "x.exe").string(), "reported", found, kProtectedFile},
      {(folder / "gone.exe").string(), "reported", found, kGone},
      {(folder / "sub").string(), "reported", found, kNotAFile},
      {(folder / "link.exe").string(), "reported", found, kNotAFile},
      {plain, "reported", "yesterday", kUnknownTime},
      {late, "reported", found, kChangedSince},
      {edge, "reported", found, std::nullopt},
      {plain, "reported", found, std::nullopt},
  };
  for (const auto& c : cases) {
    db::ThreatLogEntry entry{"d",      "Trojan.Test", c.path,   "high",
                             "Trojan", c.detected_at, c.action, std::nullopt};
    auto done = delete_detected_file(entry, trash);
    if (c.refusal) {
      EXPECT_EQ(done.error(), *c.refusal) << c.path;
    } else {
      EXPECT_TRUE(done) << c.path << ": " << done.error();
    }
  }
  // Only the two accepted rows reached the trash, in the order of the table.
  EXPECT_EQ(trashed, (std::vector<std::string>{edge, plain}));

  // The system's own trees, its configuration and the administrator's
  // /usr/local, real files among them: refused before the trash (a stand-in
  // here) is ever asked. The system's files are left to the package manager;
  // the others can still be quarantined.
  {
    engine::scanner::testing::ScopedEnv no_windows("SystemRoot", std::nullopt);
    // Two of the paths name files that are not expected to exist, and they must still get the
    // refusal for their location. /usr/local lies inside /usr but has the other answer, so the
    // narrower folder has to be decided first.
    const std::pair<const char*, std::string_view> guarded[] = {
        {"/usr/bin/env", commands::scan::kSystemFile},
        {"/sbin/corvantis-no-such", commands::scan::kSystemFile},
        {"/boot/x.exe", commands::scan::kSystemFile},
        {"/etc/passwd", kProtectedFile},
        {"/usr/local/bin/corvantis-no-such.sh", kProtectedFile},
    };
    for (const auto& [path, refusal] : guarded) {
      db::ThreatLogEntry entry{"d", "Trojan.Test", path, "high", "Trojan", found, "reported", std::nullopt};
      auto done = delete_detected_file(entry, trash);
      // Stops the test if a deletion was accepted, because error() may be read only when there is
      // an error.
      ASSERT_FALSE(done) << path;
      EXPECT_EQ(done.error(), refusal) << path;
    }
    EXPECT_EQ(trashed, (std::vector<std::string>{edge, plain}));
  }

  // The command moves the file into the desktop's trash and writes its line.
  engine::scanner::ThreatInfo t{"t1",     "Trojan.Test",         plain,       "high",
                                "Trojan", db::stored_time_now(), "suspicious"};
  // The detection time is now and the file's own time an hour ago, so the command does not take
  // the file for changed.
  ASSERT_TRUE(db::sqlite::record_threat(*database_, t, std::nullopt, "reported"));
  EXPECT_EQ(call(delete_detection_file, {{"id", "nope"}}).error(), kNotInHistory);
  EXPECT_TRUE(call(delete_detection_file, {{"id", "t1"}})->is_null());
  EXPECT_FALSE(fs::exists(plain));
  const auto trash_folder = temp_.path() / "share" / "Trash";
  // The freedesktop.org trash keeps two entries for each file: a description in info, named after
  // the file with .trashinfo added, and the file itself in files.
  std::ifstream info(trash_folder / "info" / "plain.exe.trashinfo");
  std::string text((std::istreambuf_iterator<char>(info)), {});
  // Compared only up to the deletion date, whose value depends on when the test runs.
  EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + plain + "\nDeletionDate=")) << text;
  EXPECT_TRUE(fs::exists(trash_folder / "files" / "plain.exe"));
  const auto lines = db::activity::list(*database_, 5);
  // One line only: the unknown id and the direct calls to delete_detected_file above wrote none.
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ(lines->front().message, "plain.exe, found as Trojan.Test, went to the Trash");
}

}  // namespace
}  // namespace app_lib::commands::history
