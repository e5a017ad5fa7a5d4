// Automatic updating in the app: the check task's pacing and its pass against
// a stand-in update server, the window as the install task sees it, the quiet
// minutes it waits for, and its ticks up to the hand-off to a stand-in update
// service, with the tries it counts and the waiting it reports.
#include "app/updates/automatic.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/commands/command_test_support.h"
#include "app/headless_shell.h"
#include "app/updates/startup.h"
#include "base/context.h"
#include "base/runtime.h"
#include "engine/state.h"
#include "support/update_service_standin.h"
#include "update_world.h"

namespace app_lib::updates {
namespace {

using test_support::StubReply;
using testing::kPath;
using test_support::UpdateServiceStandIn;
using Serve = UpdateServiceStandIn::Serve;
using namespace std::chrono_literals;

constexpr const char* kAutomaticProduct = "Corvantis Automatic Test";

TEST(AutomaticPacing, TheFirstLookAndEachNextOneFollowThePhase) {
  std::mt19937 random{7};
  // The limits start at the wrong ends, 600 and 0, so that the first draw replaces both. The
  // allowed delays are the 480 whole seconds from 120 to 599; 5000 draws give about ten for each
  // if they spread evenly, and the fixed seed repeats the same generator sequence on each run.
  std::chrono::seconds least{600}, most{0};
  for (int draw = 0; draw < 5000; ++draw) {
    const auto delay = first_check_delay(random);
    least = std::min(least, delay);
    most = std::max(most, delay);
  }
  EXPECT_EQ(least, 120s);
  EXPECT_EQ(most, 599s) << "never at 600";

  // Phases with something still open come back after 1800 s, half an hour; the settled ones after
  // 21600 s, six hours. Ready is among the settled ones: the download is done and the check just
  // has to confirm it now and then.
  const std::pair<UpdatePhase, std::chrono::seconds> rows[] = {
      {UpdatePhase::Checking, 1800s},  {UpdatePhase::Available, 1800s}, {UpdatePhase::Downloading, 1800s},
      {UpdatePhase::Error, 1800s},     {UpdatePhase::Idle, 21600s},     {UpdatePhase::UpToDate, 21600s},
      {UpdatePhase::Ready, 21600s},    {UpdatePhase::ManagedByStore, 21600s},
  };
  for (const auto& [phase, delay] : rows) EXPECT_EQ(delay_after(phase), delay) << static_cast<int>(phase);
}

TEST(AutomaticWindow, HiddenOpenOrInFrontAndAFailedQuestionCountsTowardsThePerson) {
  struct Row {
    bool visible, minimized, focused;
    std::optional<std::string> failure;
    WindowState seen;
  };
  // Visibility is judged first, then minimized, then focus: the first two rows have the focus and
  // are still Hidden. In the last row the flags say hidden, but the question itself fails, and
  // that is read as InFront, the state that holds an install back.
  const Row rows[] = {
      {false, false, true, std::nullopt, WindowState::Hidden},
      {true, true, true, std::nullopt, WindowState::Hidden},
      {true, false, false, std::nullopt, WindowState::Open},
      {true, false, true, std::nullopt, WindowState::InFront},
      {false, false, false, "the window is gone", WindowState::InFront},
  };
  HeadlessShell shell;
  for (const Row& row : rows) {
    HeadlessWindow::State state;
    state.visible = row.visible;
    state.minimized = row.minimized;
    state.focused = row.focused;
    state.failure = row.failure;
    shell.main_window()->set_state(state);
    EXPECT_EQ(window_state(shell), row.seen) << row.visible << row.minimized << row.focused;
  }
  // Having no window is a clear answer and gives Hidden, unlike a window that fails to answer.
  testing::KeepingShell windowless;
  EXPECT_EQ(window_state(windowless), WindowState::Hidden);
}

TEST(AutomaticQuiet, TheInstallWaitsForQuietMinutesInARow) {
  struct Look {
    WindowState window;
    bool gaming = false;
    bool scan = false;
  };
  const Look hidden{WindowState::Hidden}, open{WindowState::Open}, front{WindowState::InFront};
  const Look gaming{WindowState::Hidden, true}, scan{WindowState::Hidden, false, true};
  struct Row {
    std::string what;
    std::vector<Look> looks;
    std::vector<Tick> ticks;
  };
  // Each look is one call of quiet_gate, standing for one minute. In "in front resets" the first
  // hidden minute is lost to the front look, so the two hidden looks after it are the first two in
  // a row and GoAhead comes at the fourth call.
  const Row rows[] = {
      {"hidden: two quiet minutes", {hidden, hidden}, {Tick::Counting, Tick::GoAhead}},
      {"open: two are not enough", {open, open, open}, {Tick::Counting, Tick::Counting, Tick::Counting}},
      {"in front resets", {hidden, front, hidden, hidden}, {Tick::Counting, Tick::InFront, Tick::Counting, Tick::GoAhead}},
      {"gaming mode resets", {hidden, gaming, hidden}, {Tick::Counting, Tick::Busy, Tick::Counting}},
      {"a scan resets", {hidden, scan, hidden, hidden}, {Tick::Counting, Tick::Busy, Tick::Counting, Tick::GoAhead}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The count of quiet minutes lives in this object, so each row needs a new one or it would
    // inherit minutes from the row before.
    InstallTicks ticks;
    std::vector<Tick> seen;
    for (const Look& look : row.looks) seen.push_back(quiet_gate(ticks, look.window, look.gaming, look.scan));
    EXPECT_EQ(seen, row.ticks);
  }

  // Open behind other windows: 120 quiet minutes, each counted as waiting.
  InstallTicks ticks;
  for (int minute = 1; minute < 120; ++minute) ASSERT_EQ(quiet_gate(ticks, WindowState::Open, false, false), Tick::Counting);
  EXPECT_EQ(quiet_gate(ticks, WindowState::Open, false, false), Tick::GoAhead);
  // 119 and not 120, because the call that returns GoAhead is not counted as waiting. That call
  // also sets quiet back to 0, so the next install has to gather its minutes again.
  EXPECT_EQ(ticks.waiting.window_open, 119u);
  EXPECT_EQ(ticks.quiet, 0u);
}

TEST(AutomaticSurroundings, AScanCountsAsRunningUnlessItIsRuledOut) {
  testing::UpdateWorld world;
  // Taken once, before the link and the app state are managed. The answers below still follow
  // both, so these functions have to look them up at each call and not keep what they found at the
  // start.
  const Surroundings around = app_surroundings(*world.app);
  EXPECT_TRUE(around.scan_running()) << "no link: not ruled out";
  EXPECT_FALSE(around.gaming_mode());

  auto link = std::make_shared<commands::testing::FakeLink>();
  world.app->manage<commands::settings::ProtectionLink>(link);
  EXPECT_TRUE(around.scan_running()) << "the link is down and the app has no scan state";
  auto app_state = state::AppState::make();
  world.app->manage(app_state);
  EXPECT_FALSE(around.scan_running()) << "the app's own scan is idle";
  (void)app_state->scan->with([](engine::scanner::ScanState& s) { s.status = engine::scanner::ScanStatus::Paused; });
  // A paused scan is unfinished and counts as running.
  EXPECT_TRUE(around.scan_running());
  app_state->gaming_mode->store(true);
  EXPECT_TRUE(around.gaming_mode());

  // With the link up, the service's answer is the one that counts. The app's own scan is still
  // Paused from above, yet "idle" and "completed" over the link give false. A failed ask is not
  // ruled out and gives true.
  link->up = true;
  struct Row {
    std::optional<std::string> status;  // none: the ask fails
    bool running;
  };
  for (const Row& row : {Row{"scanning", true}, Row{"paused", true}, Row{"idle", false}, Row{"completed", false},
                         Row{std::nullopt, true}}) {
    // The rows share one link, so a refusal must not carry over into a row that expects an answer.
    link->refusal.reset();
    if (row.status) {
      engine::scanner::ScanProgress progress;
      progress.status = *row.status;
      link->data = codec::to_value(progress);
    } else {
      link->refusal = "the service did not answer";
    }
    EXPECT_EQ(around.scan_running(), row.running) << row.status.value_or("(failed)");
  }
  EXPECT_FALSE(link->sent.empty());
}

// An app with its update state, a stand-in update server and an update
// service that may be there.
class AutomaticUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = world_.as_product(kAutomaticProduct, true, true);
    // Reads window_ at each call, so a test can change the window between two ticks without
    // building the surroundings again.
    around_.window = [this] { return window_; };
    around_.gaming_mode = [] { return false; };
    around_.scan_running = [] { return false; };
    // The clock stands still at noon, which makes the spacing of tries and the stored "at" time
    // exact values.
    around_.now = [] { return DateTime::from_civil(2027, 1, 2, 12, 0, 0); };
  }
  void offer(std::string version, std::string notes = "Faster scans") { world_.offer(std::move(version), std::move(notes)); }
  void ready() { world_.ready(*state_); }
  Tick tick() { return install_tick(*world_.app, state_, ticks_, around_); }
  // A quiet minute, then the tick that goes ahead (the window is hidden).
  Tick quiet_then_tick() {
    // Holds only while the window is hidden and no quiet minutes are saved up. After
    // Tick::NoAnswer the count is already full and the first tick would go ahead, so the recheck
    // test calls tick() directly there.
    EXPECT_EQ(tick(), Tick::Counting);
    return tick();
  }
  bool woken() {
    // A wait of zero seconds asks for the wake signal without blocking, and the flag passed along
    // stays false throughout.
    const std::atomic<bool> never{false};
    return state_->wake.wait(0s, never);
  }

  testing::UpdateWorld world_;
  std::shared_ptr<UpdatesState> state_;
  WindowState window_ = WindowState::Hidden;
  Surroundings around_;
  InstallTicks ticks_;
};

TEST_F(AutomaticUpdates, TheCheckPassLooksOnlyWhileItIsOnButRechecksAReadyDownload) {
  transition::auto_check_switched(*state_, nullptr, false);
  EXPECT_EQ(check_pass(*world_.app, state_), kLaterDelay);
  EXPECT_TRUE(world_.stub.requests_to(kPath).empty()) << "no check while automatic updating is off";

  // Automatic updating is still off, but a download that is ready gets rechecked. The same version
  // on offer leaves it waiting, a 500 brings the check back soon, and a 204 withdraws it.
  ready();
  offer("1.3.0");
  EXPECT_EQ(check_pass(*world_.app, state_), kLaterDelay) << "still offered";
  EXPECT_EQ(world_.stub.requests_to(kPath).size(), 1u);
  world_.stub.reply("GET", kPath, StubReply::json(500, "{}"));
  EXPECT_EQ(check_pass(*world_.app, state_), kSoonDelay) << "no answer";
  world_.stub.reply("GET", kPath, StubReply::json(204, ""));
  EXPECT_EQ(check_pass(*world_.app, state_), kLaterDelay) << "gone";
  EXPECT_EQ(status_snapshot(*state_).phase, UpdatePhase::UpToDate);
  // The installer goes together with the withdrawn offer, so the install task has nothing left to
  // hand over.
  EXPECT_FALSE(state_->installer.lock().value()->has_value());
}

TEST_F(AutomaticUpdates, TheCheckPassDownloadsWhatIsOfferedAndTellsOnceWhenItDoesNotVerify) {
  offer("1.3.0");
  world_.stub.reply("GET", "/downloads/a.deb", StubReply::text(200, std::string(3000, 'x')));
  // One pass both finds the offer and tries the download. The 3000 bytes do not verify, so the
  // phase ends at Available with an error, not at Ready, and the pass asks to come back soon.
  EXPECT_EQ(check_pass(*world_.app, state_), kSoonDelay);
  auto status = status_snapshot(*state_);
  EXPECT_EQ(status.phase, UpdatePhase::Available);
  EXPECT_EQ(status.available->version, "1.3.0");
  ASSERT_TRUE(status.error);
  EXPECT_TRUE(status.error->starts_with("The update did not download or did not verify")) << *status.error;
  EXPECT_EQ(world_.stub.requests_to("/downloads/a.deb").size(), 1u);
  // The second pass fails in the same way, but the person has already been told about 1.3.0, so
  // the list below still has one entry.
  EXPECT_EQ(check_pass(*world_.app, state_), kSoonDelay);
  EXPECT_EQ(world_.shell->told(),
            std::vector<std::string>{"Corvantis update available | Version 1.3.0 is ready to install. Open Corvantis to update."});

  world_.stub.reply("GET", kPath, StubReply::json(204, ""));
  EXPECT_EQ(check_pass(*world_.app, state_), kLaterDelay);
  EXPECT_EQ(status_snapshot(*state_).phase, UpdatePhase::UpToDate);
}

TEST_F(AutomaticUpdates, SwitchingItOnWakesTheCheck) {
  (void)set_auto_check(*world_.app, false, nullptr);
  EXPECT_FALSE(woken());
  (void)set_auto_check(*world_.app, true, nullptr);
  // Without this wake the switch would take effect only when the check task's current delay runs
  // out.
  EXPECT_TRUE(woken());
}

TEST_F(AutomaticUpdates, AStoreInstalledCopyEndsBothTasksAtTheirFirstLook) {
  (void)state_->status.with([](UpdateStatus& s) { s.phase = UpdatePhase::ManagedByStore; });
  // No delay means no next run: the check task ends, as Tick::Ended ends the install task. A null
  // state is accepted by both calls and has the same result.
  EXPECT_EQ(check_pass(*world_.app, state_), std::nullopt);
  EXPECT_EQ(tick(), Tick::Ended);
  EXPECT_EQ(check_pass(*world_.app, nullptr), std::nullopt);
  EXPECT_EQ(install_tick(*world_.app, nullptr, ticks_, around_), Tick::Ended);
}

TEST_F(AutomaticUpdates, InFrontItNeverInstallsAndAfterThreeHoursTheWaitIsReported) {
  EXPECT_EQ(tick(), Tick::NotWaiting) << "nothing ready";
  ready();
  transition::auto_check_switched(*state_, nullptr, false);
  EXPECT_EQ(tick(), Tick::NotWaiting) << "automatic updating off";
  transition::auto_check_switched(*state_, nullptr, true);
  window_ = WindowState::InFront;
  // 200 minutes are more than the three hours, 180 minutes, after which the wait is reported. The
  // limit changes the report and not the result: the last tick is InFront like the first.
  for (int minute = 0; minute < 200; ++minute) ASSERT_EQ(tick(), Tick::InFront);
  // 202 ticks have run by now, but the two that returned NotWaiting are not among the looks.
  EXPECT_EQ(ticks_.waiting.looks, 200u);
  EXPECT_EQ(ticks_.waiting.window_in_front, 200u);
  EXPECT_TRUE(ticks_.waiting.reported);
  EXPECT_TRUE(world_.stub.requests_to(kPath).empty());
}

TEST_F(AutomaticUpdates, TheTriesOfAVersionAreCountedAndSpaced) {
  ready();
  struct Row {
    std::string stored;
    Tick tick;
  };
  // Against the fixed clock the first record is two hours old, which is too recent for another
  // try. Three tries end it for this version however old the last one is. The third row repeats
  // the second to show that giving up again sends no second notice.
  const Row rows[] = {
      {R"({"version":"1.3.0","tries":1,"at":"2027-01-02T10:00:00+00:00"})", Tick::TriedLately},
      {R"({"version":"1.3.0","tries":3,"at":"2026-12-01T10:00:00+00:00"})", Tick::GivenUp},
      {R"({"version":"1.3.0","tries":3,"at":"2026-12-01T10:00:00+00:00"})", Tick::GivenUp},
  };
  for (const Row& row : rows) {
    world_.set("updates_auto_tries", row.stored);
    EXPECT_EQ(quiet_then_tick(), row.tick) << row.stored;
  }
  EXPECT_EQ(ticks_.waiting.tried_lately, 1u);
  EXPECT_EQ(ticks_.waiting.given_up, 2u);
  EXPECT_EQ(world_.shell->told(),
            std::vector<std::string>{"Corvantis update available | Version 1.3.0 is ready to install. Open Corvantis to update."})
      << "told once that it waits";
  // The stored tries are judged before the recheck, so a version that may not be tried costs no
  // request to the feed.
  EXPECT_TRUE(world_.stub.requests_to(kPath).empty());
}

TEST_F(AutomaticUpdates, TheRecheckBeforeInstallingWakesTheCheckOrGoesAheadAtOnceNextTime) {
  ready();
  // A record that cannot be read does not block the install: the tick gets past the tries and
  // reaches the recheck, where the 500 stops it.
  world_.set("updates_auto_tries", "not json");
  world_.stub.reply("GET", kPath, StubReply::json(500, "{}"));
  EXPECT_EQ(quiet_then_tick(), Tick::NoAnswer);
  EXPECT_EQ(ticks_.waiting.feed_not_reached, 1u);
  EXPECT_EQ(ticks_.quiet, ticks_.minutes_needed) << "the next quiet tick goes ahead at once";
  offer("1.3.1");
  // A single tick is enough here because the quiet count was left full. The feed now names 1.3.1
  // while 1.3.0 is downloaded, so the old installer is dropped and the check is woken to fetch the
  // new version.
  EXPECT_EQ(tick(), Tick::OfferChanged);
  EXPECT_TRUE(woken());
  EXPECT_EQ(status_snapshot(*state_).available->version, "1.3.1");
  EXPECT_FALSE(state_->installer.lock().value()->has_value());
  EXPECT_EQ(world_.setting("updates_auto_tries"), "not json") << "no try was made";
}

TEST_F(AutomaticUpdates, AnAcceptedHandOffCountsTheTryTellsThePersonAndEndsTheApp) {
  ready();
  // The recheck has to find the same version that is ready, or the tick would end at OfferChanged
  // before it reaches the service.
  offer("1.3.0");
  UpdateServiceStandIn service{kAutomaticProduct};
  ASSERT_TRUE(service.serve_once(Serve::Reply, R"({"accepted":true,"busy":false})"));
  world_.set("updates_not_installed", R"({"message":"m","version":"1.3.0"})");
  EXPECT_EQ(quiet_then_tick(), Tick::Accepted);
  service.finish();
  EXPECT_EQ(service.request_text(), R"({"version":"1.3.0","signature":"c2lnbmF0dXJl","size":2,"in_the_tray":true})");
  // The first try of this version, stamped with the fixed clock. A later tick compares this record
  // to space the tries.
  EXPECT_EQ(world_.setting("updates_auto_tries"), R"({"version":"1.3.0","tries":1,"at":"2027-01-02T12:00:00+00:00"})");
  EXPECT_EQ(world_.setting("updates_not_installed"), "");
  EXPECT_EQ(world_.setting("updates_installed_notes"), R"({"notes":"Faster scans","version":"1.3.0"})");
  EXPECT_EQ(world_.shell->told(),
            std::vector<std::string>{
                "Updating Corvantis | Installing version 1.3.0 by itself. Protection pauses for a few seconds."});
  EXPECT_TRUE(state_->installing.load()) << "the app is about to end";
  // The exit is recorded apart from the tick, so it is awaited for up to 250 times 20 ms, 5 s. The
  // inner block releases the mutex before the sleep; held across it, it would keep the shell from
  // recording the exit.
  for (int wait = 0; wait < 250; ++wait) {
    {
      std::lock_guard lock(world_.shell->mutex);
      if (!world_.shell->exits.empty()) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(world_.shell->mutex);
  EXPECT_EQ(world_.shell->exits, std::vector<int>{0});
}

TEST_F(AutomaticUpdates, EachOtherAnswerOfTheServiceIsRecordedAsNotInstalledByItself) {
  struct Case {
    std::string what;
    std::optional<Serve> serve;  // none: no service runs
    std::string reply;
    Tick tick;
    std::string starts;  // of the not-installed record; empty: none
  };
  // Busy is not a failure: it leaves no record, and the install may be tried later. The other
  // three are failures, each with its own opening words, so a refusal, an absent service and a
  // broken connection can be told apart.
  const Case cases[] = {
      {"busy", Serve::Reply, R"({"accepted":false,"busy":true})", Tick::ServiceBusy, ""},
      {"refused by its checks", Serve::Reply,
       R"({"accepted":false,"busy":false,"reason":"1.3.0 is not newer than the installed 1.3.0"})", Tick::NotInstalled,
       "Version 1.3.0 did not pass the update service's checks"},
      {"not running", std::nullopt, "", Tick::NotInstalled,
       "Version 1.3.0 could not install by itself: Corvantis's update service is not running on this computer."},
      {"hung up", Serve::HangUp, "", Tick::NotInstalled,
       "Corvantis's update service did not answer, so version 1.3.0 was not installed."},
  };
  offer("1.3.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a ready download and empty records. The clock does not move, so a try
    // left by the case before would count as a recent one and stop the tick before it reaches the
    // service.
    ready();
    world_.set("updates_auto_tries", "");
    world_.set("updates_not_installed", "");
    UpdateServiceStandIn service{kAutomaticProduct, c.serve.has_value()};
    if (c.serve) {
      ASSERT_TRUE(service.serve_once(*c.serve, c.reply));
    }
    EXPECT_EQ(quiet_then_tick(), c.tick);
    service.finish();
    // Unlike an accepted hand-off, these answers leave the app running, so the installing mark has
    // to be off again.
    EXPECT_FALSE(state_->installing.load());
    const auto record = world_.setting("updates_not_installed").value_or("");
    if (c.starts.empty()) {
      EXPECT_EQ(record, "");
    } else {
      const auto kept = codec::from_text<NotInstalled>(record);
      ASSERT_TRUE(kept) << record;
      EXPECT_TRUE(kept->message.starts_with(c.starts)) << kept->message;
      // The message is kept twice, in the settings and in the live status, and both have to say
      // the same.
      EXPECT_EQ(status_snapshot(*state_).not_installed, kept->message);
    }
  }
  // Three cases fail for 1.3.0, but just the first failure sends a notice. The busy case before
  // them sends none.
  EXPECT_EQ(world_.shell->told(),
            std::vector<std::string>{"Corvantis update not installed | Version 1.3.0 could not install by itself. "
                                     "Settings → App Updates says why and what to do."})
      << "told once per version";
}

TEST(SelfUpdateNotice, ShownUnlessTurnedOff) {
  test_support::TempFolder folder;
  auto shell = std::make_shared<HeadlessShell>();
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell);

  // Before the database is there the notice is shown.
  notify_self_update(*app, "0.5.0");
  ASSERT_EQ(shell->toasts().size(), 1u);
  EXPECT_NE(shell->toasts()[0].xml.find("Updating Corvantis"), std::string::npos);
  EXPECT_NE(
      shell->toasts()[0].xml.find("Installing version 0.5.0 by itself. Protection pauses for a few seconds."),
      std::string::npos)
      << shell->toasts()[0].xml;

  auto database = db::Database::open(folder.path());
  ASSERT_TRUE(database) << database.error().carried();
  std::shared_ptr<db::Database> shared = *database;
  app->manage(shared);
  ASSERT_TRUE(db::sqlite::set_setting(*shared, "notify_updates", "false"));
  notify_self_update(*app, "0.5.1");
  EXPECT_EQ(shell->toasts().size(), 1u);

  // Only the exact text "false" turns the notice off; "False" is another value, so the notice is
  // shown and the count goes from 1 to 2. Each call names a new version, so the silence before
  // cannot come from a version already told.
  ASSERT_TRUE(db::sqlite::set_setting(*shared, "notify_updates", "False"));
  notify_self_update(*app, "0.5.2");
  EXPECT_EQ(shell->toasts().size(), 2u);
  app->runtime().shutdown();
}

}  // namespace
}  // namespace app_lib::updates
