/*
 * Runs the app's start-up without a window and checks what it leaves behind: the stored switches
 * applied, the shared objects registered and the commands answering. Most tests build a headless
 * app, run the background set-up on it and then ask commands through the shell as a page would, so
 * routing, arguments and the engines are exercised together. Others register a few objects by hand
 * to look at one part, such as the breach alerts or the facts taken from the protection service.
 * The fixture points the app's folders at a directory of the test's own, which has to happen
 * before the app is built. Tests end by shutting the runtime down, and those that started the
 * scheduler clear its flag first.
 */
#include "app/startup/setup.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

#include <thread>

#include "app/auth/pending.h"
#include "app/checkin/check_in.h"
#include "app/commands/backup.h"
#include "app/commands/guards_monitors.h"
#include "app/commands/op_link.h"
#include "app/commands/passwords.h"
#include "app/commands/system.h"
#include "app/commands/usage.h"
#include "app/notify/notify.h"
#include "app/quit/quit.h"
#include "app/updates/state.h"
#include "engine/ai/classifier.h"
#include "engine/backup/store.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/fleet/report_state.h"
#include "engine/guards/guard_state.h"
#include "engine/integrity/integrity.h"
#include "engine/openers.h"
#include "engine/password/vault.h"
#include "engine/realtime/shield_folders.h"
#include "engine/rules/engine.h"
#include "engine/vault/vault.h"
#include "net/pipe/link.h"

#include "app/alerts/breach_alerts.h"
#include "app/commands.h"
#include "app/headless_shell.h"
#include "engine/realtime/shield.h"
#include "engine/scanner/scoped_env.h"
#include "engine/scheduler/scheduler.h"
#include "engine/state.h"
#include "net/api/client.h"
#include "platform/system/paths.h"
#include "shell/desktop.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/api_stub.h"
#include "base/build_info.h"

namespace app_lib::startup {
namespace {

// The returned function owns the map, so it can outlive the call that made it. A key that is not
// in the map reads as a setting that was never stored, which is not the same as an empty text.
SettingReader reader(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view key) -> std::optional<std::string> {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Copies the module switches out while the lock is held, so that the checks run without it. The
// order is that of the stored list, which lets the tests pick a module by position. The overall
// real-time flag is separate from the "realtime" module's switch and is copied only when asked
// for.
std::vector<std::pair<std::string, bool>> switches(Guarded<state::Protection>& p, bool* realtime = nullptr) {
  std::vector<std::pair<std::string, bool>> out;
  (void)p.with([&](state::Protection& s) {
    for (const auto& m : s.modules) out.emplace_back(m.id, m.enabled);
    if (realtime) *realtime = s.realtime;
  });
  return out;
}

TEST(StartupSwitches, OnlyTheExactWordsCount) {
  auto state = state::AppState::make();
  bool realtime = false;
  EXPECT_EQ(switches(*state->protection, &realtime),
            (std::vector<std::pair<std::string, bool>>{{"realtime", true},
                                                       {"ransomware", true},
                                                       {"usb-guard", true},
                                                       {"webcam", true},
                                                       {"process", true}}));
  // A new state has the realtime module enabled while the overall flag is still off; applying the
  // switches is what brings the two into line.
  EXPECT_FALSE(realtime);

  // Only the exact text "false" turns a module off. "FALSE" and "0" are ignored, so webcam at
  // position 3 goes off while realtime at 0 and process at 4 stay on.
  apply_module_switches(*state->protection, reader({{"module.webcam.enabled", "false"},
                                                    {"module.realtime.enabled", "FALSE"},
                                                    {"module.process.enabled", "0"}}));
  auto after = switches(*state->protection, &realtime);
  EXPECT_EQ(after[3], (std::pair<std::string, bool>{"webcam", false}));
  EXPECT_TRUE(after[0].second);
  EXPECT_TRUE(after[4].second);
  // The flag came on although the stored value was "FALSE": it follows the module's resulting
  // switch, which stayed enabled.
  EXPECT_TRUE(realtime);

  apply_module_switches(*state->protection, reader({{"module.realtime.enabled", "false"}}));
  (void)switches(*state->protection, &realtime);
  EXPECT_FALSE(realtime);

  // The two readers lean opposite ways. Gaming mode is off unless the text is exactly "true",
  // while the service link is on unless it is exactly "false", so a missing or misspelt value
  // gives the default in both.
  EXPECT_TRUE(gaming_mode_from("true"));
  EXPECT_FALSE(gaming_mode_from("TRUE"));
  EXPECT_FALSE(gaming_mode_from(std::nullopt));
  EXPECT_TRUE(service_link_on(std::nullopt));
  EXPECT_TRUE(service_link_on("False"));
  EXPECT_FALSE(service_link_on("false"));
}

TEST(StartupAlerts, TheBreachAlertsAskTheCloudForTheSignedInAccount) {
  test_support::ApiStub stub;
  stub.reply(
      "GET", "/api/v1/desktop/breaches",
      test_support::StubReply::json(
          200, R"({"data":{"state":"checked","email":"amy@example.com","breaches":[{"id":"ShopBase"}]}})"));
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
  // The base address is the stub's, so the request made by the round stays on this machine and can
  // be counted afterwards.
  auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  ASSERT_TRUE(client);
  (*client)->set_token("tok");
  app->manage(*client);
  // Declared before the database and the task, so it is destroyed after them and the folder
  // outlives what is open inside it.
  db::testing::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path());
  ASSERT_TRUE(database);

  std::vector<alerts::Notice> shown;
  // The three parts are where the database comes from, how the cloud is asked and how a notice is
  // shown. The middle one is built from the app's own alert set-up, so the test covers the real
  // route to the client registered above.
  breach_alerts::BreachAlerts task(breach_alerts::BreachAlertDeps{
      [database] { return database; }, breach_alerts::app_cloud(app, desktop_alert_setup(app).breach_status),
      [&](const alerts::Notice& n) { shown.push_back(n); }});
  task.round();
  // One breach in the stub's answer gives one notice, and its text uses the breach's id.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].body, "ShopBase exposed your email address. Open Privacy to see what to do.");
  EXPECT_EQ(stub.requests_to("/api/v1/desktop/breaches").size(), 1u);
  app->runtime().shutdown();
}

// Gives each test its own set of app folders and puts the process-wide settings back afterwards.
// Both the folders and TMPDIR belong to the whole process, so a test that left them changed would
// affect the ones that follow.
class HeadlessApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and the test's name keep the directories of different tests apart. A directory left
    // by an earlier run with the same seed is removed before use.
    dir_ = std::filesystem::temp_directory_path() /
           ("cv-headless-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    auto f = platform::folders();
    // Kept before the copy is changed, since TearDown has to restore the folders as they were.
    saved_ = f;
    f.app_data = dir_ / "app";
    f.runtime = dir_ / "run";
    f.data = dir_ / "machine";
    f.root = dir_ / "machine" / "platform";
    f.user_config = dir_ / "config" / "corvantis";
    platform::set_folders(f);
    // The app watches the person's temporary folder: one of its own, so that
    // what other programs write to the shared one is not counted here.
    std::filesystem::create_directories(dir_ / "tmp");
    tmpdir_.emplace("TMPDIR", (dir_ / "tmp").string());
  }
  void TearDown() override {
    // The environment and the folders are restored before the directory is deleted, so nothing
    // still points into it once it is gone.
    tmpdir_.reset();
    platform::set_folders(saved_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  platform::Folders saved_;
  // Optional so that the change can begin in SetUp, once the directory exists, and end in TearDown
  // instead of when the fixture is destroyed.
  std::optional<engine::scanner::testing::ScopedEnv> tmpdir_;
};

TEST_F(HeadlessApp, CommandsEndToEndThroughTheRouter) {
  auto b = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  // Sends one command and waits for its answer. It blocks the test's thread, so it must not be
  // used for a command that waits for a set-up this same thread has yet to run.
  auto ask = [&](const char* command, json::Value args = json::Value::object()) {
    return b.shell->invoke(b.app, *b.table, command, std::move(args)).get();
  };
  EXPECT_EQ(ask("platform_info").value(), (json::Value{{"os", "windows"}, {"arch", "x86_64"}}));
  EXPECT_EQ(json::to_text(ask("startup_status").value()), R"({"failed":null,"ready":false})");
  // A command asked while the set-up runs, before it has registered the
  // database, waits for the set-up and is then served.
  b.app->setup_gate().begin();
  // The pending answer is kept and get() is called only after the set-up. Waiting for it here
  // would block the thread that is about to run the set-up, and neither would finish.
  auto early = b.shell->invoke(b.app, *b.table, "get_activity_log", {{"limit", 5}});
  run_background_setup(b.app);
  EXPECT_EQ(early.get().value(), json::Value::array());
  EXPECT_EQ(json::to_text(ask("startup_status").value()), R"({"failed":null,"ready":true})");
  EXPECT_EQ(ask("get_app_version").value(), std::string(app_lib::build::version()));
  EXPECT_EQ(json::to_text(ask("get_app_stats").value()),
            R"({"files_monitored":0,"malware_detected":0,"scans_completed":0,"threats_blocked":0})");
  EXPECT_EQ(ask("get_activity_log", {{"limit", 5}}).value(), json::Value::array());
  // An argument of the wrong type is turned down with the names of the argument and the command,
  // so a page's mistake can be told from a failure inside the command.
  EXPECT_EQ(
      ask("get_activity_log", {{"limit", "five"}}).error(),
      "invalid args `limit` for command `get_activity_log`: invalid type: string \"five\", expected u32");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "app"));
  EXPECT_EQ(ask("get_install_source").value(), "direct");
  EXPECT_EQ(ask("no_such_command").error(), "Command no_such_command not found");
  // The engines the set-up made answer through their commands: the built-in
  // rules were written and loaded, the cache is empty, and with no protection
  // service the app counts for itself.
  const auto rules = ask("get_yara_rule_count");
  // Stops the test with the command's own error, because the next line reads the value.
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_GT(rules->get<std::uint64_t>(), 0u);
  EXPECT_EQ(ask("get_cache_stats").value(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "app" / "yara_rules"));
  // The guards and the shield are registered and, their switches being on and
  // no service protecting, running in the app; the shield over the profile's
  // default folders.
  EXPECT_EQ(ask("get_webcam_guard_status").value(), true);
  EXPECT_EQ(ask("get_usb_guard_status").value(), true);
  EXPECT_EQ(ask("get_ransomware_shield_status").value(), true);
  // The expected list is asked from the engine instead of being written out, since the default
  // folders depend on the profile the tests run under.
  json::Value folders = json::Value::array();
  for (const auto& folder : engine::realtime::protected_folders()) folders.push_back(folder.string());
  EXPECT_EQ(ask("get_protected_dirs").value(), folders);
  EXPECT_EQ(ask("get_process_monitor_status").value(), true);
  // The integrity baseline was built with the program's own file in it, and
  // the scan scheduler runs.
  const auto integrity = ask("get_integrity_status");
  ASSERT_TRUE(integrity) << integrity.error();
  // A command can answer successfully and still carry this text about a missing object, so success
  // alone would not show that the monitor was registered.
  EXPECT_EQ(json::to_text(*integrity).find("state not managed"), std::string::npos);
  auto scheduler = b.app->state<engine::scheduler::SchedulerRunning>();
  ASSERT_TRUE(scheduler);
  EXPECT_TRUE(scheduler->flag->load());
  // The flag is what keeps the scheduler marked as running; it is cleared before the runtime it
  // was started with is shut down.
  scheduler->flag->store(false);
  // With no switch stored, every module is on and so is real-time protection.
  auto app_state = b.app->state<state::AppState>();
  ASSERT_TRUE(app_state);
  {
    // The lock is held only within this block, so it is released before the shutdown below.
    auto protection = app_state->protection->lock();
    ASSERT_TRUE(protection);
    ASSERT_FALSE((*protection)->modules.empty());
    for (const auto& module : (*protection)->modules) EXPECT_TRUE(module.enabled) << module.id;
    EXPECT_TRUE((*protection)->realtime);
  }
  b.app->runtime().shutdown();
}

TEST_F(HeadlessApp, TheGuardsAndTheShieldStartWithTheStoredLists) {
  std::filesystem::create_directories(dir_ / "app");
  {
    // Writes the settings as an earlier run would have left them. The block lets go of this handle
    // before the app is built, and the set-up then opens the database for itself.
    auto database = db::Database::open(dir_ / "app");
    ASSERT_TRUE(database);
    ASSERT_TRUE(db::sqlite::set_setting(**database, "webcam_whitelist", R"(["obs studio"])"));
    ASSERT_TRUE(db::sqlite::set_setting(**database, "usb_trusted_drives", R"(["Backup 4A1F-03C2"])"));
    ASSERT_TRUE(db::sqlite::set_setting(**database, "ransomware_protected_dirs", R"(["/srv/kept"])"));
  }
  auto b = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  auto ask = [&](const char* command, json::Value args = json::Value::object()) {
    return b.shell->invoke(b.app, *b.table, command, std::move(args)).get();
  };
  run_background_setup(b.app);
  // These go through the running guards, so the later checks cover both the list in memory and the
  // one written back to the settings.
  ASSERT_TRUE(ask("add_webcam_whitelist", {{"process", "zoom2"}}));
  ASSERT_TRUE(ask("add_usb_trusted_drive", {{"label", "Stick 77"}}));
  EXPECT_EQ(ask("get_webcam_whitelist")->back(), "zoom2");
  EXPECT_EQ(ask("get_usb_trusted_drives").value(), (json::Value{"Backup 4A1F-03C2", "Stick 77"}));
  // The shield starts with the person's folders, not its defaults.
  EXPECT_EQ(ask("get_protected_dirs").value().dump(), R"(["/srv/kept"])");
  auto database = b.app->state<db::Database>();
  ASSERT_TRUE(database);
  // The stored text holds the old entry followed by the new one. Had the set-up not loaded the
  // saved list first, adding "zoom2" would have written a list without "obs studio".
  EXPECT_EQ(db::sqlite::get_setting(*database, "webcam_whitelist").value(), R"(["obs studio","zoom2"])");
  EXPECT_EQ(db::sqlite::get_setting(*database, "usb_trusted_drives").value(),
            R"(["Backup 4A1F-03C2","Stick 77"])");
  b.app->runtime().shutdown();
}

TEST_F(HeadlessApp, AFailedSetUpIsRecordedAndShowsTheWindow) {
  auto f = platform::folders();
  std::filesystem::create_directories(dir_);
  // An ordinary file takes the place of the app data directory, so the set-up cannot create it and
  // fails at that step.
  f.app_data = dir_ / "file-in-the-way";
  { std::ofstream(f.app_data) << "x"; }
  platform::set_folders(f);
  // The start is asked to be minimized, which shows that the failure brings the window up even
  // then; otherwise the person would have no sign of it.
  auto b = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis", "--minimized"});
  run_background_setup(b.app);
  const auto status = startup_outcome(*b.app);
  EXPECT_FALSE(status.ready);
  ASSERT_TRUE(status.failed);
  // Only the beginning is compared, because the rest is the system's own wording of the error.
  EXPECT_TRUE(status.failed->starts_with("Failed to get app data dir: ")) << *status.failed;
  // The window is shown once in the app's run, here by this failure.
  EXPECT_EQ(b.shell->shown_count("main"), 1);
  EXPECT_TRUE(main_window_shown_once(*b.app));
  b.app->runtime().shutdown();
}

// Every shared object the commands, tasks and threads look up is registered by
// the program's own set-up, so no command reaches a branch only a test takes.
TEST_F(HeadlessApp, TheSetUpRegistersEveryObjectTheCommandsAsk) {
  auto b = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  run_background_setup(b.app);
  // The table below means little after a failed set-up, so the test stops here instead of listing
  // every object as missing.
  ASSERT_TRUE(startup_outcome(*b.app).ready);
  App& app = *b.app;
  namespace c = commands;
  // Each row looks an object up by its type, as the commands do, and the text beside it only names
  // it in a failure. An object that the commands come to depend on needs a row here as well as its
  // registration in the set-up.
  const std::pair<const char*, bool> registered[] = {
      {"AppContext", app.state<AppContext>() != nullptr},
      {"AppState", app.state<state::AppState>() != nullptr},
      {"PendingPage", app.state<notify::PendingPage>() != nullptr},
      {"StartupOutcome", app.state<StartupOutcome>() != nullptr},
      {"Database", app.state<db::Database>() != nullptr},
      {"Vault", app.state<engine::vault::Vault>() != nullptr},
      {"ApiClient", app.state<api::ApiClient>() != nullptr},
      {"PendingSignIn", app.state<auth::PendingSignIn>() != nullptr},
      {"CheckInNow", app.state<checkin::CheckInNow>() != nullptr},
      {"FileHashCache", app.state<engine::cache::FileHashCache>() != nullptr},
      {"YaraEngine", app.state<engine::yara::YaraEngine>() != nullptr},
      {"AiEngine", app.state<engine::ai::AiEngine>() != nullptr},
      {"SharedProcessMonitor", app.state<c::guards::SharedProcessMonitor>() != nullptr},
      {"SharedRansomwareShield", app.state<c::ransomware_folders::SharedRansomwareShield>() != nullptr},
      {"SharedUsbGuard", app.state<c::guards::SharedUsbGuard>() != nullptr},
      {"SharedWebcamGuard", app.state<c::guards::SharedWebcamGuard>() != nullptr},
      {"ProtectionLink", app.state<c::settings::ProtectionLink>() != nullptr},
      {"Link", app.state<protection_service::Link>() != nullptr},
      {"ServiceCounters", app.state<c::system::ServiceCounters>() != nullptr},
      {"QuitFacts", app.state<quit::QuitFacts>() != nullptr},
      {"FleetReportState", app.state<fleet::FleetReportState>() != nullptr},
      {"SecurityCheckEngine", app.state<c::system::SecurityCheckEngine>() != nullptr},
      {"GuardMonitors", app.state<c::guards::GuardMonitors>() != nullptr},
      {"UsageCounter", app.state<c::usage::UsageCounter>() != nullptr},
      {"UsageClock", app.state<c::usage::UsageClock>() != nullptr},
      {"SettingsPageOpeners", app.state<c::openers::SettingsPageOpeners>() != nullptr},
      {"SharedPasswordVault", app.state<c::passwords::SharedPasswordVault>() != nullptr},
      {"BreachRange", app.state<c::passwords::BreachRange>() != nullptr},
      {"SharedBackupManager", app.state<c::backup::SharedBackupManager>() != nullptr},
      {"SharedIntegrityMonitor", app.state<engine::integrity::SharedIntegrityMonitor>() != nullptr},
      {"UpdatesState", app.state<updates::UpdatesState>() != nullptr},
      {"SchedulerRunning", app.state<engine::scheduler::SchedulerRunning>() != nullptr},
  };
  for (const auto& [name, there] : registered) EXPECT_TRUE(there) << name;
  // Without a service the statistics and the quit question are the app's own.
  auto ask = [&](const char* command) {
    return b.shell->invoke(b.app, *b.table, command, json::Value::object()).get();
  };
  EXPECT_EQ(json::to_text(ask("get_app_stats").value()),
            R"({"files_monitored":0,"malware_detected":0,"scans_completed":0,"threats_blocked":0})");
  // With no service the quit question must say so, or it would describe protection that goes on
  // after the app closes.
  EXPECT_FALSE(quit::read_situation(app.state<quit::QuitFacts>().get()).service_answers);
  // Checked for null because a missing scheduler has already been reported by the table and must
  // not crash the test on its way out.
  if (auto scheduler = app.state<engine::scheduler::SchedulerRunning>()) scheduler->flag->store(false);
  b.app->runtime().shutdown();
}

// What the set-up registers over the link answers from the service while it
// runs: the statistics it counted and the quit question's company sentence.
TEST_F(HeadlessApp, TheStatisticsAndTheQuitQuestionComeFromTheService) {
  // This app is put together by hand, without the background set-up. The state, the database and
  // the link are registered before register_service_facts, which builds on them.
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
  app->manage(state::AppState::make());
  std::filesystem::create_directories(dir_ / "app");
  auto database = db::Database::open(dir_ / "app");
  ASSERT_TRUE(database);
  app->manage(*database);
  auto link = std::make_shared<commands::testing::OpLink>();
  app->manage<commands::settings::ProtectionLink>(link);
  register_service_facts(*app);

  link->up = true;
  // Four different numbers, so that a swapped field would show: 5 is threats blocked, 4 malware
  // detected, 3 scans completed and 2 files monitored, as the text compared below confirms.
  link->data["app_stats"] = codec::to_value(engine::scanner::AppStats{5, 4, 3, 2});
  fleet::FleetStatus company;
  company.enrolled = true;
  // Enrolled but not the person's own is the combination that read_situation reports as a company
  // further down.
  company.own = false;
  link->data["fleet_status"] = codec::to_value(company);
  // The command is called directly with a hand-made call, so the router takes no part here. The
  // same call is used again once the link is down.
  ipc::Invoke call{"get_app_stats", json::Value::object(), app};
  auto stats = commands::system::get_app_stats(call);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(json::to_text(*stats),
            R"({"files_monitored":2,"malware_detected":4,"scans_completed":3,"threats_blocked":5})");
  // Read afresh each time, because the answer depends on whether the link is up at that moment.
  const auto beside = quit::read_situation(app->state<quit::QuitFacts>().get());
  EXPECT_TRUE(beside.service_answers);
  EXPECT_TRUE(beside.company);
  EXPECT_TRUE(quit::what_stops(beside).starts_with("Ransomware Alert and Webcam Alert stop"));

  // The service gone, the app's own settings say there is no company.
  link->up = false;
  const auto alone = quit::read_situation(app->state<quit::QuitFacts>().get());
  EXPECT_FALSE(alone.service_answers);
  EXPECT_FALSE(alone.company);
  // The zeros are the app's own counters, which nothing has raised. The service's earlier numbers
  // must not linger after it has gone.
  EXPECT_EQ(json::to_text(commands::system::get_app_stats(call).value()),
            R"({"files_monitored":0,"malware_detected":0,"scans_completed":0,"threats_blocked":0})");
  // Both requests come from the time the link was up: the statistics asked for one, the quit
  // question for the other. While it was down nothing more was sent.
  EXPECT_EQ(link->ops(), (std::vector<std::string>{"app_stats", "fleet_status"}));
  app->runtime().shutdown();
}

// A password vault and a backup store that cannot be opened take away only
// their own features, which say why; the rest of the app starts.
TEST_F(HeadlessApp, AStoreThatDoesNotOpenTakesOnlyItsOwnFeature) {
  // The directory has to exist first, as writing a file does not create it. The two files then
  // take the names of the vault's and the backup store's folders, so neither store can be opened.
  std::filesystem::create_directories(dir_ / "app");
  { std::ofstream(dir_ / "app" / std::string(engine::password::kVaultFolder)) << "in the way"; }
  { std::ofstream(dir_ / "app" / std::string(engine::backup::kBackupFolder)) << "in the way"; }
  auto b = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  auto ask = [&](const char* command) {
    return b.shell->invoke(b.app, *b.table, command, json::Value::object()).get();
  };
  run_background_setup(b.app);
  // The set-up still counts as ready and records no failure, unlike the app data directory, whose
  // loss fails the whole start.
  EXPECT_EQ(startup_outcome(*b.app), (StartupStatus{true, std::nullopt}));

  const auto passwords = ask("list_passwords");
  ASSERT_FALSE(passwords);
  // The command gives the reason the store did not open, with a beginning of its own, instead of a
  // general message about a missing object.
  EXPECT_TRUE(passwords.error().starts_with("The password vault could not be opened: ")) << passwords.error();
  const auto backups = ask("list_backups");
  ASSERT_FALSE(backups);
  EXPECT_TRUE(backups.error().starts_with("The backup store could not be opened: ")) << backups.error();

  // The steps after them ran: the scheduler runs, the integrity baseline and
  // the update state are there, and the other commands answer.
  auto scheduler = b.app->state<engine::scheduler::SchedulerRunning>();
  ASSERT_TRUE(scheduler);
  EXPECT_TRUE(scheduler->flag->load());
  scheduler->flag->store(false);
  EXPECT_TRUE(b.app->state<engine::integrity::SharedIntegrityMonitor>());
  EXPECT_TRUE(b.app->state<updates::UpdatesState>());
  EXPECT_TRUE(ask("get_app_stats"));
  b.app->runtime().shutdown();
}

// A command sent on the command socket before the set-up has ended waits for
// it and is then served, never answered with a half-made app.
TEST_F(HeadlessApp, ACommandOnTheSocketBeforeTheSetUpWaitsForIt) {
  auto b = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  // The socket's directory must exist before the server can create the socket in it, and the
  // set-up has not run yet.
  std::filesystem::create_directories(dir_ / "run");
  const auto socket_path = dir_ / "run" / kDevSocketName;
  auto server = desktop::open_command_socket(b.app, b.shell, b.table, socket_path);
  ASSERT_TRUE(server) << server.error();

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zeroed first, and the path copied to one byte less than the field holds, so the path always
  // ends in a null byte.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // A request is one JSON object ended by a newline, which tells the server that it is complete.
  const std::string line = R"({"command":"get_activity_log","args":{"limit":5}})"
                           "\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));

  // Nothing comes back while the set-up has not run.
  pollfd waiting{fd, POLLIN, 0};
  // A result of 0 means that 300 milliseconds passed with nothing to read. A reply or a closed
  // connection would both give 1, so neither can pass for waiting.
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "answered before the set-up ended";
  // Runs on a thread of its own so that this one is free to read the reply. It refers to b, so it
  // has to be joined before the test returns.
  std::thread setup([&] { run_background_setup(b.app); });
  std::string reply;
  char buffer[4096];
  // A reply may arrive in pieces, so reading goes on until the newline. Thirty seconds of silence,
  // a closed connection or an error ends the loop, and the comparison below then fails on what was
  // received instead of hanging.
  while (reply.find('\n') == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30'000) <= 0) break;
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  setup.join();
  ::close(fd);
  // The new database has no activity, so the command's answer is an empty list, wrapped as "ok"
  // and ended by a newline.
  EXPECT_EQ(reply, "{\"ok\":[]}\n");
  // The scheduler's flag is cleared and the server stopped while the runtime still exists; the
  // runtime is shut down last.
  if (auto scheduler = b.app->state<engine::scheduler::SchedulerRunning>()) scheduler->flag->store(false);
  (*server)->stop();
  b.app->runtime().shutdown();
}

}  // namespace
}  // namespace app_lib::startup
