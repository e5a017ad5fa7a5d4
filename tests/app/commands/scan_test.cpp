// The scan page's commands with the service up (the request each sends and
// how its answer is read) and down (the app's own scan state and database),
// their refusals, and the two actions on a finding of the last scan.
#include "app/commands/scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/commands/command_test_support.h"
#include "app/headless_shell.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/scan_probe.h"
#include "engine/scanner/scoped_env.h"
#include "engine/state.h"
#include "store/db/db_test_support.h"
#include "store/db/exclusions.h"
#include "store/db/scan_history.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::scan {
namespace {

using db::testing::open_or_fail;
using db::testing::TempFolder;
using engine::scanner::ScanState;
using engine::scanner::ScanStatus;
using engine::scanner::ThreatInfo;
using engine::scanner::testing::ScopedEnv;

// The refusal is compared as a whole string, for a start during a running scan and for one during
// a paused scan alike.
constexpr std::string_view kAlreadyRunning =
    "A scan is already running. Wait for it to finish, or stop it first.";

// A link that also answers data replies, by the request's op.
class DataLink : public testing::FakeLink {
 public:
  // Keyed by op name, such as "scan_progress". The transparent comparator lets find take another
  // string type without first building a std::string.
  std::map<std::string, json::Value, std::less<>> by_op;

 protected:
  // An op with no entry is answered with JSON null, so a test fills in just the ops whose reply
  // carries content, and can replace an entry midway to change the next answer.
  json::Value answer_for(const protection_service::Request& request) override {
    const auto found = by_op.find(protection_service::request_op_name(request));
    return found == by_op.end() ? json::Value() : found->second;
  }
};

// Runs the commands against a real App, database and scan state, with the service played by link_.
// Tests that do not set link_->up rely on it starting down, which sends the commands to the app's
// own state and database.
class ScanCommands : public ::testing::Test {
 protected:
  // The environment is redirected before SetUp builds anything, so the home, system tree and
  // temporary folders the code looks up lie inside temp_. XDG_CONFIG_HOME is unset, so a value
  // from the machine running the tests cannot lead outside it.
  ScanCommands()
      : home_("HOME", (temp_.path() / "home").string()),
        config_("XDG_CONFIG_HOME", std::nullopt),
        system_("CORVANTIS_SYSTEM_TREE", (temp_.path() / "system").string()),
        tmp_("TMPDIR", (temp_.path() / "tmp").string()) {
    // The standard library takes its temporary folder from TMPDIR too.
    std::filesystem::create_directories(temp_.path() / "tmp");
  }

  // app_ is made before the first assertion because TearDown runs even when SetUp fails, and it
  // needs app_ to shut the runtime down. state_ and link_ are shared with the app, so tests can
  // inspect and alter what the commands use.
  void SetUp() override {
    shell_ = std::make_shared<HeadlessShell>();
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell_);
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
    auto cache = engine::cache::FileHashCache::open(*database_);
    ASSERT_TRUE(cache.has_value());
    app_->manage(database_);
    app_->manage(*cache);
    app_->manage(engine::yara::YaraEngine::create(temp_.path() / "rules"));
    app_->manage(state_);
    // The template argument registers the link under its base type. Left to deduction it would be
    // registered as a DataLink, and a lookup for ProtectionLink would not match it.
    app_->manage<settings::ProtectionLink>(link_);
  }
  // The wait comes first because a scan may still be using the runtime, the database and the files
  // under temp_.
  void TearDown() override {
    wait_until_idle();
    app_->runtime().shutdown();
  }

  // Calls a command body directly, without a dispatcher. The name is passed separately because
  // argument and missing-state errors quote it, so it has to match the body being called. Leaving
  // out args sends an empty object, which is how a test omits an argument.
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command,
                   json::Value args = json::Value::object()) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }
  ScanState scan_state() {
    // Copies the whole state under its lock, so a caller examines a snapshot that the scan thread
    // cannot change. Two calls may see different moments of the same scan.
    return *state_->scan->with([](ScanState& s) { return s; });
  }
  // Polls every 5 ms for up to 60 seconds and reports a timeout as false, so callers assert on the
  // result. A status held for less than one poll can be missed; wait for one that lasts, such as
  // Completed. The steady clock keeps the deadline unaffected by changes to the system time.
  bool wait_for(ScanStatus status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (scan_state().status == status) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // A scan started by a command ends before the test's folders go.
  void wait_until_idle() {
    const auto s = scan_state().status;
    // Completed is the one status that ends this wait early. A test that leaves its scan paused,
    // or cancels it during the wait, would spend the full 60 seconds here.
    if (s == ScanStatus::Scanning || s == ScanStatus::Paused) (void)wait_for(ScanStatus::Completed);
  }
  std::vector<std::string> sent_ops() {
    std::vector<std::string> ops;
    for (const auto& r : link_->sent) ops.push_back(r.at("op"));
    return ops;
  }
  void record(const std::string& id, const std::string& path) {
    // The finding goes to the threat log alone and not into the scan state, like one left by an
    // earlier scan. That is enough for a re-check, which takes its list from the database.
    ThreatInfo info{id, "Old.Finding", path, "high", "Malware", db::stored_time_now(), "suspicious"};
    ASSERT_TRUE(db::sqlite::record_threat(*database_, info, std::string("scan:quick"), "reported"));
  }

  // Declared first so that it is built before the environment overrides that use its path and
  // destroyed last, after the variables are restored and the fixture's own database handle is
  // released.
  TempFolder temp_;
  ScopedEnv home_, config_, system_, tmp_;
  std::shared_ptr<HeadlessShell> shell_;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<state::AppState> state_ = state::AppState::make();
  std::shared_ptr<DataLink> link_ = std::make_shared<DataLink>();
};

TEST_F(ScanCommands, CustomAndRecheckAreRefusedByStartScanWhetherTheServiceIsUpOrNot) {
  // Both link states give the same text, and the empty sent list afterwards shows that the scan
  // type is checked before the service is asked.
  for (bool up : {false, true}) {
    link_->up = up;
    EXPECT_EQ(call(start_scan, "start_scan", {{"scanType", "custom"}}).error(),
              "Custom Scan starts from start_custom_scan");
    EXPECT_EQ(call(start_scan, "start_scan", {{"scanType", "recheck"}}).error(),
              "A re-check starts from recheck_findings");
  }
  EXPECT_TRUE(link_->sent.empty());
  EXPECT_EQ(scan_state().status, ScanStatus::Idle);
  // With no arguments at all, the missing scanType is reported as an argument error. Just the
  // prefix is compared, since the rest is the parser's own wording.
  EXPECT_TRUE(call(start_scan, "start_scan")
                  .error()
                  .starts_with("invalid args `scanType` for command `start_scan`: "));
}

TEST_F(ScanCommands, WithTheServiceUpEveryCommandAsksTheService) {
  link_->up = true;
  engine::scanner::ScanProgress progress;
  progress.status = "scanning";
  progress.scan_type = "full";
  progress.progress = 12.5;
  // The reply is encoded with the same codec the assertion below uses, so equality shows that the
  // command's reading and rewriting of the record loses no field.
  link_->by_op["scan_progress"] = codec::to_value(progress);
  link_->by_op["scan_history"] = json::Value::array();
  link_->by_op["scan_recheck"] = 3;
  app_lib::quarantine::Exclusion exclusion{"e1", "file", "C:\\x.exe", std::string(64, 'a'),
                                           "2025-03-01T08:15:00+00:00"};
  link_->by_op["reported_trust"] = codec::to_value(exclusion);
  link_->by_op["reported_exclude"] = codec::to_value(app_lib::quarantine::FolderExcluded{exclusion, {"t1"}});
  std::filesystem::create_directories(temp_.path() / "pick");
  // The picker belongs to the app's shell even when the service does the scanning. The service
  // receives just the chosen path.
  shell_->set_folder_choice(temp_.path() / "pick");

  EXPECT_EQ(*call(start_scan, "start_scan", {{"scanType", "quick"}}), "quick_scan_started");
  EXPECT_EQ(*call(start_custom_scan, "start_custom_scan"), (temp_.path() / "pick").string());
  EXPECT_EQ(*call(recheck_findings, "recheck_findings"), 3u);
  EXPECT_TRUE(call(pause_scan, "pause_scan")->is_null());
  EXPECT_TRUE(call(resume_scan, "resume_scan")->is_null());
  EXPECT_TRUE(call(cancel_scan, "cancel_scan")->is_null());
  EXPECT_EQ(*call(get_scan_progress, "get_scan_progress"), codec::to_value(progress));
  EXPECT_EQ(*call(get_scan_history, "get_scan_history"), json::Value::array());
  EXPECT_EQ(*call(get_scan_history, "get_scan_history", {{"limit", 5}}), json::Value::array());
  EXPECT_EQ(*call(trust_reported_threat, "trust_reported_threat", {{"threatId", "t1"}}),
            codec::to_value(exclusion));
  EXPECT_EQ(call(exclude_reported_threat_folder, "exclude_reported_threat_folder", {{"threatId", "t1"}})
                ->at("cleared"),
            json::Value::array({"t1"}));

  // The whole list is compared in call order, so an extra, missing or reordered request fails. It
  // also fixes what the commands fill in or rename: a history call without a limit asks for 20,
  // and the threatId argument travels as threat_id.
  const std::vector<json::Value> want = {
      {{"op", "scan_start"}, {"scan_type", "quick"}},
      {{"op", "scan_custom"}, {"folder", (temp_.path() / "pick").string()}},
      {{"op", "scan_recheck"}},
      {{"op", "scan_pause"}},
      {{"op", "scan_resume"}},
      {{"op", "scan_cancel"}},
      {{"op", "scan_progress"}},
      {{"op", "scan_history"}, {"limit", 20}},
      {{"op", "scan_history"}, {"limit", 5}},
      {{"op", "reported_trust"}, {"threat_id", "t1"}},
      {{"op", "reported_exclude"}, {"threat_id", "t1"}},
  };
  EXPECT_EQ(link_->sent, want);
  EXPECT_EQ(scan_state().status, ScanStatus::Idle) << "the app's own scan state is left alone";

  // The link's failure texts come back unchanged; an unreadable answer says so.
  link_->refusal = "The protection service did not answer: gone";
  EXPECT_EQ(call(pause_scan, "pause_scan").error(), "The protection service did not answer: gone");
  EXPECT_EQ(call(get_scan_progress, "get_scan_progress").error(),
            "The protection service did not answer: gone");
  link_->refusal.reset();
  // A JSON string where an object is expected makes decoding fail after a successful exchange, a
  // different error from the refusal above.
  link_->by_op["scan_progress"] = json::Value("not a record");
  EXPECT_TRUE(call(get_scan_progress, "get_scan_progress")
                  .error()
                  .starts_with("The protection service's answer could not be read: "));
}

// On an idle state pause and resume succeed without changing anything, while cancel still moves it
// to Cancelled. A maintainer adding a guard for idle scans should expect this test to notice.
TEST_F(ScanCommands, PauseResumeAndCancelWorkOnTheAppsOwnStateWhenTheServiceIsDown) {
  EXPECT_TRUE(call(pause_scan, "pause_scan")->is_null());
  EXPECT_EQ(scan_state().status, ScanStatus::Idle);
  EXPECT_TRUE(call(resume_scan, "resume_scan")->is_null());
  EXPECT_EQ(scan_state().status, ScanStatus::Idle);
  EXPECT_TRUE(call(cancel_scan, "cancel_scan")->is_null());
  EXPECT_EQ(scan_state().status, ScanStatus::Cancelled);
  const auto progress = call(get_scan_progress, "get_scan_progress");
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->at("status"), "cancelled");
  EXPECT_EQ(progress->at("threats_found"), 0);
  EXPECT_TRUE(link_->sent.empty());
}

TEST_F(ScanCommands, ASecondStartWhileAScanRunsIsRefused) {
  std::filesystem::create_directories(temp_.path() / "home" / "Downloads");
  std::ofstream(temp_.path() / "home" / "Downloads" / "tool.exe") << "a tool";
  engine::scanner::testing::ScanProbe probe;
  // Closed before the start so that the scan is held at its file. With a single small file it
  // could otherwise finish before the second start arrives, and there would be nothing to refuse.
  probe.close_gate();
  ASSERT_EQ(*call(start_scan, "start_scan", {{"scanType", "quick"}}), "quick_scan_started");
  // Waiting until the probe has seen the file proves the scan is really under way, not merely
  // accepted.
  ASSERT_TRUE(probe.wait_for_files(1));
  EXPECT_EQ(call(start_scan, "start_scan", {{"scanType", "full"}}).error(), kAlreadyRunning);
  ASSERT_TRUE(call(pause_scan, "pause_scan").has_value());
  EXPECT_EQ(call(get_scan_progress, "get_scan_progress")->at("status"), "paused");
  // A paused scan still holds the slot, so a new start is refused just as it was during scanning.
  EXPECT_EQ(call(start_scan, "start_scan", {{"scanType", "full"}}).error(), kAlreadyRunning);
  // The scan must be resumed as well as let through the gate; a paused one would not reach
  // Completed and the wait below would time out.
  ASSERT_TRUE(call(resume_scan, "resume_scan").has_value());
  probe.open_gate();
  ASSERT_TRUE(wait_for(ScanStatus::Completed));
  const auto done = *call(get_scan_progress, "get_scan_progress");
  EXPECT_EQ(done.at("scan_type"), "quick");
  // The one file is Downloads/tool.exe in the redirected home.
  EXPECT_EQ(done.at("files_scanned"), 1);
  EXPECT_EQ(done.at("progress"), 100.0);
  EXPECT_EQ(done.at("cloud_unchecked"), 1) << "no cloud client in this app";

  // After it completes a new start succeeds.
  probe.close_gate();
  ASSERT_EQ(*call(start_scan, "start_scan", {{"scanType", "quick"}}), "quick_scan_started");
  // The probe's count carries on from the first scan: one file then and one now make 2. Reaching
  // it also shows the second scan is running, so the later wait for Completed cannot be satisfied
  // by the first scan's leftover status.
  ASSERT_TRUE(probe.wait_for_files(2));
  EXPECT_EQ(scan_state().status, ScanStatus::Scanning);
  probe.open_gate();
  ASSERT_TRUE(wait_for(ScanStatus::Completed));
  // Two completed scans give two rows, so the refused starts left none. There is no further wait,
  // so each row has to be written before the status turns Completed.
  EXPECT_EQ(db::sqlite::scan_history(*database_, 10)->size(), 2u);
}

TEST_F(ScanCommands, RecheckScansTheOpenFindingsOnly) {
  EXPECT_EQ(*call(recheck_findings, "recheck_findings"), 0u);
  EXPECT_EQ(scan_state().status, ScanStatus::Idle) << "nothing to check: no scan";

  // Kept apart from the fixture's home folder. It is destroyed when the test body ends, before
  // TearDown, so the scan has to complete inside the test.
  TempFolder files;
  std::vector<std::string> paths;
  for (const char* name : {"a.exe", "b.exe", "c.exe", "gone.exe"}) {
    const auto p = files.path() / name;
    std::ofstream(p) << name;
    paths.push_back(p.string());
  }
  // The ids follow the positions: f0 is a.exe, f1 b.exe, f2 c.exe and f3 gone.exe. All four files
  // exist while their findings are recorded.
  for (std::size_t i = 0; i < paths.size(); ++i) record("f" + std::to_string(i), paths[i]);
  std::filesystem::remove(paths[3]);                             // its finding is gone, not open
  ASSERT_TRUE(db::sqlite::set_threat_action(*database_, "f2"));  // marked safe, not open
  record("f5", (files.path() / "later.exe").string());           // never existed: gone
  std::ofstream(files.path() / "d.exe") << "d";
  record("f6", (files.path() / "d.exe").string());

  // Of the six findings recorded, f2 is marked safe and f3 and f5 have no file, which leaves f0,
  // f1 and f6.
  EXPECT_EQ(*call(recheck_findings, "recheck_findings"), 3u);
  EXPECT_EQ(scan_state().scan_type, "recheck");
  ASSERT_TRUE(wait_for(ScanStatus::Completed));
  EXPECT_EQ(scan_state().files_scanned, 3u);
  EXPECT_TRUE(db::sqlite::scan_history(*database_, 10)->empty()) << "re-checks are left out of the history";
}

TEST_F(ScanCommands, TheHistoryShowsTwentyRowsUnlessALimitIsGiven) {
  // Start times run one second apart from 1700000000 to 1700000024, so the row with i = 24 is the
  // newest and has to come first.
  for (int i = 0; i < 25; ++i) {
    engine::scanner::ScanHistoryEntry entry;
    entry.scan_type = "quick";
    entry.started_at = db::stored_time(1700000000 + i);
    entry.completed_at = db::stored_time(1700000001 + i);
    ASSERT_TRUE(db::sqlite::add_scan(*database_, entry, "completed"));
  }
  const auto all = call(get_scan_history, "get_scan_history");
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_EQ(all->size(), 20u);
  EXPECT_EQ(all->at(0).at("started_at"), db::stored_time(1700000024)) << "newest first";
  EXPECT_EQ(call(get_scan_history, "get_scan_history", {{"limit", 3}})->size(), 3u);
  // An explicit null counts as no limit given and falls back to 20, whereas a negative number is
  // refused as a bad argument.
  EXPECT_EQ(call(get_scan_history, "get_scan_history", {{"limit", nullptr}})->size(), 20u);
  EXPECT_TRUE(call(get_scan_history, "get_scan_history", {{"limit", -1}})
                  .error()
                  .starts_with("invalid args `limit`"));
}

TEST_F(ScanCommands, ACustomScanStartsFromTheFolderPicker) {
  // The shell has no folder choice yet, which acts as a dismissed picker: the command succeeds
  // with null instead of an error, and no scan starts.
  EXPECT_TRUE(call(start_custom_scan, "start_custom_scan")->is_null()) << "dismissed";
  EXPECT_EQ(shell_->folder_picker_titles(), std::vector<std::string>{"Choose a folder to scan"});
  EXPECT_EQ(scan_state().status, ScanStatus::Idle);

  // Two different refusals follow: a relative path is not accepted as a location at all, while an
  // existing file gets a message that names it.
  shell_->set_folder_choice(std::filesystem::path("relative/place"));
  EXPECT_EQ(call(start_custom_scan, "start_custom_scan").error(),
            "That location is not a folder on this PC.");
  const auto file = temp_.path() / "a-file.txt";
  std::ofstream(file) << "x";
  shell_->set_folder_choice(file);
  EXPECT_EQ(call(start_custom_scan, "start_custom_scan").error(),
            file.string() + " is not a folder that can be scanned.");
  EXPECT_EQ(scan_state().status, ScanStatus::Idle);

  std::filesystem::create_directories(temp_.path() / "pick");
  std::ofstream(temp_.path() / "pick" / "notes.txt") << "notes";
  shell_->set_folder_choice(temp_.path() / "pick");
  EXPECT_EQ(*call(start_custom_scan, "start_custom_scan"), (temp_.path() / "pick").string());
  ASSERT_TRUE(wait_for(ScanStatus::Completed));
  EXPECT_EQ(scan_state().scan_type, "custom");
  // The chosen folder holds just notes.txt, so a count of 1 shows that the scan kept to that
  // folder.
  EXPECT_EQ(scan_state().files_scanned, 1u);
}

TEST_F(ScanCommands, TheDatabaseAndTheStateAreRequiredTheOptionalEnginesAreNot) {
  // Shares the runtime and shell but has no database. The scan state is managed, so the error
  // about `db` can be traced to the one thing left out.
  auto bare = std::make_shared<App>(app_->runtime_handle(), shell_);
  bare->manage(state_);
  bare->manage<settings::ProtectionLink>(link_);
  // Built by hand because call() passes the fixture's full app.
  ipc::Invoke invoke{"start_scan", json::Value{{"scanType", "quick"}}, bare};
  EXPECT_EQ(
      start_scan(invoke).error(),
      "state not managed for field `db` on command `start_scan`. You must call `.manage()` before using "
      "this command");
  ipc::Invoke history{"get_scan_history", json::Value::object(), bare};
  EXPECT_EQ(
      get_scan_history(history).error(),
      "state not managed for field `db` on command `get_scan_history`. You must call `.manage()` before "
      "using this command");
  // A null app is reported as missing state, in the same words as an app that lacks it.
  ipc::Invoke no_app{"pause_scan", json::Value::object(), nullptr};
  EXPECT_EQ(
      pause_scan(no_app).error(),
      "state not managed for field `state` on command `pause_scan`. You must call `.manage()` before using "
      "this command");
  // No vault, model or cloud client is managed in this fixture, and scans still start.
  std::filesystem::create_directories(temp_.path() / "home" / "Downloads");
  EXPECT_EQ(*call(start_scan, "start_scan", {{"scanType", "quick"}}), "quick_scan_started");
  ASSERT_TRUE(wait_for(ScanStatus::Completed));
}

// ---------------------------------------------------------------- finding actions

class FindingActions : public ::testing::Test {
 protected:
  // These tests need no App or link: the finding actions take the guarded state and the database
  // as arguments.
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
  }
  // Adds a finding of the current scan, reviewable when `sha256` is given, with
  // its threat-log row.
  void add(const std::string& id, const std::string& path, const std::string& verdict,
           std::optional<std::string> sha256 = std::string(64, 'A')) {
    ThreatInfo info{id, "Thing", path, "high", "Malware", db::stored_time_now(), verdict};
    (void)state_.with([&](ScanState& s) {
      // A finding can be acted on when it is in both places: the threat list, which supplies its
      // path and verdict, and reviewable_ids, which maps its id to the recorded hash. Passing
      // nullopt for the hash leaves it listed but not reviewable.
      s.threats.push_back(info);
      if (sha256) s.reviewable_ids[id] = *sha256;
    });
    ASSERT_TRUE(db::sqlite::record_threat(*database_, info, std::string("scan:full"), "reported"));
  }
  std::string action_of(const std::string& id) {
    // The limit of 100 is far above the handful of rows a test here adds, so "(none)" means the id
    // has no row, not that it was cut off. A failed query throws from value() and fails the test.
    auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 100).value();
    for (const auto& row : rows) {
      if (row.id == id) return row.action;
    }
    return "(none)";
  }
  bool reviewable(const std::string& id) {
    return state_.with([&](ScanState& s) { return s.reviewable_ids.contains(id); }).value();
  }

  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  Guarded<ScanState> state_;
};

TEST_F(FindingActions, TheCurrentResultIsAReviewableIdWithItsThreat) {
  add("a", "D:\\a.exe", "suspicious", "hash-a");
  add("b", "D:\\b.exe", "suspicious", std::nullopt);
  (void)state_.with([](ScanState& s) {
    s.reviewable_ids["ghost"] = "hash-g";  // reviewable but no longer in the list
    // A second threat with the id "a", to settle which one the lookup returns when ids repeat.
    s.threats.push_back({"a", "Second", "D:\\other.exe", "low", "T", "t", "suspicious"});
  });
  // The lookup works on a state its caller has already locked, so the lock is held through all the
  // calls below. The double dereference goes through the lock result and then the guard.
  auto locked = state_.lock();
  ASSERT_TRUE(locked.has_value());
  auto current = require_current_result(**locked, "a");
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->threat.name, "Thing") << "the first with that id";
  EXPECT_EQ(current->expected_sha256, "hash-a");
  // One id for each way to fail: "b" is listed but not reviewable, "ghost" is reviewable but not
  // listed, and "missing" is neither.
  for (const char* id : {"b", "ghost", "missing"}) {
    EXPECT_EQ(error_text(require_current_result(**locked, id).error()), kNotCurrent) << id;
  }
}

// A finding in the system's own files is never reviewable; acting on it says
// so (the scan would find it again), and the administrator's /usr/local is
// not the system's.
TEST_F(FindingActions, ASystemFilesFindingSaysWhyNothingActsOnIt) {
  // Unset for this test so that a value in the environment cannot affect which paths count as the
  // system's.
  engine::scanner::testing::ScopedEnv no_windows("SystemRoot", std::nullopt);
  add("sys", "/usr/lib/x86_64-linux-gnu/libx.so.1", "suspicious", std::nullopt);
  add("mine", "/usr/local/bin/backup.sh", "suspicious", std::nullopt);
  EXPECT_EQ(error_text(mark_safe("sys", state_, *database_, std::nullopt).error()), kSystemFile);
  EXPECT_EQ(error_text(exclude_folder("sys", state_, *database_).error()), kSystemFile);
  // Also not reviewable, but outside the system's files, so it gets the general refusal.
  EXPECT_EQ(error_text(mark_safe("mine", state_, *database_, std::nullopt).error()), kNotCurrent);
  EXPECT_EQ(action_of("sys"), "reported");
  EXPECT_TRUE(db::exclusions::list(*database_)->empty());
}

TEST_F(FindingActions, MarkSafeTrustsTheFileByItsRecordedHashOnce) {
  add("s1", "D:\\Tools\\a.exe", "suspicious");
  add("m1", "D:\\Tools\\eicar.com", "malicious");
  // Nothing exists on disk at this path. The hash comes from reviewable_ids, where add() put 64
  // capital A's, and is stored as 64 small ones.
  auto trusted = mark_safe("s1", state_, *database_, std::nullopt);
  ASSERT_TRUE(trusted.has_value()) << trusted.error().display();
  EXPECT_EQ(trusted->kind, "file");
  EXPECT_EQ(trusted->path, "D:\\Tools\\a.exe");
  EXPECT_EQ(trusted->sha256, std::string(64, 'a')) << "stored in lower case";
  EXPECT_EQ(action_of("s1"), "allowed");
  // Taking the id out of reviewable_ids is what makes the second attempt below fail as not
  // current.
  EXPECT_FALSE(reviewable("s1"));
  EXPECT_EQ(db::exclusions::list(*database_)->size(), 1u);

  EXPECT_EQ(error_text(mark_safe("s1", state_, *database_, std::nullopt).error()), kNotCurrent)
      << "acting twice";
  // This finding is reviewable, so the refusal rests on its malicious verdict alone.
  EXPECT_EQ(error_text(mark_safe("m1", state_, *database_, std::nullopt).error()), kKnownMalware);
  EXPECT_TRUE(reviewable("m1"));
  EXPECT_EQ(action_of("m1"), "reported");
  EXPECT_EQ(db::exclusions::list(*database_)->size(), 1u) << "refusals change nothing";
}

TEST_F(FindingActions, ExcludingAFolderCoversTheOtherReviewableFindingsInIt) {
  add("s1", "/srv/Tools/a.exe", "suspicious");
  add("s2", "/srv/Tools/sub/b.exe", "suspicious");
  add("s3", "/srv/tools/c.exe", "suspicious");  // another folder: letter case counts here
  add("m1", "/srv/Tools/eicar.com", "malicious");
  add("s4", "/srv/Tools2/d.exe", "suspicious");
  add("s5", "/srv/Tools/e.exe", "suspicious", std::nullopt);  // not reviewable
  // The folder is derived from the path of s1 as /srv/Tools. Then s2 is covered because it lies
  // below it in sub, while s4 is not: /srv/Tools2 begins with the same text but does not continue
  // with a separator.
  auto excluded = exclude_folder("s1", state_, *database_);
  ASSERT_TRUE(excluded.has_value()) << excluded.error().display();
  EXPECT_EQ(excluded->exclusion.kind, "folder");
  EXPECT_EQ(excluded->exclusion.path, "/srv/Tools");
  EXPECT_EQ(excluded->exclusion.sha256, std::nullopt);
  EXPECT_EQ(excluded->cleared, (std::vector<std::string>{"s1", "s2"}));
  for (const char* id : {"s1", "s2"}) {
    EXPECT_EQ(action_of(id), "allowed") << id;
    EXPECT_FALSE(reviewable(id)) << id;
  }
  EXPECT_TRUE(reviewable("m1")) << "malicious findings stay actionable";
  EXPECT_TRUE(reviewable("s3")) << "/srv/tools is another folder";
  EXPECT_TRUE(reviewable("s4")) << "/srv/Tools2 is another folder";
  EXPECT_EQ(action_of("s4"), "reported");
  EXPECT_EQ(action_of("s5"), "reported");
  // The first exclusion already cleared s2, so it can no longer be acted on.
  EXPECT_EQ(error_text(exclude_folder("s2", state_, *database_).error()), kNotCurrent);
}

TEST_F(FindingActions, ExcludeFolderRefusals) {
  add("m1", "D:\\Tools\\eicar.com", "malicious");
  add("s1", "x.exe", "suspicious");
  // Reviewable here, unlike the system finding in the earlier test, so it gets as far as the
  // folder check and is refused with kSystemFolder instead of kSystemFile.
  add("s2", "/usr/lib/x86_64-linux-gnu/x.so", "suspicious");
  add("s3", "D:\\x.exe", "suspicious");
  add("s4", "/x.exe", "suspicious");
  // The kind is checked along with the text: the whole-drive refusals use the exclusion store's
  // message and are Config errors, while the others are Scan errors.
  struct Case {
    const char* id;
    std::string_view error;
    AppError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"missing", kNotCurrent, AppError::Kind::Scan},
      {"m1", kKnownMalware, AppError::Kind::Scan},
      {"s1", kNoFolder, AppError::Kind::Scan},
      {"s2", kSystemFolder, AppError::Kind::Scan},
      {"s3", db::exclusions::kWholeDriveRefused, AppError::Kind::Config},
      {"s4", db::exclusions::kWholeDriveRefused, AppError::Kind::Config},
  };
  for (const auto& c : cases) {
    auto refused = exclude_folder(c.id, state_, *database_);
    ASSERT_FALSE(refused.has_value()) << c.id;
    EXPECT_EQ(error_text(refused.error()), c.error) << c.id;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.id;
  }
  EXPECT_TRUE(db::exclusions::list(*database_)->empty());
  // A refused finding keeps its place in reviewable_ids, so the user can still choose another
  // action on it.
  for (const char* id : {"m1", "s1", "s2", "s3", "s4"}) EXPECT_TRUE(reviewable(id)) << id;
}

TEST_F(FindingActions, APoisonedScanStateRefusesBoth) {
  add("s1", "D:\\Tools\\a.exe", "suspicious");
  // An exception thrown while the guard is held poisons the state and still reaches the caller,
  // hence the catch. Afterwards both actions report the poisoned lock instead of reading a state
  // that may be half changed.
  try {
    (void)state_.with([](ScanState&) { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_text(mark_safe("s1", state_, *database_, std::nullopt).error()), kPoisonedLock);
  EXPECT_EQ(error_text(exclude_folder("s1", state_, *database_).error()), kPoisonedLock);
}

TEST(ContainingFolder, EitherSeparatorAndRootsKeepTheirSeparator) {
  // A file directly in a root keeps the separator: "D:\x.exe" gives "D:\", because "D:" alone
  // means the current folder on that drive, and "/x.exe" gives "/" instead of an empty string. A
  // bare name has no folder, the case exclude_folder refuses with kNoFolder.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"D:\\Tools\\x.exe", "D:\\Tools"}, {"D:\\x.exe", "D:\\"}, {"d:/x.exe", "d:/"},
      {"/home/a/x.exe", "/home/a"},      {"/x.exe", "/"},       {"x.exe", std::nullopt},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(containing_folder(path), folder) << path;
}

}  // namespace
}  // namespace app_lib::commands::scan
