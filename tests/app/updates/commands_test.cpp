// The update commands through the command table against a stand-in update
// server: the status, the check with each answer of the endpoint, the install
// id it asks with, the download's refusals, progress and the notice of a
// download that did not verify, and the what's-new and automatic switches.
#include "app/commands/updates.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/service_watch.h"
#include "app/updates/check.h"
#include "app/updates/download.h"
#include "base/context.h"
#include "base/uuid.h"
#include "net/api/plain.h"
#include "update_world.h"

namespace app_lib::updates {
namespace {

using test_support::StubReply;
using testing::kPath;


// Runs the update commands by name through the command table and compares what each returns with
// the statuses and notices the shell received and the settings left behind. A test starts without
// an UpdatesState; with_state() manages one for version 1.2.3 with automatic checks on. From there
// the usual path is offer(), which sets the server's answer, then update_check, which records it,
// then update_download, which refuses to run without a recorded offer.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = std::make_shared<AppContext>();
    context->version = "1.2.3";
    world_.app->manage(context);
  }
  ipc::Answer call(std::string command, json::Value args = json::Value::object()) {
    // The lookup and its failure message use the name before it is moved into the invoke below.
    const auto* entry = table_.find(command);
    EXPECT_NE(entry, nullptr) << command;
    ipc::Invoke invoke{std::move(command), std::move(args), world_.app};
    return entry->body(invoke);
  }
  UpdateStatus status_of(const ipc::Answer& answer) {
    EXPECT_TRUE(answer) << answer.error();
    return codec::from_value<UpdateStatus>(*answer).value();
  }
  std::shared_ptr<UpdatesState> with_state() {
    UpdateStatus first;
    first.current_version = "1.2.3";
    first.auto_check = true;
    return world_.with_state(first);
  }
  void offer(std::string version, std::string notes = "Faster scans") { world_.offer(std::move(version), std::move(notes)); }

  testing::UpdateWorld world_;
  CommandTable table_ = build_command_table();
};

TEST_F(UpdateCommands, WithoutTheStateTheStatusIsEmptyAndTheDownloadRefused) {
  // Status and check answer with an empty status where the download gives an error. None of the
  // three reaches the server without the state.
  EXPECT_EQ(status_of(call("update_status")), empty_status());
  EXPECT_EQ(status_of(call("update_check")), empty_status());
  EXPECT_EQ(call("update_download").error(), "Updates are not available.");
  EXPECT_TRUE(world_.stub.requests_to(kPath).empty());
}

TEST_F(UpdateCommands, TheCheckRecordsEachAnswerOfTheEndpoint) {
  auto state = with_state();
  // Notes made of blanks count as no notes, which is why the last field of the expected
  // AvailableUpdate is empty.
  offer("1.3.0", "  ");
  auto found = status_of(call("update_check"));
  EXPECT_EQ(found.phase, UpdatePhase::Available);
  EXPECT_EQ(found.available, (AvailableUpdate{"1.3.0", "2026-12-28T09:30:00Z", std::nullopt}));
  EXPECT_TRUE(found.last_checked_at.has_value());
  ASSERT_TRUE(state->offer.lock().value()->has_value());
  // The shell is sent both steps of the one check, in order: first that it is running, then its
  // result.
  const auto statuses = world_.shell->statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0]["phase"], "checking");
  EXPECT_EQ(statuses[1]["phase"], "available");

  // The install id is made once, kept and sent every time.
  const auto id = world_.setting("updates_install_id");
  ASSERT_TRUE(id && app_lib::is_hyphenated_uuid(*id));
  EXPECT_EQ(world_.stub.requests_to(kPath).back().header("X-Install-Id"), id);

  world_.stub.reply("GET", kPath, StubReply::json(204, ""));
  auto nothing = status_of(call("update_check"));
  EXPECT_EQ(nothing.phase, UpdatePhase::UpToDate);
  EXPECT_EQ(nothing.available, std::nullopt);
  EXPECT_EQ(world_.stub.requests_to(kPath).back().header("X-Install-Id"), id);

  // The server answers here, though with a failure, so the text goes on with a reference. Its
  // value is not fixed, so just the start is compared.
  world_.stub.reply("GET", kPath, StubReply::json(500, "{}"));
  auto failed = status_of(call("update_check"));
  EXPECT_EQ(failed.phase, UpdatePhase::Error);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->starts_with(std::string(kCheckFailedText) + " Reference ")) << *failed.error;

  // Comes last because the stub answers nothing after this.
  world_.stub.stop();
  auto unreached = status_of(call("update_check"));
  EXPECT_EQ(unreached.error, std::string(kCheckFailedText)) << "a server not reached is said without a reference";
}

TEST_F(UpdateCommands, AFinishedCheckClearsANotInstalledRecordOfAnotherVersion) {
  with_state();
  // The record is about 1.3.0, so it stays while the check still finds 1.3.0 and goes once 1.3.1
  // is offered. Cleared means stored as empty text.
  world_.set("updates_not_installed", R"({"message":"Version 1.3.0 was not installed.","version":"1.3.0"})");
  offer("1.3.0");
  (void)call("update_check");
  EXPECT_NE(world_.setting("updates_not_installed"), "");
  offer("1.3.1");
  (void)call("update_check");
  EXPECT_EQ(world_.setting("updates_not_installed"), "");
}

TEST_F(UpdateCommands, NoCheckIsMadeWhileADownloadHoldsTheStatus) {
  auto state = with_state();
  transition::begin_download(*state, nullptr);
  transition::download_done(*state, nullptr);
  // Counted after the two transitions, so that the comparison below sees just what the check
  // itself sends. With the phase at Ready it returns the status as it is and leaves the finished
  // download alone.
  const auto before = world_.shell->statuses().size();
  EXPECT_EQ(status_of(call("update_check")).phase, UpdatePhase::Ready);
  EXPECT_EQ(world_.shell->statuses().size(), before);
  EXPECT_TRUE(world_.stub.requests_to(kPath).empty());
}

TEST_F(UpdateCommands, ADownloadThatDoesNotVerifyIsToldOnceAndCanBeTriedAgain) {
  auto state = with_state();
  EXPECT_EQ(call("update_download").error(), "There is no update to download. Check for updates first.");
  offer("1.3.0");
  (void)call("update_check");
  world_.stub.reply("GET", "/downloads/a.deb", StubReply::text(200, std::string(300000, 'x')));
  auto failed = status_of(call("update_download"));
  // The phase returns to Available with the offer kept, so the next download needs no new check.
  EXPECT_EQ(failed.phase, UpdatePhase::Available);
  EXPECT_EQ(failed.progress, std::nullopt);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->starts_with(std::string(kDownloadFailedText) + " Reference ")) << *failed.error;
  EXPECT_EQ(failed.available->version, "1.3.0");
  EXPECT_FALSE(state->installer.lock().value()->has_value()) << "bytes that do not verify are never kept";

  std::vector<int> percents;
  for (const auto& s : world_.shell->statuses())
    if (s["phase"] == "downloading") percents.push_back(s["progress"].get<int>());
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  // Progress may repeat a value but not fall: is_sorted accepts equal neighbours, as in 0, 0, 40,
  // 100.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  (void)call("update_download");
  EXPECT_EQ(world_.shell->told(),
            std::vector<std::string>{"Corvantis update available | Version 1.3.0 is ready to install. Open Corvantis to update."})
      << "one notice per version";
}

TEST_F(UpdateCommands, NoticesOffStillMoveTheGate) {
  auto state = with_state();
  world_.set("notify_updates", "false");
  // With notices off nothing is shown, but 1.3.0 is still marked as considered. Turning them on
  // again therefore does not bring up a notice for it, while 1.3.1 is new and passes.
  EXPECT_FALSE(notify_update(*state, app_settings(*world_.app), "1.3.0"));
  world_.set("notify_updates", "true");
  EXPECT_FALSE(notify_update(*state, app_settings(*world_.app), "1.3.0")) << "that version was considered";
  EXPECT_TRUE(notify_update(*state, app_settings(*world_.app), "1.3.1"));
}

TEST_F(UpdateCommands, TheWhatsNewHintIsDismissedAndAutomaticUpdatingSwitched) {
  auto state = with_state();
  transition::whats_new_dismissed(*state, nullptr);
  // The hint is held in the settings and in the live status. Both are filled by hand here because
  // the dismissal has to clear both.
  world_.set("updates_whats_new_from", "1.2.0");
  world_.set("updates_installed_notes", R"({"notes":"New","version":"1.2.3"})");
  (void)state->status.with([](UpdateStatus& s) {
    s.whats_new_from = "1.2.0";
    s.whats_new_notes = "New";
  });
  auto dismissed = status_of(call("update_dismiss_whats_new"));
  EXPECT_EQ(dismissed.whats_new_from, std::nullopt);
  EXPECT_EQ(dismissed.whats_new_notes, std::nullopt);
  EXPECT_EQ(world_.setting("updates_whats_new_from"), "");
  EXPECT_EQ(world_.setting("updates_installed_notes"), "");

  EXPECT_FALSE(status_of(call("update_set_auto_check", {{"enabled", false}})).auto_check);
  EXPECT_EQ(world_.setting("updates_auto_check"), "false");
  EXPECT_TRUE(status_of(call("update_set_auto_check", {{"enabled", true}})).auto_check);
  EXPECT_EQ(world_.setting("updates_auto_check"), "true");
  // The switch takes a JSON boolean; the text "yes" is refused with an error and not read as true.
  EXPECT_FALSE(call("update_set_auto_check", {{"enabled", "yes"}}));
}

TEST_F(UpdateCommands, TheWatchHandsOverTheSwitchAndAValidInstallId) {
  // The hooks are made before the update state is managed and answer correctly afterwards, so
  // update_choice looks the state up at each call.
  const auto hooks = protection_service::link::desktop_watch_hooks(world_.app);
  ASSERT_TRUE(hooks.update_choice);
  EXPECT_EQ(hooks.update_choice(), std::nullopt) << "nothing before the update state is managed";
  auto state = with_state();
  // A malformed id is left out and the switch is still handed over, so a bad setting does not cost
  // the whole answer.
  world_.set("updates_install_id", "not an id");
  EXPECT_EQ(hooks.update_choice(), (protection_service::link::UpdateChoice{true, std::nullopt}));
  world_.set("updates_install_id", "0a1b2c3d-0000-4000-8000-000000000001");
  transition::auto_check_switched(*state, nullptr, false);
  EXPECT_EQ(hooks.update_choice(),
            (protection_service::link::UpdateChoice{false, "0a1b2c3d-0000-4000-8000-000000000001"}));
}

TEST_F(UpdateCommands, TheReleaseNotesAreListedForThisComputer) {
  world_.stub.reply("GET", "/api/v1/desktop/releases",
                    StubReply::json(200, R"([{"version":"1.3.0","published_at":"2026-12-28","notes":"New"}])"));
  auto listed = call("get_release_notes");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)[0]["version"], "1.3.0");
  // The request names the platform whose releases are wanted, and the test expects linux. back()
  // is the newest request to this path.
  EXPECT_EQ(world_.stub.requests_to("/api/v1/desktop/releases").back().raw_query("target"), "linux");
}

}  // namespace
}  // namespace app_lib::updates
