/*
 * Runs the update runner against a staged system: the job folder and state folder are real
 * temporary ones, while installer, sessions, services and package database are callbacks that
 * answer from Stage's fields and record what was asked. A test changes the stage, writes the job
 * file, calls run() and compares the outcome record, the log and the recorded calls. The runner
 * reads the job from disk but gets the config directly, so changes to Stage::job count only if
 * made before write_job(). The callbacks hold the stage's address, so it must stay in place during
 * the run.
 */
#include "service/update/runner.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/records/codec_base.h"
#include "engine/updates/fixtures.h"
#include "service/update/files.h"
#include "support/service_logs.h"
#include "support/temp_folder.h"

namespace app_lib::update_service {
namespace runner_test {

namespace fx = update_fixtures;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An installer that ends after some polls with a code, or never.
class FakeInstaller final : public StartedInstaller {
 public:
  FakeInstaller(int polls, std::optional<int> code) : polls_(polls), code_(code) {}
  std::expected<std::optional<int>, std::string> exit_status() override {
    // An empty optional means still running. With polls at 3, three calls say so and the fourth
    // gives the code; without a code the count is left alone and the installer never ends.
    if (!code_ || polls_-- > 0) return std::optional<int>{};
    return code_;
  }

 private:
  int polls_;
  std::optional<int> code_;
};

// One staged job and everything the runner does to the system, recorded.
struct Stage {
  // The runner sets the update service's log folder, once per process.
  test_support::ServiceLogsUndone logs;
  test_support::TempFolder temp;
  // Two levels deep, because the runner is expected to clear away the parent folder as well as the
  // job's own.
  fs::path job_folder = temp / "CorvantisUpdate-0123" / "CorvantisUpdate-4567";
  fs::path state = temp / "state";
  ServiceConfig config{"Corvantis", "1.2.3", fx::test_key()};
  // A job that succeeds as it stands: newer than the config's 1.2.3, and signed for the package
  // the constructor writes. Tests break one thing at a time from here.
  Job job{"1.2.4", fx::signature("good.minisig"), "/usr/lib/corvantis/corvantis", 0, 0, false};

  // Scripted: what each listing of the app's sessions gives, the last one repeated.
  std::deque<std::vector<std::uint32_t>> seen{{}};
  int installer_polls = 1;
  std::optional<int> installer_code = 0;
  // What the package database holds once the installer has ended.
  std::optional<platform::installed_packages::PackageRecord> dpkg =
      platform::installed_packages::PackageRecord{"1.2.4", false};
  std::vector<std::string> records_asked;
  bool local_system = true;
  // Inside the job folder, where the runner must have been started from in order to act.
  fs::path executable = job_folder / "update-runner.exe";

  std::vector<std::string> log;
  std::vector<std::string> installers_started;
  std::vector<std::string> services_ensured;
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> started;
  std::vector<std::uint32_t> waited_for;
  std::vector<fs::path> left_for_next_start;

  Stage() {
    fs::create_directories(job_folder / "tmp");
    fs::create_directories(state);
    // The real test package and not filler, because the runner verifies the signature over these
    // bytes.
    const auto bytes = fx::file_text(fx::kPackage);
    temp.write("CorvantisUpdate-0123/CorvantisUpdate-4567/setup.exe", bytes);
    temp.write("CorvantisUpdate-0123/CorvantisUpdate-4567/update-runner.exe", "program");
  }

  // Writes the job as it is at this moment; later changes to the field don't reach the runner.
  void write_job() { temp.write("CorvantisUpdate-0123/CorvantisUpdate-4567/job.json", codec::to_text(job)); }

  RunnerParts parts() {
    RunnerParts p;
    p.is_local_system = [this] { return local_system; };
    p.executable = [this]() -> std::expected<fs::path, std::string> { return executable; };
    p.app_sessions = [this](std::string_view) -> std::optional<std::vector<std::uint32_t>> {
      // Takes the listings in turn and keeps the last for all further calls, so the queue must
      // hold at least one. An empty listing means no app is open.
      auto now = seen.front();
      if (seen.size() > 1) seen.pop_front();
      return now;
    };
    p.wait_for_process = [this](std::uint32_t pid, std::chrono::milliseconds) { waited_for.push_back(pid); };
    p.start_installer = [this](const fs::path& folder, std::string_view name)
        -> std::expected<std::unique_ptr<StartedInstaller>, std::string> {
      // Checked while the installer starts, since a finished job's files are gone by the time the
      // test could look.
      EXPECT_TRUE(fs::exists(folder / "tmp" / name)) << "the package is linked under its own name";
      installers_started.emplace_back(name);
      return std::make_unique<FakeInstaller>(installer_polls, installer_code);
    };
    p.ensure_service_running = [this](std::string_view name) -> std::expected<void, std::string> {
      services_ensured.emplace_back(name);
      return {};
    };
    p.start_in_session = [this](std::uint32_t session, const fs::path&, const std::vector<std::string>& args)
        -> std::expected<void, std::string> {
      started.emplace_back(session, args);
      return {};
    };
    // Returns at once, so polling an installer costs the tests no real waiting between polls.
    p.sleep = [](std::chrono::milliseconds) {};
    p.installed_record = [this](std::string_view package) {
      records_asked.emplace_back(package);
      return dpkg;
    };
    // Records the path instead of asking the system to delete anything.
    p.delete_at_reboot = [this](const fs::path& path) -> std::expected<void, std::string> {
      left_for_next_start.push_back(path);
      return {};
    };
    p.state_folder = [this](const fs::path&) { return state; };
    p.log = [this](std::string_view line) { log.emplace_back(line); };
    // Short, as one test's installer never ends; the value shows up in that outcome as "after 2
    // seconds".
    p.limit = 2s;
    return p;
  }

  int run() { return run_runner({"corvantis", "--update-runner", job_folder.string()}, config, parts()); }

  // Gives nothing both when no outcome can be read and when the record has no result yet.
  std::optional<std::string> how() {
    auto read = read_outcome(state / kOutcomeFileName);
    if (!std::holds_alternative<UpdateOutcome>(read)) return std::nullopt;
    return std::get<UpdateOutcome>(read).how;
  }
};

using Restarts = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
const std::vector<std::string> kMinimized{"--minimized"};

TEST(UpdateRunner, InstallsAndStartsTheAppWhereItWasOpen) {
  Stage s;
  s.job.session = 1;
  s.job.wait_pid = 4242;
  s.write_job();
  // Session 5 turns up first in the third listing, that is, after the install was under way. It is
  // therefore missing from the first log line but is among the restarts.
  s.seen = {{1, 3}, {1, 3}, {1, 3, 5}};
  s.installer_polls = 3;
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.waited_for, std::vector<std::uint32_t>{4242});
  EXPECT_EQ(s.installers_started, std::vector<std::string>{"corvantis_1.2.4_amd64.deb"});
  ASSERT_EQ(s.log.size(), 2u);
  // Session 1 asked for the update itself, so "also open" names just session 3.
  EXPECT_EQ(s.log[0], "runner: installing 1.2.4 over 1.2.3 (also open in sessions [3])");
  EXPECT_EQ(s.log[1], "runner: 1.2.4 installed");
  EXPECT_EQ(s.how(), "installed");
  EXPECT_EQ(s.services_ensured, std::vector<std::string>{"CorvantisUpdate"});
  // The asking session as it was, the others minimized, one seen during the install too.
  EXPECT_EQ(s.started, (Restarts{{1, {}}, {3, kMinimized}, {5, kMinimized}}));
  // A finished job leaves neither its folder nor the one around it.
  EXPECT_FALSE(fs::exists(s.job_folder));
  EXPECT_FALSE(fs::exists(s.job_folder.parent_path()));
}

TEST(UpdateRunner, AJobFolderThatCannotGoNowIsLeftToTheNextStart) {
  Stage s;
  s.write_job();
  // The installer left a file of its own beside the job's.
  s.temp.write("CorvantisUpdate-0123/CorvantisUpdate-4567/install.log", "done");
  // The job still counts as done: the runner removes the files it knows, and the stranger's file
  // keeps the folder from being empty.
  EXPECT_EQ(s.run(), 0);
  EXPECT_FALSE(fs::exists(s.executable)) << "the runner's own copy goes at once";
  EXPECT_TRUE(fs::exists(s.job_folder / "install.log"));
  EXPECT_EQ(s.left_for_next_start, std::vector<fs::path>{s.job_folder});
}

TEST(UpdateRunner, OutcomesThatInstallNothingOrFail) {
  struct Row {
    std::string name;
    // Applied to a stage that would otherwise install without trouble, so the result of a row
    // comes from its one change.
    std::function<void(Stage&)> change;
    std::string how;
    bool installer_started;
    Restarts restarts;
  };
  const std::vector<Row> rows = {
      {"an app opened meanwhile",
       [](Stage& s) { s.seen = {{2}}; },
       "put off: an app had been opened",
       false,
       {{2, kMinimized}}},
      {"the installer fails",
       [](Stage& s) {
         s.installer_code = 2;
         // Leaves the old version in the package database. With the default record of 1.2.4, the
         // failing exit code would be overruled, as the next row shows.
         s.dpkg->version = "1.2.3";
       },
       "the installer ended with code 2",
       true,
       {}},
      // The package database's record of what is installed is the judge.
      {"the installer says failed while the new version is installed",
       [](Stage& s) { s.installer_code = 100; },
       "installed",
       true,
       {}},
      {"the installer says done while the old version is installed",
       [](Stage& s) { s.dpkg->version = "1.2.3"; },
       "the installer ended, and dpkg still holds version 1.2.3",
       true,
       {}},
      {"the new version left half set up",
       [](Stage& s) {
         s.installer_code = 1;
         s.dpkg->needs_repair = true;
       },
       "the installer ended with code 1, and dpkg holds 1.2.4 half set up: it needs repair",
       true,
       {}},
      {"no version installed at all",
       [](Stage& s) { s.dpkg.reset(); },
       "the installer ended, and dpkg holds no version of it",
       true,
       {}},
      {"a rewritten trusted comment",
       [](Stage& s) { s.job.signature = fx::signature("rewritten.minisig"); },
       "not installing: the signature does not verify with the update key built into this program",
       false,
       {}},
      {"an older version",
       [](Stage& s) { s.config.version = "1.2.5"; },
       "not installing: 1.2.4 is not newer than the installed 1.2.5",
       false,
       {}},
      {"no installer in the job",
       [](Stage& s) { fs::remove(s.job_folder / "setup.exe"); },
       "not installing: (the file is missing)",
       false,
       {}},
  };
  for (const Row& row : rows) {
    Stage s;
    // Set before the row's change. An update that starts by itself gives way to an open app, which
    // is what puts the first row off; the first test, where a user asked, goes ahead with apps
    // open.
    s.job.in_the_tray = true;
    row.change(s);
    // After the change, because a row may alter the job's signature.
    s.write_job();
    EXPECT_EQ(s.run(), 0) << row.name;
    const auto how = s.how();
    ASSERT_TRUE(how) << row.name;
    // The rest of this text comes from the system and varies, so only its beginning and the file's
    // name are compared; the row's own text is a placeholder.
    if (row.name == "no installer in the job") {
      EXPECT_TRUE(how->starts_with("not installing: ") && how->find("setup.exe") != std::string::npos) << *how;
    } else {
      EXPECT_EQ(*how, row.how) << row.name;
      EXPECT_EQ(s.log.back(), "runner: 1.2.4 " + row.how) << row.name;
    }
    EXPECT_EQ(!s.installers_started.empty(), row.installer_started) << row.name;
    if (row.installer_started) {
      // The database is asked once, by package name, and only after an installer has run.
      EXPECT_EQ(s.records_asked, std::vector<std::string>{"corvantis"}) << row.name;
    }
    // The service is brought back whatever the outcome, put-off and refused jobs included, so that
    // the next update can be asked for.
    EXPECT_EQ(s.services_ensured, std::vector<std::string>{"CorvantisUpdate"}) << row.name;
    EXPECT_EQ(s.started, row.restarts) << row.name;
    EXPECT_FALSE(fs::exists(s.job_folder)) << row.name;
  }
}

TEST(UpdateRunner, AnInstallerStillRunningKeepsItsFilesAndTheAppsWait) {
  Stage s;
  s.job.session = 1;
  // No exit code at all, so the wait can end only through the limit.
  s.installer_code = std::nullopt;
  s.write_job();
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.how(), "the installer did not finish: still running after 2 seconds");
  EXPECT_EQ(s.services_ensured, std::vector<std::string>{"CorvantisUpdate"});
  // The app in session 1 stays closed: the installer may still be replacing the files it would
  // start from.
  EXPECT_TRUE(s.started.empty());
  // The running installer may still need the package and its link, so the usual clean-up is left
  // out.
  EXPECT_TRUE(fs::exists(s.job_folder / "setup.exe"));
  EXPECT_TRUE(fs::exists(s.job_folder / "tmp" / "corvantis_1.2.4_amd64.deb"));
  EXPECT_TRUE(fs::exists(s.job_folder / kJobFileName));
  // Whole minutes are given in minutes, while the two seconds above stay seconds.
  EXPECT_EQ(still_running_text(15min), "still running after 15 minutes");
}

TEST(UpdateRunner, EndsSilentlyWhenItMayNotRun) {
  struct Row {
    std::string name;
    std::function<void(Stage&)> change;
    std::vector<std::string> args;
  };
  const std::vector<Row> rows = {
      {"not the system account", [](Stage& s) { s.local_system = false; }, {}},
      {"started from another folder", [](Stage& s) { s.executable = s.temp / "update-runner.exe"; }, {}},
      {"an unreadable job", [](Stage& s) { s.temp.write("CorvantisUpdate-0123/CorvantisUpdate-4567/job.json", "{"); },
       {}},
      {"no job folder given", [](Stage&) {}, {"corvantis", "--update-runner"}},
      // A job that would decode, padded past what a job file may hold: it is
      // not read whole and not acted on.
      {"a job file that is too big",
       [](Stage& s) {
         // Still valid JSON, as trailing spaces don't matter to the format. The size alone has to
         // stop it.
         s.temp.write("CorvantisUpdate-0123/CorvantisUpdate-4567/job.json",
                      codec::to_text(s.job) + std::string(70000, ' '));
       },
       {}},
      // A link in the job's place, to a job that would be acted on.
      {"a job file that is a link",
       [](Stage& s) {
         const fs::path job_file = s.job_folder / kJobFileName;
         // Moved rather than rewritten, so the link leads to a job that is correct in content and
         // the link itself is the single reason to stop.
         fs::rename(job_file, s.temp / "elsewhere.json");
         fs::create_symlink(s.temp / "elsewhere.json", job_file);
       },
       {}},
  };
  for (const Row& row : rows) {
    Stage s;
    // Written before the change here, the other way round from the outcomes test, because these
    // rows damage the file on disk and a later write would repair it.
    s.write_job();
    row.change(s);
    // An empty list means the usual arguments; just the row without a folder brings its own.
    const auto args = row.args.empty() ? std::vector<std::string>{"corvantis", "--update-runner", s.job_folder.string()}
                                       : row.args;
    EXPECT_EQ(run_runner(args, s.config, s.parts()), 0) << row.name;
    // Exit code 0 and no trace: until the runner knows it may act, it writes no log and no
    // outcome, since it has no job it could rightly report on.
    EXPECT_TRUE(s.log.empty()) << row.name;
    EXPECT_TRUE(s.services_ensured.empty()) << row.name;
    EXPECT_TRUE(s.installers_started.empty()) << row.name;
    EXPECT_TRUE(fs::exists(s.job_folder / "setup.exe")) << row.name;
    EXPECT_FALSE(s.how()) << row.name;
  }
}

}  // namespace runner_test
}  // namespace app_lib::update_service
