// The scan state and its operations (start, pause, resume, cancel, snapshot),
// the start of the scan thread, and the driver: starting folders by kind, the
// pace of its writes, pause and cancel at group boundaries, the finish with
// history row, statistics and closed findings.
#include "engine/scanner/driver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "engine/cache/file_hash_cache.h"
#include "engine/hasher.h"
#include "engine/rules/builtin.h"
#include "engine/scanner/scan_probe.h"
#include "engine/scanner/scan_thread.h"
#include "engine/scanner/scoped_env.h"
#include "engine/scanner/worker_pool.h"
#include "engine/state.h"
#include "net/api/client.h"
#include "platform/devices/host_sources.h"
#include "platform/process/processors.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::engine::scanner {
namespace {

using test_support::ApiStub;
using test_support::TempFolder;
using testing::ScanProbe;
using testing::ScopedEnv;

// Two tests compare against this exact sentence: a start attempted on a running or paused scan,
// and a second start after the first has taken the state.
constexpr std::string_view kAlreadyRunning =
    "A scan is already running. Wait for it to finish, or stop it first.";

// Throwing inside the callback makes the exception leave through `with`, which marks the guard as
// poisoned. The exception is caught here so the test can go on, and later calls on the same state
// answer with an error instead of a value.
void poison(Guarded<ScanState>& state) {
  try {
    (void)state.with([](ScanState&) { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
}

// Runs the scan's body on the calling thread: begin_scan returns when the
// scan has ended.
std::expected<void, IoError> run_inline(std::string, std::function<void()> body) {
  // Running the body before returning means that, once `begin_scan_with` comes back, the state a
  // test reads is the final one and no waiting is needed.
  body();
  return {};
}

// ---------------------------------------------------------------- state ops

TEST(ScanStateOps, PauseResumeAndCancelFromEveryStatus) {
  using S = ScanStatus;
  // One row of the table: a starting status and the status expected after each of the three
  // operations, each applied on its own to that start.
  struct Case {
    S from;
    S paused, resumed, cancelled;
  };
  // Pause changes only a running scan and resume only a paused one; elsewhere both leave the
  // status alone. Cancel ends in Cancelled from all five statuses, even Idle and Completed.
  const std::vector<Case> cases = {
      {S::Idle, S::Idle, S::Idle, S::Cancelled},
      {S::Scanning, S::Paused, S::Scanning, S::Cancelled},
      {S::Paused, S::Paused, S::Scanning, S::Cancelled},
      {S::Completed, S::Completed, S::Completed, S::Cancelled},
      {S::Cancelled, S::Cancelled, S::Cancelled, S::Cancelled},
  };
  for (const auto& c : cases) {
    // A fresh state is built for each operation, so a pause cannot influence the resume or cancel
    // checked after it. The two seeded fields show that an operation touches the status and leaves
    // the file name and count alone.
    auto status_after = [&](auto op) {
      Guarded<ScanState> state;
      (void)state.with([&](ScanState& s) {
        s.status = c.from;
        s.current_file = "kept";
        s.files_scanned = 5;
      });
      // An operation that does not apply still succeeds: pausing an idle scan is a no-op, not an
      // error.
      EXPECT_TRUE(op(state).has_value());
      auto s = *state.with([](ScanState& x) { return x; });
      EXPECT_EQ(s.current_file, "kept");
      EXPECT_EQ(s.files_scanned, 5u);
      return s.status;
    };
    const auto word = scan_status_word(c.from);
    EXPECT_EQ(status_after(pause_scan_state), c.paused) << word;
    EXPECT_EQ(status_after(resume_scan_state), c.resumed) << word;
    EXPECT_EQ(status_after(cancel_scan_state), c.cancelled) << word;
  }
}

TEST(ScanStateOps, PauseLogsTheProgressWithOneDecimal) {
  Guarded<ScanState> state;
  (void)state.with([](ScanState& s) {
    s.status = ScanStatus::Scanning;
    // The second decimal is chosen to tell rounding from cutting: 42.26 must be logged as 42.3,
    // while cutting would give 42.2.
    s.progress = 42.26;
  });
  db::testing::LogCapture log("app_lib::commands::scan");
  ASSERT_TRUE(pause_scan_state(state));
  ASSERT_TRUE(resume_scan_state(state));
  ASSERT_TRUE(cancel_scan_state(state));
  // The whole list is compared, so each operation must log one line, in call order, with nothing
  // in between.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Scan paused at 42.3%", "Scan resumed", "Scan cancelled"}));
}

// The six plain counters get different values (7, 1, 2, 3, 4, 9), so a snapshot that copied one
// into another's place would fail here.
TEST(ScanStateOps, TheSnapshotCopiesEveryFieldAndCountsTheThreats) {
  Guarded<ScanState> state;
  (void)state.with([](ScanState& s) {
    s.status = ScanStatus::Paused;
    s.scan_type = "full";
    s.current_file = "/x/y.exe";
    s.threats = {{"a", "A", "/a", "high", "T", "t", "suspicious"},
                 {"b", "B", "/b", "low", "T", "t", "malicious"}};
    s.quarantined_ids = {"b"};
    // In the state this maps a finding's id to a 64-character hash; the snapshot passes on the ids
    // alone, as the expectation below shows.
    s.reviewable_ids = {{"a", std::string(64, 'a')}};
    s.progress = 12.5;
    s.files_scanned = 7;
    s.cloud_unchecked = 1;
    s.not_checked = 2;
    s.unchanged = 3;
    s.skipped_folders = 4;
    s.duration = 9;
  });
  const auto p = progress_snapshot(state);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->status, "paused");
  EXPECT_EQ(p->scan_type, "full");
  EXPECT_EQ(p->current_file, "/x/y.exe");
  // No field of the state holds this number: the snapshot derives it from the length of the threat
  // list, here two entries.
  EXPECT_EQ(p->threats_found, 2u);
  EXPECT_EQ(p->threats.size(), 2u);
  EXPECT_EQ(p->quarantined_ids, std::vector<std::string>{"b"});
  EXPECT_EQ(p->reviewable_ids, std::vector<std::string>{"a"});
  EXPECT_EQ(p->progress, 12.5);
  EXPECT_EQ(p->files_scanned, 7u);
  EXPECT_EQ(p->cloud_unchecked, 1u);
  EXPECT_EQ(p->not_checked, 2u);
  EXPECT_EQ(p->unchanged, 3u);
  EXPECT_EQ(p->skipped_folders, 4u);
  EXPECT_EQ(p->duration, 9u);
}

TEST(ScanStateOps, APoisonedStateAnswersThePoisonedLockText) {
  auto app = state::AppState::make();
  poison(*app->scan);
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(pause_scan_state(*app->scan).error(), poisoned);
  EXPECT_EQ(resume_scan_state(*app->scan).error(), poisoned);
  EXPECT_EQ(cancel_scan_state(*app->scan).error(), poisoned);
  EXPECT_EQ(progress_snapshot(*app->scan).error(), poisoned);
  // A start has to look at the status under the same lock, so it reports the poisoned state as an
  // ordinary error, just as the other operations do, rather than letting an exception out.
  EXPECT_EQ(begin_scan_with(run_inline, "quick", std::nullopt, *app, {}).error(), poisoned);
}

TEST(CustomScanFolder, OnlyAnExistingFolderCanBeScanned) {
  TempFolder temp;
  temp.write("dir/file.txt", "x");
  // A link to a real folder is accepted, and the path handed back is the link as it was given, not
  // the folder it leads to.
  std::filesystem::create_directory_symlink(temp / "dir", temp / "link");
  const std::string dir = (temp / "dir").string();
  EXPECT_EQ(custom_scan_folder(dir).value(), dir);
  EXPECT_EQ(custom_scan_folder((temp / "link").string()).value(), (temp / "link").string())
      << "links followed";
  // Three ways to be refused: a regular file, a name that does not exist and an empty path. The
  // message repeats the path as it was passed in.
  for (const std::string& bad :
       {(temp / "dir" / "file.txt").string(), (temp / "missing").string(), std::string()}) {
    EXPECT_EQ(custom_scan_folder(bad).error(), bad + " is not a folder that can be scanned.");
  }
}

// ---------------------------------------------------------------- begin_scan

TEST(BeginScan, StartsFromIdleCompletedOrCancelledAndRefusesWhileRunning) {
  using S = ScanStatus;
  for (S from : {S::Idle, S::Completed, S::Cancelled, S::Scanning, S::Paused}) {
    // A new application state for each starting status keeps what one round left behind out of the
    // next.
    auto app = state::AppState::make();
    (void)app->scan->with([&](ScanState& s) {
      // Every field gets a leftover from an earlier scan that differs from its default. Otherwise
      // a start that forgot to reset one could not be told from a start that did.
      s.status = from;
      s.scan_type = "full";
      s.threats = {{"a", "A", "/a", "high", "T", "t", "suspicious"}};
      s.quarantined_ids = {"q"};
      s.reviewable_ids = {{"a", "h"}};
      s.progress = 100;
      s.files_scanned = 10;
      s.duration = 3;
      s.current_file = "Scan complete";
      s.cloud_unchecked = 1;
      s.not_checked = 2;
      s.unchanged = 3;
      s.skipped_folders = 4;
    });
    std::vector<std::function<void()>> held;  // the body is kept, never run
    // Takes the place of the thread starter: it accepts the body and reports success without
    // running it. The state read afterwards is therefore what the start itself wrote, before any
    // driver code had a turn.
    auto keep = [&](std::string name, std::function<void()> body) -> std::expected<void, IoError> {
      EXPECT_EQ(name, "scan");
      held.push_back(std::move(body));
      return {};
    };
    const auto begun = begin_scan_with(keep, "quick", std::nullopt, *app, {});
    const auto s = *app->scan->with([](ScanState& x) { return x; });
    // A refused start must have no effect at all: status and kind stay those of the running scan,
    // and no body reaches the thread starter.
    if (from == S::Scanning || from == S::Paused) {
      ASSERT_FALSE(begun.has_value());
      EXPECT_EQ(begun.error(), kAlreadyRunning);
      EXPECT_EQ(s.status, from);
      EXPECT_EQ(s.scan_type, "full") << "the running scan is not touched";
      EXPECT_TRUE(held.empty());
      continue;
    }
    ASSERT_TRUE(begun.has_value()) << scan_status_word(from);
    EXPECT_EQ(held.size(), 1u);
    // The status is already Scanning although the body has not run, so it is the start that claims
    // the state, not the thread. That closes the gap in which two starts could both find it free.
    EXPECT_EQ(s.status, S::Scanning);
    EXPECT_EQ(s.scan_type, "quick");
    EXPECT_TRUE(s.threats.empty());
    EXPECT_TRUE(s.quarantined_ids.empty());
    EXPECT_TRUE(s.reviewable_ids.empty());
    EXPECT_EQ(s.progress, 0);
    EXPECT_EQ(s.files_scanned, 0u);
    EXPECT_EQ(s.duration, 0u);
    EXPECT_EQ(s.current_file, "Initializing scan...");
    // Left for the driver to zero when it gets there.
    EXPECT_EQ(s.cloud_unchecked, 1u);
    EXPECT_EQ(s.not_checked, 2u);
    EXPECT_EQ(s.unchanged, 3u);
    EXPECT_EQ(s.skipped_folders, 4u);
    // The first body is still only held, yet a second start is refused, because the refusal rests
    // on the status and not on a thread being alive.
    EXPECT_EQ(begin_scan_with(keep, "full", std::nullopt, *app, {}).error(), kAlreadyRunning);
  }
}

TEST(BeginScan, AThreadThatCannotStartLeavesTheStateAsItWas) {
  auto app = state::AppState::make();
  (void)app->scan->with([](ScanState& s) {
    s.status = ScanStatus::Completed;
    s.scan_type = "full";
    s.current_file = "Scan complete";
    s.threats = {{"a", "A", "/a", "high", "T", "t", "suspicious"}};
    s.progress = 100;
  });
  // A copy taken before the attempt, since a start writes the new scan's fields into the state and
  // a failed one has to put the old ones back or never have changed them.
  const auto before = *app->scan->with([](ScanState& s) { return s; });
  // Behaves like a system that has run out of threads: the body is dropped unrun and an error
  // comes back. Nothing would then ever move the status on from Scanning if the start left it
  // there.
  auto refuse = [](std::string, std::function<void()>) -> std::expected<void, IoError> {
    return std::unexpected(IoError::other("no threads left"));
  };
  const auto begun = begin_scan_with(refuse, "quick", std::nullopt, *app, {});
  ASSERT_FALSE(begun.has_value());
  // The starter's own reason is kept and follows a fixed prefix, so the caller learns both what
  // failed and why.
  EXPECT_EQ(begun.error(), "failed to spawn thread: no threads left");
  const auto after = *app->scan->with([](ScanState& s) { return s; });
  EXPECT_EQ(after.status, ScanStatus::Completed) << "not scanning for ever";
  EXPECT_EQ(after.scan_type, before.scan_type);
  EXPECT_EQ(after.threats, before.threats);
  EXPECT_EQ(after.current_file, before.current_file);

  // A later start is not refused.
  TempFolder temp;
  temp.write("empty/.keep", "");
  EXPECT_TRUE(
      begin_scan_with(run_inline, "custom", std::vector<std::string>{(temp / "empty").string()}, *app, {}));
  // The earlier failure must not leave anything behind that blocks the state: the next start runs
  // to its end as usual.
  EXPECT_EQ(app->scan->with([](ScanState& s) { return s.status; }).value(), ScanStatus::Completed);
}

TEST(BeginScan, ADriverThatFailsLeavesACancelledScan) {
  TempFolder temp;
  temp.write("tree/a.txt", "a");
  auto app = state::AppState::make();
  auto database = db::testing::open_or_fail(temp / "data");
  // Poisons the statistics but not the scan state. The driver then fails part-way through its
  // work, while the state it has to report the failure in can still be written.
  try {
    (void)app->stats->with([](AppStats&) { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
  ScanTools tools;
  tools.database = database;
  // The start itself succeeds, because the failure happens inside the body. It shows in the state
  // afterwards, not in this return value.
  ASSERT_TRUE(
      begin_scan_with(run_inline, "custom", std::vector<std::string>{(temp / "tree").string()}, *app, tools));
  const auto s = *app->scan->with([](ScanState& x) { return x; });
  EXPECT_EQ(s.status, ScanStatus::Cancelled);
  EXPECT_EQ(s.current_file, "The scan stopped unexpectedly");
  // A scan that broke off must not look like a finished one, so it leaves no row in the history.
  EXPECT_TRUE(db::sqlite::scan_history(*database, 10)->empty());
}

// ---------------------------------------------------------------- driver

class ScanDriver : public ::testing::Test {
 protected:
  // The database lives in `data` inside the same temporary folder as the test files. Tests
  // therefore scan named subfolders and not the temporary folder itself, where the database's own
  // files would be counted too.
  ScanDriver() {
    database_ = db::testing::open_or_fail(temp_ / "data");
    tools_.database = database_;
    app_ = state::AppState::make();
  }

  std::string path(std::string_view relative) const { return (temp_ / relative).string(); }

  // Runs a whole scan on the calling thread and returns the state it ended with. A failed start is
  // noted with EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that returns one.
  ScanState scan(const std::string& kind, std::optional<std::vector<std::string>> paths) {
    auto begun = begin_scan_with(run_inline, kind, std::move(paths), *app_, tools_);
    EXPECT_TRUE(begun.has_value()) << (begun ? "" : begun.error());
    return state();
  }
  ScanState state() {
    // Returns a copy made under the lock, so a test can look at several fields of one moment while
    // the workers go on. The result is dereferenced unchecked, so this must not be called on a
    // poisoned state.
    return *app_->scan->with([](ScanState& s) { return s; });
  }
  // Rows come newest first: `rows[0]` belongs to the latest scan, which several tests rely on.
  std::vector<ScanHistoryEntry> history() { return db::sqlite::scan_history(*database_, 100).value(); }
  AppStats stats() {
    return *app_->stats->with([](AppStats& s) { return s; });
  }

  // Starts a scan on its own thread, as the commands do.
  void start(const std::string& kind, std::vector<std::string> paths) {
    // Returns as soon as the thread is started, so the caller has to wait for what it wants to
    // see. A failing ASSERT here leaves this helper only; the test that called it goes on.
    auto begun = begin_scan(kind, std::move(paths), *app_, tools_);
    ASSERT_TRUE(begun.has_value()) << begun.error();
  }
  // Waits (with a generous deadline) until the state satisfies `done`.
  bool wait_for(const std::function<bool(const ScanState&)>& done) {
    // Looks at the state every 5 ms and answers false after 60 seconds, so a hang turns into a
    // failed assertion. Wait for conditions that last: a status that comes and goes between two
    // looks can be missed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(state())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Stores the worker setting, or removes it for none.
  // `n` small files under "many", and the scan's cloud look-ups sent to `stub`.
  void many_files_asked_at(int n, const ApiStub& stub) {
    // Each file's text holds its number, so all files have different hashes. Counting the distinct
    // hashes sent to the cloud depends on that.
    for (int i = 0; i < n; ++i)
      temp_.write("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
    ASSERT_TRUE(client.has_value());
    tools_.api = *client;
  }

  void set_workers(std::optional<std::string> stored) {
    if (stored) {
      ASSERT_TRUE(db::sqlite::set_setting(*database_, kScanWorkersKey, *stored));
    } else {
      // Removing the setting is a case of its own, apart from storing an empty text; the worker
      // test covers both.
      ASSERT_TRUE(db::sqlite::delete_setting(*database_, kScanWorkersKey));
    }
  }
  // Starts an empty scan inline: it waits for any earlier scan thread of the
  // state to end, so afterwards nothing of the earlier scan is still running.
  void settle() {
    // This scan is a real one: it finishes with zero files, adds one history row and one completed
    // scan, and overwrites the state. Tests that call it count that row, and read what they need
    // of the earlier scan's state beforehand.
    std::filesystem::create_directories(temp_ / "settle");
    (void)scan("custom", std::vector<std::string>{path("settle")});
  }

  // Declared first so that it is built before the constructor opens the database in it and
  // destroyed last, after the members that use it have let go.
  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  ScanTools tools_;
  std::shared_ptr<state::AppState> app_;
};

TEST_F(ScanDriver, AQuickScanKeepsRiskyExtensionsAndWalksEachFolderOnce) {
  // The capital extension is deliberate: a quick scan must match risky extensions whatever their
  // case.
  temp_.write("dl/setup.EXE", "setup");
  temp_.write("dl/notes.txt", "notes");
  temp_.write("dl/sub/tool.ps1", "tool");
  const std::string dl = path("dl");
  // One folder in three spellings that differ only in trailing slashes. Walked separately, its two
  // risky files would be counted three times, 6 instead of 2.
  auto s = scan("quick", std::vector<std::string>{dl, dl + "/", dl + "//"});
  EXPECT_EQ(s.status, ScanStatus::Completed);
  EXPECT_EQ(s.files_scanned, 2u) << "setup.EXE and tool.ps1, once each";
  s = scan("custom", std::vector<std::string>{dl});
  EXPECT_EQ(s.files_scanned, 3u) << "a custom scan keeps every file";
  const auto rows = history();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].scan_type, "custom");
  EXPECT_EQ(rows[1].scan_type, "quick");
  EXPECT_EQ(rows[1].files_scanned, 2u);
}

TEST_F(ScanDriver, QuickScanFoldersComeFromTheEnvironmentAndOtherKindsGoDeeper) {
  // Home, configuration, system tree and temporary folder are all pointed into the fixture, so the
  // counts below do not depend on the computer. With no configuration folder set, the one under
  // the fixture's home is used, which is where the autostart entry is written.
  ScopedEnv home("HOME", path("home"));
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv system("CORVANTIS_SYSTEM_TREE", path("system"));
  ScopedEnv tmp("TMPDIR", path("tmp"));
  // The shared folder kept across restarts is a fixture too: this computer's
  // /var/tmp holds entries of the account the tests run as.
  const auto sources = platform::host_sources();
  auto fixture = sources;
  fixture.var_tmp = path("var-tmp");
  platform::set_host_sources(fixture);
  // The host sources are shared by the whole process. Restoring them in a destructor puts them
  // back on every way out of the test, so later tests do not see the fixture.
  struct Restore {
    platform::HostSources saved;
    ~Restore() { platform::set_host_sources(saved); }
  } restore{sources};
  // The files below mark the limits from both sides. The depth counts the file itself as a level:
  // `Downloads/1/2/3/c.exe` is at 4, the last a quick scan reaches, and `4/d.exe` at 5 is just
  // beyond it.
  temp_.write("var-tmp/mine/i.exe", "i");
  temp_.write("home/Downloads/a.exe", "a");
  temp_.write("home/Downloads/b.txt", "b");
  temp_.write("home/Downloads/1/2/3/c.exe", "c");        // depth 4
  temp_.write("home/Downloads/1/2/3/4/d.exe", "d");      // depth 5
  temp_.write("home/Documents/1/2/3/4/5/e.txt", "e");    // depth 6
  temp_.write("home/Documents/1/2/3/4/5/6/f.txt", "f");  // depth 7
  temp_.write("tmp/g.js", "g");
  temp_.write("elsewhere/h.exe", "h");

  // Start-up places: every file is checked, whatever its name.
  temp_.write("home/.config/autostart/login.desktop", "[Desktop Entry]");
  temp_.write("system/etc/systemd/system/helper.service", "[Service]");
  // Sits in the system tree but outside a start-up folder, so finding it would mean that the walk
  // took in too much of that tree.
  temp_.write("system/etc/notes.txt", "not a start-up place");

  auto s = scan("quick", std::nullopt);
  // `b.txt` drops out for its extension, `d.exe` for its depth and `h.exe` because its folder is
  // not among the quick places. The two start-up entries count in spite of extensions a quick scan
  // otherwise passes over.
  EXPECT_EQ(s.files_scanned, 6u) << "a.exe, c.exe, g.js, i.exe, login.desktop, helper.service";
  // Given folders that are start-up places are walked the same way.
  s = scan("quick", std::vector<std::string>{path("home/Downloads"), path("home/.config/autostart")});
  // Naming the folders replaces the default places but not the rules: in Downloads the extension
  // and depth limits still hold, while the autostart folder keeps every file.
  EXPECT_EQ(s.files_scanned, 3u) << "a.exe, c.exe, login.desktop";
  s = scan("deep-clean", std::nullopt);
  EXPECT_EQ(s.scan_type, "deep-clean");
  // To the quick scan's six come `b.txt`, `d.exe` at depth 5 and `e.txt` at depth 6, which makes
  // nine. `f.txt` at depth 7, `h.exe` and `notes.txt` stay out.
  EXPECT_EQ(s.files_scanned, 9u) << "every extension, to depth 6";
}

TEST_F(ScanDriver, AFullScanWalksTheDrivesThatExist) {
  temp_.write("c/one.txt", "1");
  temp_.write("d/two.txt", "2");
  temp_.write("d/three.txt", "3");
  // Pairs of letter and folder, separated by semicolons. E names a folder that does not exist, and
  // A names D's folder again, whose two files must not be counted through it: 1 from C and 2 from
  // D give 3.
  ScopedEnv drives("CORVANTIS_DRIVES",
                   "C=" + path("c") + ";D=" + path("d") + ";E=" + path("no-medium") + ";A=" + path("d"));
  const auto s = scan("full", std::nullopt);
  EXPECT_EQ(s.files_scanned, 3u) << "C and D; E has no medium and A is never scanned";
}

TEST_F(ScanDriver, ACustomScanOfWhatIsNotThereFailsWithASentenceAndLeavesNoRow) {
  temp_.write("folder/a.txt", "a");
  temp_.write("file.txt", "f");
  // The link exists but its target does not. As links are followed, it must be refused like a
  // missing folder.
  std::filesystem::create_symlink(temp_ / "nowhere", temp_ / "dangling");
  // The second case shows that one bad path refuses the whole scan, even beside a good one, and
  // that the message names the bad path and not the first one.
  const struct {
    std::vector<std::string> paths;
    std::optional<std::string> error;
  } cases[] = {
      {{path("missing")}, path("missing") + " is not a folder that can be scanned."},
      {{path("folder"), path("gone")}, path("gone") + " is not a folder that can be scanned."},
      {{path("dangling")}, path("dangling") + " is not a folder that can be scanned."},
      {{path("folder")}, std::nullopt},
      {{path("file.txt")}, std::nullopt},  // a file given itself is scanned
  };
  for (const auto& c : cases) {
    auto begun = begin_scan_with(run_inline, "custom", c.paths, *app_, tools_);
    if (c.error) {
      ASSERT_FALSE(begun) << c.paths.back();
      EXPECT_EQ(begun.error(), *c.error);
      // A refused start must not leave the state claimed, or every later start would be turned
      // away as already running.
      EXPECT_NE(state().status, ScanStatus::Scanning);
    } else {
      EXPECT_TRUE(begun) << begun.error();
      EXPECT_EQ(state().files_scanned, 1u);
    }
  }
  EXPECT_EQ(history().size(), 2u) << "only the scans of what is there left rows";
}

// What the person chose can go away, or shut its door, after the scan began
// and before its walk reaches it.
TEST_F(ScanDriver, ACustomScanWhoseFoldersCannotBeReadOnceItRunsEndsCancelledWithWhy) {
  namespace fs = std::filesystem;
  // When all chosen folders are gone the message names the first of them; when one of two can
  // still be read the scan completes with what is left.
  const struct {
    std::vector<std::string> chosen;
    std::vector<std::string> taken;  // removed, or left without rights when marked "-"
    std::optional<std::string> why;  // none: the scan completes
  } cases[] = {
      {{"one"}, {"one"}, "The folder " + path("one") + " could not be read: No such file or directory"},
      {{"one", "two"},
       {"one", "two"},
       "The folder " + path("one") + " could not be read: No such file or directory"},
      {{"one", "two"}, {"one"}, std::nullopt},
      {{"one"}, {"-one"}, "The folder " + path("one") + " could not be read: Permission denied"},
  };
  for (const auto& c : cases) {
    // Puts the sizes of the case into failure messages: two folders chosen and one taken reads as
    // 12.
    SCOPED_TRACE(c.chosen.size() + 10 * c.taken.size());
    std::vector<std::string> chosen;
    for (const auto& name : c.chosen) {
      temp_.write(name + "/f.txt", "f");
      chosen.push_back(path(name));
    }
    bool rights_ignored = false;
    // The start has already accepted the folders when it calls this, and the walk begins only with
    // `body()`. Taking them away in between hits exactly the gap the test is about.
    auto take_then_run = [&](std::string, std::function<void()> body) -> std::expected<void, IoError> {
      for (const auto& name : c.taken) {
        if (name.starts_with("-")) {
          fs::permissions(temp_ / name.substr(1), fs::perms::none);
          // Opening the folder shows whether removed rights count for the account running the
          // tests. If it opens anyway, the scan will read it too, and the case is judged by the
          // completed branch instead.
          std::error_code ec;
          fs::directory_iterator probe(temp_ / name.substr(1), ec);
          rights_ignored = !ec;  // an administrator reads it anyway
        } else {
          fs::remove_all(temp_ / name);
        }
      }
      body();
      return {};
    };
    // The history grows over the cases, so each one is measured against the number of rows before
    // it.
    const auto rows_before = history().size();
    ASSERT_TRUE(begin_scan_with(take_then_run, "custom", chosen, *app_, tools_));
    const auto s = state();
    if (c.why && !rights_ignored) {
      EXPECT_EQ(s.status, ScanStatus::Cancelled);
      EXPECT_EQ(s.current_file, *c.why);
      EXPECT_EQ(s.files_scanned, 0u);
      EXPECT_EQ(history().size(), rows_before) << "nothing was checked, so no scan is recorded";
    } else {
      EXPECT_EQ(s.status, ScanStatus::Completed);
      // Each folder holds one file. With two chosen and one removed, the other's single file is
      // what is counted.
      EXPECT_EQ(s.files_scanned, 1u);
      EXPECT_EQ(history().size(), rows_before + 1);
    }
    // The next case writes the same folder names again. Rights are given back before the removal,
    // because a folder without them could not be emptied; errors are ignored since some folders
    // are already gone.
    for (const auto& name : c.chosen) {
      std::error_code ec;
      fs::permissions(temp_ / name, fs::perms::owner_all, ec);
      fs::remove_all(temp_ / name, ec);
    }
  }
}

TEST_F(ScanDriver, AScanWithoutFilesCompletesWithAHistoryRow) {
  std::filesystem::create_directories(temp_ / "empty" / "sub");
  const auto s = scan("custom", std::vector<std::string>{path("empty")});
  EXPECT_EQ(s.status, ScanStatus::Completed);
  EXPECT_EQ(s.files_scanned, 0u);
  EXPECT_EQ(s.progress, 100);
  EXPECT_EQ(s.current_file, "Scan complete");
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].threats_found, 0u);
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_TRUE(rows[0].started_at.ends_with("+00:00")) << rows[0].started_at;
  EXPECT_TRUE(rows[0].completed_at.ends_with("+00:00")) << rows[0].completed_at;
  // The times are compared as text, which follows their order in time because both carry the same
  // offset.
  EXPECT_LE(rows[0].started_at, rows[0].completed_at);
  // The completed scan has to be counted twice over: in the statistics held in memory and in those
  // stored in the database.
  EXPECT_EQ(stats().scans_completed, 1u);
  EXPECT_EQ(db::sqlite::app_stats(*database_)->scans_completed, 1u);
}

TEST_F(ScanDriver, FindingsCountersAndTheFinish) {
  temp_.write("t/eicar.com", yara::kEicarText);
  temp_.write("t/clean.txt", "clean");
  temp_.write("t/also-clean.exe", "clean program");
  temp_.write("t/archive.7z", "not looked into");
  temp_.write("t/node_modules/pkg/index.js", "skipped");
  temp_.write("t/.git/config", "skipped");
  { std::ofstream huge(temp_ / "t/huge.bin", std::ios::binary); }
  // One byte over the limit, the smallest size that is refused. Resizing makes the length without
  // writing the content.
  std::filesystem::resize_file(temp_ / "t/huge.bin", kMaxCheckedBytes + 1);  // sparse: nothing is written

  auto cache = cache::FileHashCache::open(*database_);
  ASSERT_TRUE(cache.has_value());
  // Without a cache in the tools the second scan below would have nothing to take its hashes from.
  tools_.cache = *cache;
  db::testing::LogCapture log("app_lib::engine::scanner");
  auto s = scan("custom", std::vector<std::string>{path("t")});
  EXPECT_EQ(s.status, ScanStatus::Completed);
  // `eicar.com`, `clean.txt`, `also-clean.exe`, `archive.7z` and `huge.bin`. Files that are not
  // looked into still count as scanned, while those inside the two skipped folders do not.
  EXPECT_EQ(s.files_scanned, 5u);
  EXPECT_EQ(s.skipped_folders, 2u) << "node_modules and .git";
  EXPECT_EQ(s.not_checked, 2u) << "the archive that was not opened and the file over the size limit";
  // The three are `clean.txt`, `also-clean.exe` and the archive, which is hashed although it is
  // not opened. `eicar.com` is left out as already found malicious, and `huge.bin` was not hashed.
  EXPECT_EQ(s.cloud_unchecked, 3u) << "no cloud client: every clean, hashed file";
  EXPECT_EQ(s.unchanged, 0u);
  ASSERT_EQ(s.threats.size(), 1u);
  const ThreatInfo threat = s.threats[0];
  EXPECT_EQ(threat.name, "Malware.Known.Signature");
  EXPECT_EQ(threat.path, path("t/eicar.com"));
  EXPECT_EQ(threat.verdict, "malicious");
  ASSERT_TRUE(s.reviewable_ids.contains(threat.id)) << "no vault: reported and left for review";
  // The hash of the content that was judged is kept with the id, not just the path.
  EXPECT_EQ(s.reviewable_ids.at(threat.id), hasher::sha256_hex(yara::kEicarText));

  auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 10).value();
  ASSERT_EQ(rows.size(), 1u);
  // The log row carries the same id as the finding in the state, which is what lets the two be
  // matched up later.
  EXPECT_EQ(rows[0].id, threat.id);
  EXPECT_EQ(rows[0].action, "reported");
  EXPECT_EQ(rows[0].source, "scan:custom");

  const auto history_rows = history();
  ASSERT_EQ(history_rows.size(), 1u);
  EXPECT_EQ(history_rows[0].files_scanned, 5u);
  EXPECT_EQ(history_rows[0].threats_found, 1u);
  EXPECT_EQ(history_rows[0].not_checked, 2u);
  EXPECT_EQ(history_rows[0].skipped_folders, 2u);
  EXPECT_EQ(stats().malware_detected, 1u);
  // A finding that is only reported counts as detected but not as blocked.
  EXPECT_EQ(stats().threats_blocked, 0u);
  EXPECT_EQ(db::sqlite::app_stats(*database_)->malware_detected, 1u);
  EXPECT_EQ(log.count_starting("Scan completed: 5 files scanned, 1 threats found"), 1u);

  // The second time the hashes come from the cache.
  s = scan("custom", std::vector<std::string>{path("t")});
  // The same files as above, plus `eicar.com`: 3 + 1 = 4. Only `huge.bin`, which has no hash, is
  // missing from the five scanned.
  EXPECT_EQ(s.unchanged, 4u) << "every hashed file";
  EXPECT_EQ(history()[0].unchanged, 4u);
}

TEST_F(ScanDriver, WorkersWriteTheStateEvery32FilesAndTheFiguresNeverGoBack) {
  for (int i = 0; i < 100; ++i)
    temp_.write("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  ScanProbe probe;
  std::mutex mutex;
  std::set<std::uint64_t> counts;
  bool over_99 = false;
  // The hook runs on the worker threads, several at once, so the shared set and flag are changed
  // under a mutex. It takes the state's lock itself, and therefore has to be called while the
  // worker does not hold it.
  probe.on_file([&](const std::filesystem::path&) {
    auto s = *app_->scan->with([](ScanState& x) { return x; });
    std::lock_guard lock(mutex);
    counts.insert(s.files_scanned);
    // While a file is just being begun, the progress must not pass 99; the full 100 is kept for
    // the finish.
    if (s.progress > 99) over_99 = true;
  });
  // The page's view: polled all along, its figures only ever grow.
  std::atomic<bool> done{false};
  bool went_back = false;
  // A start sets the figures back to zero, so comparing each look with the one before holds only
  // because this is the first scan of a fresh state.
  std::thread poller([&] {
    std::uint64_t files = 0;
    double progress = 0;
    while (!done) {
      const auto s = state();
      if (s.files_scanned < files || s.progress < progress) went_back = true;
      files = s.files_scanned;
      progress = s.progress;
      std::this_thread::yield();
    }
  });
  const auto s = scan("custom", std::vector<std::string>{path("many")});
  // `went_back` is a plain bool written by the poller. It is read only after the join, which makes
  // the last write visible here.
  done = true;
  poller.join();
  EXPECT_EQ(s.files_scanned, 100u);
  EXPECT_EQ(s.progress, 100);
  EXPECT_FALSE(over_99);
  EXPECT_FALSE(went_back);
  // With 100 files the writes come at 32, 64 and 96. The remaining four show only in the finish,
  // after the last file was begun, so no hook call can see 100.
  for (auto n : counts) {
    EXPECT_TRUE(n == 0 || n == 32 || n == 64 || n == 96) << n;
  }
}

TEST_F(ScanDriver, TheWorkerSettingLowersHowManyWorkersCheckFiles) {
  const std::size_t usable = platform::processors::usable();
  // Without a database there is no setting to read, and every usable processor gets a worker.
  EXPECT_EQ(scan_workers(nullptr), usable);
  struct Case {
    std::optional<std::string> stored;
    std::size_t workers;
  };
  // The setting can only lower the number: 100000 gives no more than the usable processors, and 2
  // gives 1 where just one is usable. Zero, a negative number, words, a trailing space and an
  // empty text are not accepted as numbers and leave the default.
  const std::vector<Case> cases = {
      {std::nullopt, usable}, {"1", 1},       {"2", std::min<std::size_t>(2, usable)},
      {"0", usable},          {"-3", usable}, {"two", usable},
      {"3 ", usable},         {"", usable},   {"100000", usable},
  };
  for (const auto& c : cases) {
    set_workers(c.stored);
    EXPECT_EQ(scan_workers(database_.get()), c.workers) << c.stored.value_or("(none)");
  }

  for (int i = 0; i < 100; ++i)
    temp_.write("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  // The first files wait at the probe until a second worker has come too, or
  // a short while has passed: with several workers more than one takes part,
  // with one only one ever does.
  auto workers_with = [&](std::optional<std::string> stored) {
    set_workers(std::move(stored));
    ScanProbe probe;
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::thread::id> threads;
    int waits = 0;
    probe.on_file([&](const std::filesystem::path&) {
      std::unique_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
      arrived.notify_all();
      // Waiting releases the mutex, so a second worker can come in and add its id. Only the first
      // four calls wait, at most 50 ms each, so the single-worker run loses no more than about 200
      // ms.
      if (waits++ < 4)
        arrived.wait_for(lock, std::chrono::milliseconds(50), [&] { return threads.size() > 1; });
    });
    EXPECT_EQ(scan("custom", std::vector<std::string>{path("many")}).files_scanned, 100u);
    return threads.size();
  };
  EXPECT_EQ(workers_with("1"), 1u);
  // On a computer with one usable processor a second worker never exists, so there is nothing to
  // show.
  if (usable > 1) {
    EXPECT_GT(workers_with(std::nullopt), 1u);
  }
}

TEST_F(ScanDriver, TheWalkGoesOnWhileTheFirstFilesAreCheckedAndShowsItsCount) {
  for (int i = 0; i < 2500; ++i) temp_.write("big/f" + std::to_string(i), "x");
  ScanProbe probe;
  // The gate is closed before the scan starts, so every worker stops at its first file and the
  // checks stand still while the walk goes on.
  probe.close_gate();
  start("custom", {path("big")});
  ASSERT_TRUE(probe.wait_for_files(1));
  // The first files wait at the gate while the walk finds the rest; unless
  // the pool is wide enough to have begun a 32nd file, its final count shows,
  // and no share of the whole was shown before the whole was known.
  if (scan_workers(database_.get()) < 32) {
    EXPECT_TRUE(
        wait_for([](const ScanState& s) { return s.current_file == "Finding files to scan... 2500 found"; }));
    EXPECT_EQ(state().progress, 0);
  }
  probe.open_gate();
  ASSERT_TRUE(wait_for([](const ScanState& s) { return s.status == ScanStatus::Completed; }));
  EXPECT_EQ(state().files_scanned, 2500u);
  // The status can read Completed while the scan's thread is still ending. Settling waits for that
  // thread, so it does not outlive the probe and the fixture.
  settle();
}

TEST_F(ScanDriver, TheWalkRunsAheadOfTheWorkersOnlyWithinItsBound) {
  for (int i = 0; i < 3000; ++i) temp_.write("big/f" + std::to_string(i), "x");
  set_workers("1");
  // Each file holds a single byte, so one waiting file fills the bound and the walk has to stop
  // until the worker takes it.
  tools_.walk_ahead_bytes = 1;  // one file waits at a time
  ScanProbe probe;
  probe.close_gate();
  start("custom", {path("big")});
  ASSERT_TRUE(probe.wait_for_files(1));
  // Time in which a walk without a bound would run far ahead. The text below is still the one
  // without a number, so the walk has not reached the point where it first shows a count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(state().current_file, "Finding files to scan...")
      << "the walk found 1000 files while one was checked";
  probe.open_gate();
  ASSERT_TRUE(wait_for([](const ScanState& s) { return s.status == ScanStatus::Completed; }));
  // The bound slows the walk down but must not lose a file.
  EXPECT_EQ(state().files_scanned, 3000u);
  settle();
}

TEST_F(ScanDriver, AFileThatTakesLongHoldsUpNoOtherFile) {
  temp_.write("slow/slow.bin", "takes a while");
  for (int i = 0; i < 200; ++i)
    temp_.write("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  // With two workers, one is held by the slow file and the other has to check all 200 others
  // alone. If files were dealt out to workers beforehand, some would be stuck behind the slow one.
  set_workers("2");
  ScanProbe probe;
  std::atomic<bool> others_went_on{false};
  // The slow file, found first, is held until every other file was begun.
  probe.on_file([&](const std::filesystem::path& file) {
    // 201 is the 200 small files and the slow file itself, which has been begun by the time this
    // hook runs.
    if (file.filename() == "slow.bin") others_went_on = probe.wait_for_files(201);
  });
  const auto s = scan("custom", std::vector<std::string>{path("slow"), path("many")});
  EXPECT_EQ(s.files_scanned, 201u);
  EXPECT_TRUE(others_went_on);
}

TEST_F(ScanDriver, APauseHoldsEveryWorkerBeforeItsNextFileUntilResumed) {
  for (int i = 0; i < 100; ++i)
    temp_.write("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  ScanProbe probe;
  // Holding the first files at the gate makes the order certain: the pause is set while they are
  // in hand and before a worker can ask for the next one.
  probe.close_gate();
  start("custom", {path("many")});
  ASSERT_TRUE(probe.wait_for_files(1));
  ASSERT_TRUE(pause_scan_state(*app_->scan));
  probe.open_gate();
  // The files begun before the pause end, and the state shows how many.
  ASSERT_TRUE(wait_for([](const ScanState& s) { return s.files_scanned > 0; }));
  // The first wait lets files already in hand finish; the second, over the same length of time,
  // must then bring no change in either figure.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const auto held = state().files_scanned;
  const auto seen = probe.seen().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_EQ(state().status, ScanStatus::Paused);
  EXPECT_EQ(state().files_scanned, held);
  EXPECT_EQ(probe.seen().size(), seen) << "a file was begun while paused";
  // Each file begun has also been counted, so the pause takes hold between files and leaves none
  // half checked.
  EXPECT_EQ(seen, held);
  EXPECT_LE(held, scan_workers(database_.get())) << "at most one file per worker";
  EXPECT_TRUE(history().empty());

  ASSERT_TRUE(resume_scan_state(*app_->scan));
  ASSERT_TRUE(wait_for([](const ScanState& s) { return s.status == ScanStatus::Completed; }));
  EXPECT_EQ(state().files_scanned, 100u);
  // Exactly one call per file: the resumed scan neither repeats the files from before the pause
  // nor leaves any out.
  EXPECT_EQ(probe.seen().size(), 100u);
  settle();
  // One row for the resumed scan and one for the settling scan; the pause itself adds none.
  EXPECT_EQ(history().size(), 2u);
}

TEST_F(ScanDriver, ACancelWhileRunningOrPausedStopsWithinOneFileAndWritesNoHistory) {
  for (int i = 0; i < 100; ++i)
    temp_.write("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  for (bool while_paused : {false, true}) {
    ScanProbe probe;
    probe.close_gate();
    const auto stats_before = stats();
    start("custom", {path("many")});
    ASSERT_TRUE(probe.wait_for_files(1));
    // Here the gate opens after the pause, so the workers finish their files and stand waiting in
    // the pause when the cancel comes. In the other round they are still at the gate, and the
    // cancel is set before it opens.
    if (while_paused) {
      ASSERT_TRUE(pause_scan_state(*app_->scan));
      probe.open_gate();
      ASSERT_TRUE(wait_for([](const ScanState& s) { return s.files_scanned > 0; }));
    }
    ASSERT_TRUE(cancel_scan_state(*app_->scan));
    probe.open_gate();
    settle();  // waits for the cancelled scan's thread to end
    EXPECT_LE(probe.seen().size(), scan_workers(database_.get())) << "no file was begun after the cancel";
    const auto rows = history();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].files_scanned, 0u) << "only the settling scan wrote a row";
    // The one added is the settling scan. The cancelled scan must not count as completed.
    EXPECT_EQ(stats().scans_completed, stats_before.scans_completed + 1);
  }
  EXPECT_EQ(history().size(), 2u);
}

TEST_F(ScanDriver, ACancelDuringTheWalkEndsTheScanAtOnce) {
  temp_.write("a/x.txt", "x");
  temp_.write("b/y.txt", "y");
  ScanProbe probe;
  // Cancels after the state was claimed but before the driver runs, so the driver meets the cancel
  // at its very first look. The start still reports success.
  auto cancel_first = [&](std::string, std::function<void()> body) -> std::expected<void, IoError> {
    EXPECT_TRUE(cancel_scan_state(*app_->scan));
    body();
    return {};
  };
  ASSERT_TRUE(
      begin_scan_with(cancel_first, "custom", std::vector<std::string>{path("a"), path("b")}, *app_, tools_));
  const auto s = state();
  EXPECT_EQ(s.status, ScanStatus::Cancelled);
  // The walk's opening text is left standing: a cancel by the person puts no message of its own
  // there, unlike a scan that failed.
  EXPECT_EQ(s.current_file, "Finding files to scan...");
  EXPECT_EQ(s.files_scanned, 0u);
  EXPECT_TRUE(probe.seen().empty());
  EXPECT_TRUE(history().empty());
}

TEST_F(ScanDriver, APauseOrCancelAfterTheLastFileWasBegunIsNotSeen) {
  for (int i = 0; i < 10; ++i) temp_.write("few/f" + std::to_string(i), "x" + std::to_string(i));
  // With one worker the files are begun one after another, so the hook's tenth call is certain to
  // be the last file.
  set_workers("1");
  for (auto op : {pause_scan_state, cancel_scan_state}) {
    ScanProbe probe;
    // At the last file, once the walk has ended.
    probe.on_file([&](const std::filesystem::path&) {
      if (probe.seen().size() < 10) return;
      // The walk looks for a pause or cancel as well. Waiting for its final count makes sure it
      // has ended, so the operation falls after the last look that anything takes at the status.
      EXPECT_TRUE(
          wait_for([](const ScanState& s) { return s.current_file == "Finding files to scan... 10 found"; }));
      (void)op(*app_->scan);
    });
    const auto s = scan("custom", std::vector<std::string>{path("few")});
    // The finish writes Completed over the Paused or Cancelled set during the last file, and the
    // scan gets its history row.
    EXPECT_EQ(s.status, ScanStatus::Completed);
    EXPECT_EQ(s.files_scanned, 10u);
  }
  EXPECT_EQ(history().size(), 2u);
}

TEST_F(ScanDriver, ANewScanRightAfterACancelWaitsForTheOldOneToStop) {
  for (int i = 0; i < 100; ++i)
    temp_.write("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  temp_.write("other/one.txt", "1");
  ScanProbe probe;
  probe.close_gate();
  start("custom", {path("many")});
  ASSERT_TRUE(probe.wait_for_files(1));
  ASSERT_TRUE(cancel_scan_state(*app_->scan));
  // The new scan below blocks this thread until the old one has stopped, and the old one is held
  // at the gate. Another thread has to open it, or both would wait for ever.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    probe.open_gate();
  });
  // Without waiting, the old scan would see "scanning" again and go on.
  const auto s = scan("custom", std::vector<std::string>{path("other")});
  release.join();
  EXPECT_EQ(s.status, ScanStatus::Completed);
  EXPECT_EQ(s.files_scanned, 1u);
  const auto seen = probe.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_LE(seen.size(), scan_workers(database_.get()) + 1)
      << "the old scan's files begun before the cancel, then the new scan's file";
  // The new scan's file comes last of all, so no file of the old scan was begun after the new one
  // got going.
  EXPECT_EQ(seen.back(), path("other/one.txt"));
  const auto rows = history();
  // The row belongs to the new scan; the cancelled one wrote none.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].files_scanned, 1u);
}

TEST_F(ScanDriver, CloudBatchesOf500GoFromATaskOfTheirOwnWhileTheChecksGoOn) {
  ApiStub stub;
  many_files_asked_at(1100, stub);
  // One worker: a look-up sent on its way would hold every check.
  set_workers("1");
  ScanProbe probe;
  std::atomic<bool> checks_went_on{false};
  std::once_flag first;
  // The first answer is held back until all 1100 files were begun. If the only worker made the
  // request itself, it would be stuck in it and that number could not be reached.
  stub.on("POST", "/api/v1/desktop/threat/lookup", [&](const test_support::StubRequest&) {
    // The first look-up answers once every file was begun.
    std::call_once(first, [&] { checks_went_on = probe.wait_for_files(1100); });
    // An empty list means that none of the hashes is known, so the look-up counts as made and
    // every file as clean.
    return test_support::StubReply::json(200, "[]");
  });
  const auto s = scan("custom", std::vector<std::string>{path("many")});
  EXPECT_EQ(s.status, ScanStatus::Completed);
  EXPECT_EQ(s.files_scanned, 1100u);
  EXPECT_EQ(s.cloud_unchecked, 0u);
  EXPECT_TRUE(checks_went_on);
  // Two batches of 500 files and the last of 100, each file as its MD5 and
  // SHA-256, asked 500 hashes a request.
  std::vector<std::size_t> sizes;
  std::set<std::string> asked;
  for (const auto& request : stub.requests_to("/api/v1/desktop/threat/lookup")) {
    const auto hashes = nlohmann::json::parse(request.body).at("hashes");
    sizes.push_back(hashes.size());
    for (const auto& h : hashes) asked.insert(h.get<std::string>());
  }
  // A batch of 500 files has 1000 hashes and goes out as two requests of 500. Two such batches
  // make four requests, and the last 100 files make one of 200.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 500, 500, 200}));
  // The request sizes also add up to 2200, so as many different hashes were asked as were sent,
  // and none was sent twice.
  EXPECT_EQ(asked.size(), 2200u) << "every file's two hashes, once";
}

TEST_F(ScanDriver, LookUpsThatCouldNotBeMadeShowOnTheProgressWhileTheScanRuns) {
  ApiStub stub;
  many_files_asked_at(600, stub);
  stub.on("POST", "/api/v1/desktop/threat/lookup",
          [](const test_support::StubRequest&) { return test_support::StubReply::json(503, "{}"); });
  set_workers("1");
  ScanProbe probe;
  std::atomic<int> begun{0};
  std::atomic<bool> shown_while_running{false};
  probe.on_file([&](const std::filesystem::path&) {
    // Past the first batch of 500, the one worker waits here: the scan cannot
    // end meanwhile, so what the progress shows now was written live.
    if (++begun != 560) return;
    // The limit lets the worker go on if the count never appears, so the test fails on the flag
    // instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      const auto unchecked = app_->scan->with([](ScanState& s) { return s.cloud_unchecked; });
      if (unchecked && *unchecked > 0) {
        shown_while_running = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto s = scan("custom", std::vector<std::string>{path("many")});
  EXPECT_EQ(s.status, ScanStatus::Completed);
  EXPECT_TRUE(shown_while_running);
  // All 600 files: the first batch of 500, which showed while the scan ran, and the last 100 sent
  // at its end.
  EXPECT_EQ(s.cloud_unchecked, 600u);
}

// An open finding whose file a scan finds clean, with a completed cloud
// look-up, is closed; a re-check writes no history and is no completed scan.
TEST_F(ScanDriver, EarlierFindingsFoundCleanAreClosedByEveryKindOfScan) {
  ApiStub stub;
  auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  ASSERT_TRUE(client.has_value());
  tools_.api = *client;
  const auto cloud_known = temp_.write("f/cloud.exe", "the cloud knows this one");
  // The stub knows the file by the hash of the same text that was written above, so changing one
  // without the other would make the file clean.
  stub.know_threat(hasher::sha256_hex(std::string_view("the cloud knows this one")), "Trojan.Cloud", "High",
                   "Agent");
  const auto clean = temp_.write("f/now-clean.exe", "harmless now");
  const auto gone = temp_.write("f/other.exe", "another file");
  // Puts an earlier finding into the log as "reported", the action under which it is still open
  // and can be closed by a scan.
  auto record = [&](const std::string& id, const std::filesystem::path& file) {
    ThreatInfo info{id, "Old.Finding", file.string(), "high", "Malware", db::stored_time_now(), "suspicious"};
    ASSERT_TRUE(db::sqlite::record_threat(*database_, info, std::string("scan:quick"), "reported"));
  };
  record("old-1", clean);
  record("old-2", cloud_known);

  db::testing::LogCapture log("app_lib::engine::scanner");
  // A re-check is given the files of the findings themselves, so `other.exe` in the same folder is
  // not touched.
  auto s = scan("recheck", std::vector<std::string>{clean.string(), cloud_known.string()});
  EXPECT_EQ(s.status, ScanStatus::Completed);
  EXPECT_EQ(s.files_scanned, 2u);
  // Both look-ups were made. That matters for closing: a file is not taken for clean while the
  // cloud's answer is missing.
  EXPECT_EQ(s.cloud_unchecked, 0u);
  ASSERT_EQ(s.threats.size(), 1u);
  EXPECT_EQ(s.threats[0].name, "Trojan.Cloud");
  // The cloud's "High" is stored in lower case, like the severities of the scanner's other
  // findings.
  EXPECT_EQ(s.threats[0].severity, "high");
  EXPECT_TRUE(s.reviewable_ids.contains(s.threats[0].id));
  EXPECT_EQ(log.count_starting("1 earlier finding(s) checked again and found clean"), 1u);
  EXPECT_TRUE(history().empty()) << "a re-check writes no history row";
  EXPECT_EQ(stats().scans_completed, 0u);

  auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 10).value();
  std::map<std::string, std::string> actions;
  for (const auto& row : rows) actions[row.id] = row.action;
  EXPECT_EQ(actions["old-1"], "cleared");
  EXPECT_EQ(actions["old-2"], "reported") << "a file the cloud still knows stays open";
  EXPECT_EQ(actions[s.threats[0].id], "reported");

  // A custom scan closes the same way.
  record("old-3", gone);
  s = scan("custom", std::vector<std::string>{path("f")});
  // The capture spans both scans, so 2 means one more line. It again speaks of one finding, as
  // `old-1` was already closed and only `old-3` was left to close.
  EXPECT_EQ(log.count_starting("1 earlier finding(s) checked again and found clean"), 2u);
  rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 10).value();
  for (const auto& row : rows) actions[row.id] = row.action;
  EXPECT_EQ(actions["old-3"], "cleared");
  EXPECT_EQ(history().size(), 1u);
}

TEST(ScanOneParallel, CountsTheFileAndSortsTheCheck) {
  TempFolder temp;
  const auto eicar = temp.write("eicar.com", yara::kEicarText);
  const auto clean = temp.write("clean.exe", "clean");
  const auto seven = temp.write("a.7z", "7z");
  Guarded<ScanState> state;
  ScanCounters counters;
  // Makes the next file land on a multiple of 32, the point at which the state is written. With 64
  // files in all the progress must read 32 / 64 = 50.
  counters.scanned = 31;  // the next file is the 32nd
  auto outcome =
      scan_one_parallel(FileRef::by_path(eicar), counters, state, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(std::holds_alternative<ReportedFinding>(outcome));
  const auto& finding = std::get<ReportedFinding>(outcome);
  EXPECT_EQ(finding.verdict, Verdict::Malicious);
  // The finding carries the hash of the content that was checked, so a later step can tell whether
  // the file is still the same.
  EXPECT_EQ(finding.expected_sha256, hasher::sha256_hex(yara::kEicarText));
  const auto s = *state.with([](ScanState& x) { return x; });
  EXPECT_EQ(s.files_scanned, 32u);
  EXPECT_EQ(s.current_file, eicar.string());
  EXPECT_EQ(s.progress, 50);

  // A later file's write that got there first is not undone.
  (void)state.with([](ScanState& x) {
    // Plays a faster worker that has already written file 96. The 64th file of 128 then arrives
    // with 64 and 50 percent, and both lower figures have to be dropped.
    x.files_scanned = 96;
    x.progress = 75;
  });
  counters.scanned = 63;
  (void)scan_one_parallel(FileRef::by_path(clean), counters, state, 128, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(state.with([](ScanState& x) { return x.files_scanned; }).value(), 96u);
  EXPECT_EQ(state.with([](ScanState& x) { return x.progress; }).value(), 75);
  // Set back so that the next two files are the 33rd and 34th, which are not multiples of 32 and
  // leave the state alone.
  counters.scanned = 32;

  outcome =
      scan_one_parallel(FileRef::by_path(clean), counters, state, 64, nullptr, nullptr, nullptr, nullptr);
  // A file found clean here comes back as a record of its path and hashes, for the cloud look-up
  // that is made in batches later.
  ASSERT_TRUE(std::holds_alternative<CloudRecord>(outcome));
  EXPECT_EQ(std::get<CloudRecord>(outcome).path, clean.string());
  EXPECT_EQ(std::get<CloudRecord>(outcome).hashes.sha256, hasher::sha256_hex(std::string_view("clean")));
  EXPECT_EQ(counters.not_checked.load(), 0u);
  (void)scan_one_parallel(FileRef::by_path(seven), counters, state, 64, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(counters.not_checked.load(), 1u) << "an archive that was not opened";
  // The archive counts as scanned as well as not checked: 32 + 2 = 34.
  EXPECT_EQ(counters.scanned.load(), 34u);

  // The watcher's check reaches the same verdict without counters or a scan state, since it
  // belongs to no scan.
  EXPECT_EQ(check_file_for_watcher(eicar, nullptr, nullptr, nullptr, nullptr).verdict, Verdict::Malicious);
}

}  // namespace
}  // namespace app_lib::engine::scanner
