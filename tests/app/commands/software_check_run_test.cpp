// One software check in the app over the emulated package manager: one at a
// time, the result stored by its outcome (a failed one apart), the installed
// programs' fingerprint kept with it, the page told, and the person told of
// security updates at most once a day.
#include "app/commands/software_check_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>

#include "app/commands/command_test_support.h"
#include "app/commands/software.h"
#include "base/records/cloud.h"
#include "engine/advisories/notices.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/programs.h"
#include "engine/optimizer/installed.h"
#include "engine/software/update_list.h"
#include "platform/packages/package_manager.h"
#include "platform/registry/registry.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_root.h"

namespace app_lib::software_checks {
namespace software_check_run_test {

namespace fs = std::filesystem;
namespace pm = platform::package_manager;
namespace reg = platform::registry;

// A shell that shows nothing and keeps the names of events and the titles of notices. Toasts and
// plain notifications go into the same list, so a test counts notices whichever form was used.
// Event payloads and notification bodies are dropped.
class RecordingShell : public Shell {
 public:
  void emit(std::string_view event, const json::Value&) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
  }
  void show_window(std::string_view) override {}
  bool window_visible(std::string_view) const override { return false; }
  void exit(int) override {}
  void restart() override {}
  std::expected<void, std::string> show_toast(const Toast& toast) override {
    std::lock_guard lock(mutex);
    told.push_back(toast.title);
    // Reports success, so the caller takes the notice as shown.
    return {};
  }
  std::expected<void, std::string> show_plain_notification(std::string_view title, std::string_view) override {
    std::lock_guard lock(mutex);
    told.emplace_back(title);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::string> told;
};

class SoftwareCheckRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the folders read on the next line, and the registry placed under their
    // root, build on it.
    root_.emplace(temp_.path());
    auto f = platform::folders();
    f.app_data = temp_.path() / "person" / "data";
    f.user_config = temp_.path() / "person" / "config";
    f.user_root = temp_.path() / "person" / "platform";
    platform::set_folders(f);
    // Swaps the registry of the whole process for one kept under the test's own folders. It stays
    // in force until TearDown gives it up.
    reg::Registry::use_for_this_process(reg::Options{f.root / "registry", "1000", true, f.user_root / "registry"});
    // The helper that writes installed packages opens files in this folder, and opening a file
    // does not create the folder for it.
    fs::create_directories(pm::machine_folder() / "installed");
    shell_ = std::make_shared<RecordingShell>();
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell_);
    database_ = db::testing::open_or_fail(temp_.path() / "db");
    app_->manage(database_);
    app_->manage(state_);
  }
  void TearDown() override {
    // The replacement holds for the process and not for the fixture, so without this a later test
    // would work on a registry whose folder is gone.
    reg::Registry::use_for_this_process(std::nullopt);
  }

  // Tells the emulated package manager of one installed package, named after its id. The JSON is
  // pasted together without escaping, so neither argument may contain a quote or a backslash. A
  // second call with the same id replaces the first.
  void installed(const std::string& id, const std::string& version) {
    std::ofstream(pm::machine_folder() / "installed" / (id + ".json"))
        << R"({"id":")" << id << R"(","name":")" << id << R"(","version":")" << version
        << R"(","scope":"machine"})";
  }
  // An empty folder named after the version is enough to offer it.
  void catalog(const std::string& id, const std::string& version) {
    fs::create_directories(pm::machine_folder() / "catalog" / id / version);
  }
  // Adds a program to the registry's uninstall list, which is separate from the package manager's
  // list: this one feeds the fingerprint and the company's report. A failed ASSERT in here leaves
  // the helper but not the test that called it.
  void uninstall_entry(const std::string& key, const std::string& name, const std::string& version) {
    auto k = reg::create_key(reg::Hive::LocalMachine, std::string(optimizer::kUninstallRoots[0].second) + "\\" + key);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->set_string("DisplayName", name));
    ASSERT_TRUE(k->set_string("DisplayVersion", version));
  }
  // Unlike a plain read, this does not tell a failed read from an absent row; both give nullopt.
  std::optional<std::string> setting(std::string_view key) {
    auto v = db::sqlite::get_setting(*database_, key);
    return v ? *v : std::nullopt;
  }
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::sqlite::set_setting(*database_, key, value)); }
  // Stores a list with a single security advisory, replacing the one before it. The check finds it
  // in the settings, so this has to run before the check.
  void advise(std::string_view package, std::string_view below) {
    software::AdvisoryList list;
    list.version = "1";
    software::Advisory a;
    a.id = 9;
    a.kind = software::AdvisoryKind::Security;
    a.package = std::string(package);
    a.below = std::string(below);
    a.title = "A flaw";
    list.advisories.push_back(a);
    set(kAdvisoriesKey, codec::to_text(list));
  }

  db::testing::TempFolder temp_;
  // Declared after temp_ and so destroyed before it: the temporary root is given up while its
  // folder still exists.
  std::optional<test_support::InTempRoot> root_;
  std::shared_ptr<RecordingShell> shell_;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<commands::software::SoftwareCheckState> state_ =
      std::make_shared<commands::software::SoftwareCheckState>();
};

TEST_F(SoftwareCheckRun, AGoodCheckIsStoredWithTheFingerprintAndTellsOfSecurityUpdatesOnceADay) {
  installed("VideoLAN.VLC", "3.0.20");
  catalog("VideoLAN.VLC", "3.0.21");
  advise("VideoLAN.VLC", "3.0.21");
  uninstall_entry("vlc", "VLC media player", "3.0.20");
  set(kCheckFailedKey, "old failure");

  auto check = check_seen(*app_);
  ASSERT_TRUE(check);
  // The installed 3.0.20 is below the advisory's 3.0.21 and the catalog offers 3.0.21, which
  // together make the update a security update.
  ASSERT_EQ(check->apps.size(), 1u);
  EXPECT_EQ(check->apps[0].status, software::AppStatus::SecurityUpdate);
  EXPECT_EQ(setting(kCheckKey), codec::to_text(*check));
  // A good check empties the failure row and does not delete it, so readers have to take the empty
  // text as no failure.
  EXPECT_EQ(setting(kCheckFailedKey), "");
  const auto seen = setting(kCheckSeenKey);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, installed_fingerprint());
  EXPECT_EQ(seen->size(), 64u);
  // The same fingerprint comes out of a list holding just the uninstall entry, so it is computed
  // from the registry's programs and not from the package manager's.
  EXPECT_EQ(*seen, installed_fingerprint(std::vector<ProgramFacts>{{"VLC media player", "3.0.20", false}}));
  // The flag has to be lowered once a check ends, or the next call would be turned away as a
  // second one.
  EXPECT_FALSE(state_->checking.load());
  EXPECT_EQ(shell_->events, std::vector<std::string>{"software-checked"});
  EXPECT_EQ(shell_->told, std::vector<std::string>{"1 app has a security update"});
  EXPECT_TRUE(setting(kSecurityToldKey));

  // Within the day the notice is held back; an ignored security update
  // does not count at all.
  ASSERT_TRUE(check_seen(*app_));
  EXPECT_EQ(shell_->told.size(), 1u);
  set(kSecurityToldKey, "not a time");
  set(software_updates::kIgnoredKey, R"([{"package":"videolan.vlc","for_this_user":false,"version":"3.0.21"}])");
  // The time of the last notice was overwritten above, so that the ignored entry and not the day's
  // limit is what is tested. That entry spells the package in lower case and still matches the
  // installed one.
  ASSERT_TRUE(check_seen(*app_));
  EXPECT_EQ(shell_->told.size(), 1u);
}

TEST_F(SoftwareCheckRun, OneCheckAtATimeAndAFailedOneKeepsTheLastGoodCheck) {
  // Stands for a check already running. The call returns nothing and stores nothing.
  state_->checking = true;
  EXPECT_FALSE(check_seen(*app_));
  EXPECT_FALSE(setting(kCheckKey));
  state_->checking = false;

  installed("VideoLAN.VLC", "3.0.20");
  auto good = check_seen(*app_);
  ASSERT_TRUE(good);
  std::ofstream(pm::machine_folder() / "faults.json") << R"({"list_status": 2, "list_code": 1})";
  set(kCheckSeenKey, "");
  // The fingerprint row was blanked just above, so finding it filled afterwards shows that the
  // failed check wrote it.
  auto failed = check_seen(*app_);
  // A failed check still returns a result, with unavailable set. An empty return is kept for a
  // check that did not start.
  ASSERT_TRUE(failed && failed->unavailable);
  EXPECT_EQ(setting(kCheckKey), codec::to_text(*good));
  EXPECT_EQ(setting(kCheckFailedKey), codec::to_text(*failed));
  EXPECT_EQ(setting(kCheckSeenKey), installed_fingerprint()) << "kept after a failed check too";
  // The status and the code written to the fault file reappear in the message, the code as eight
  // hexadecimal digits.
  EXPECT_EQ(check_log_line(*failed),
            "Software check did not answer: Failed { message: \"winget could not list what is installed (status 2, "
            "0x00000001)\" }");

  // A manager that is missing replaces the last check and clears the failure.
  std::ofstream(pm::machine_folder() / "faults.json") << R"({"missing": true})";
  auto missing = check_seen(*app_);
  ASSERT_TRUE(missing && missing->unavailable);
  EXPECT_EQ(setting(kCheckKey), codec::to_text(*missing));
  EXPECT_EQ(setting(kCheckFailedKey), "");
  EXPECT_EQ(check_log_line(*missing), "Software check did not answer: NoWinget");
  // No catalog entry was made in this test, so the one installed package counts as an app and adds
  // to none of the other numbers.
  EXPECT_EQ(check_log_line(*good),
            "Software check: 1 apps, 0 security updates, 0 no longer supported, 0 with an update, 0 newer from the "
            "publisher, 0 not known; 0 Windows packages");
  EXPECT_TRUE(shell_->told.empty());
}

TEST_F(SoftwareCheckRun, TheAdvisoryTaskRunsThisCheckAndWakesTheWorker) {
  auto hooks = advisory_hooks(app_);
  ASSERT_TRUE(hooks.fingerprint && hooks.run_software_check && hooks.wake_if_due);
  // No uninstall entry exists here, so the hook's fingerprint has to equal that of an empty list.
  EXPECT_EQ(hooks.fingerprint(), installed_fingerprint(std::vector<ProgramFacts>{}));
  hooks.run_software_check();
  // The row is there as soon as the hook returns, so the check runs within the call and is not
  // left to a worker.
  EXPECT_TRUE(setting(kCheckKey));
  hooks.wake_if_due();  // without the update queue nothing happens
}

TEST_F(SoftwareCheckRun, ACheckHandsTheProgramsToTheCompanysReportOnlyWhenTheyAreShared) {
  installed("VideoLAN.VLC", "3.0.20");
  catalog("VideoLAN.VLC", "3.0.21");
  uninstall_entry("vlc", "VLC media player", "3.0.20");
  // The app alone, enrolled: the service link is there and down.
  app_->manage<commands::settings::ProtectionLink>(std::make_shared<commands::testing::FakeLink>());
  ASSERT_TRUE(fleet::seal_token(*database_, "device-token"));
  // The key is the prefix with nothing after it, which matches the empty name given to
  // programs_sharing below.
  const std::string mine = std::string(fleet::kProgramsOfPrefix);

  ASSERT_TRUE(check_seen(*app_));
  // An absent row and an empty one both count as nothing handed over.
  EXPECT_EQ(setting(mine).value_or(""), "") << "nobody shares the programs";

  fleet::programs_sharing(*database_, "", true);
  // Sharing is the one thing that changed since the check before, so it alone accounts for the
  // report.
  ASSERT_TRUE(check_seen(*app_));
  auto kept = codec::from_text<std::vector<fleet::ProgramReport>>(setting(mine).value_or(""));
  ASSERT_TRUE(kept) << setting(mine).value_or("");
  ASSERT_EQ(kept->size(), 1u);
  // The report carries the display name from the uninstall entry, not the package id.
  EXPECT_EQ((*kept)[0].name, "VLC media player");
  EXPECT_EQ((*kept)[0].version, "3.0.20");
}

}  // namespace software_check_run_test
}  // namespace app_lib::software_checks
