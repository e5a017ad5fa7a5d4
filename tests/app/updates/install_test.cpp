// The install hand-off against a stand-in update service and update server:
// the preconditions, each answer of the service, the install the app makes
// itself when the service cannot take the update (after the whole installer
// check), the re-check that refuses a version no longer offered, and the
// words of a refusal.
#include "app/updates/install.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/updates/check.h"
#include "base/context.h"
#include "net/api/plain.h"
#include "support/update_service_standin.h"
#include "update_world.h"

namespace app_lib::updates {
namespace {

using test_support::StubReply;
using testing::kPath;
using test_support::UpdateServiceStandIn;
using Serve = UpdateServiceStandIn::Serve;

// Given both to the app's context, through as_product, and to each UpdateServiceStandIn, so that
// the two sides of the hand-off carry the same name.
constexpr const char* kProduct = "Corvantis Install Test";

// A fresh world for each test, running version 1.2.3 with automatic checks off. state_ is the very
// object the app manages, so a test sees what install changes without asking the app for it.
class InstallHandOff : public ::testing::Test {
 protected:
  void SetUp() override { state_ = world_.as_product(kProduct); }
  // A downloaded 1.3.0, ready to install.
  void ready(bool with_installer = true) { world_.ready(*state_, with_installer); }
  // Polls the shell every 20 ms until the limit, so an exit that comes only after install has
  // returned is still seen. Just the first exit counts: code 0 gives true, while another code
  // gives false at once, without waiting out the limit.
  bool exited_within(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        // The lock has a scope of its own so that it is let go before the sleep.
        // KeepingShell::exit takes the same mutex and would otherwise have to wait for the poll.
        std::lock_guard lock(world_.shell->mutex);
        if (!world_.shell->exits.empty()) return world_.shell->exits.front() == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  testing::UpdateWorld world_;
  std::shared_ptr<UpdatesState> state_;
};

TEST_F(InstallHandOff, NothingToInstallIsSaidAndTheFlagLetGo) {
  EXPECT_EQ(install(*world_.app, state_).error(), "There is no update to install.");
  // A flag left set here would make the next install return success without sending anything,
  // which is what the last part of this test shows.
  EXPECT_FALSE(state_->installing.load());
  // Keeps the offer and the Ready phase but no installer bytes, so install gets past the first
  // refusal and stops at the second.
  ready(false);
  EXPECT_EQ(install(*world_.app, state_).error(), "Download the update first.");
  EXPECT_FALSE(state_->installing.load());
  ready();
  // Set by hand to stand for a first install that is still running.
  state_->installing = true;
  UpdateServiceStandIn service{kProduct};
  // The service is ready to accept, so the empty request text below means that nothing was sent,
  // not that nobody was there to receive it.
  ASSERT_TRUE(service.serve_once(Serve::Reply, R"({"accepted":true,"busy":false})"));
  EXPECT_TRUE(install(*world_.app, state_));
  service.finish();
  EXPECT_EQ(service.request_text(), "") << "an install under way sends nothing";
}

TEST_F(InstallHandOff, AnAcceptedUpdateEndsTheAppAndKeepsItsNotes) {
  ready();
  // The record of an earlier failed try. It is put here so that the empty value below shows that
  // an accepted update clears it.
  world_.set("updates_not_installed", R"({"message":"m","version":"1.3.0"})");
  UpdateServiceStandIn service{kProduct};
  ASSERT_TRUE(service.serve_once(Serve::Reply, R"({"accepted":true,"busy":false})"));
  EXPECT_TRUE(install(*world_.app, state_));
  service.finish();
  // The signature goes out just as ready() kept it, and size is the count of the installer's
  // bytes: ready() keeps two, '!' and '<', hence 2. The bytes themselves do not stand in this text
  // and are checked on the next line.
  EXPECT_EQ(service.request_text(), R"({"version":"1.3.0","signature":"c2lnbmF0dXJl","size":2,"in_the_tray":false})");
  EXPECT_EQ(service.installer(), "!<");
  EXPECT_EQ(world_.setting("updates_not_installed"), "");
  // Left for the next start: startup_status takes the notes from this setting when the version
  // named in it is the one that runs.
  EXPECT_EQ(world_.setting("updates_installed_notes"), R"({"notes":"Faster scans","version":"1.3.0"})");
  EXPECT_EQ(world_.shell->told(),
            std::vector<std::string>{"Updating Corvantis | Installing version 1.3.0. Corvantis opens again in a moment."});
  EXPECT_TRUE(exited_within(std::chrono::seconds(5)));
  EXPECT_TRUE(state_->installing.load()) << "the app is about to end";
}

// Runs each answer through the same steps. Busy and a hang-up leave open whether an update is
// being installed, so they give a text but no record; a refusal gives a text that is also
// recorded.
TEST_F(InstallHandOff, EachOtherAnswerOfTheServiceEndsInItsText) {
  // What follows "Reference " is not fixed here, so the texts are compared by their beginning.
  const std::string failed_checks =
      "Version 1.3.0 did not pass the update service's checks, so it was not installed. Quit Corvantis and open it "
      "again to download it afresh. Reference ";
  const std::string blocked = "Windows did not let Corvantis's installer run, so version 1.3.0 was not installed.";
  struct Case {
    std::string what;
    std::optional<Serve> serve;  // none: no service runs
    std::string reply;
    std::string starts;
    bool recorded;  // the text is the not-installed record
  };
  // In the last case no service runs and the app turns to its own install. The two bytes that
  // ready() keeps do not pass the installer check, so the text is the one for a refusal by the
  // service's checks.
  const Case cases[] = {
      {"busy", Serve::Reply, R"({"accepted":false,"busy":true})",
       "An update is already being installed. Corvantis opens again when it is done.", false},
      {"hung up", Serve::HangUp, "",
       "The update service did not answer. If Corvantis has not restarted within a minute, choose Restart & update "
       "again.",
       false},
      {"refused by its checks", Serve::Reply,
       R"({"accepted":false,"busy":false,"reason":"the signature does not verify with the update key built into this program"})",
       failed_checks, true},
      {"refused as blocked", Serve::Reply, R"({"accepted":false,"busy":false,"reason":"OS error 4551"})", blocked, true},
      {"not running", std::nullopt, "", failed_checks, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ready();
    // The cases share one world, so the record left by one case would otherwise be taken for the
    // result of the next.
    world_.set("updates_not_installed", "");
    UpdateServiceStandIn service{kProduct, c.serve.has_value()};
    if (c.serve) {
      ASSERT_TRUE(service.serve_once(*c.serve, c.reply));
    }
    const auto done = install(*world_.app, state_);
    service.finish();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.starts)) << done.error();
    EXPECT_FALSE(state_->installing.load());
    if (c.recorded) {
      // The record must hold the whole text, with the part after "Reference " that the check by
      // beginning passed over.
      EXPECT_EQ(world_.setting("updates_not_installed"), codec::to_text(NotInstalled{done.error(), "1.3.0"}));
      EXPECT_EQ(status_snapshot(*state_).not_installed, done.error());
    } else {
      EXPECT_EQ(world_.setting("updates_not_installed"), "");
    }
    // The download is kept after a failure, so the user can try again without fetching it anew.
    EXPECT_EQ(status_snapshot(*state_).phase, UpdatePhase::Ready);
  }
}

// update_install asks the server again before it hands over. The first two parts never reach the
// service, so it is given an answer only in the loop at the end.
TEST_F(InstallHandOff, AVersionNoLongerOfferedIsNotInstalled) {
  UpdateServiceStandIn service{kProduct};
  ready();
  world_.stub.reply("GET", kPath, StubReply::json(204, ""));
  EXPECT_EQ(update_install(*world_.app, state_).error(),
            "Version 1.3.0 is no longer offered, so it was not installed. You have the version that is.");
  EXPECT_EQ(status_snapshot(*state_).phase, UpdatePhase::UpToDate);
  // The bytes and the offer go together with the phase, so a later install cannot pick up the
  // version that was withdrawn.
  EXPECT_FALSE(state_->installer.lock().value()->has_value());
  EXPECT_FALSE(state_->offer.lock().value()->has_value());

  ready();
  world_.stub.reply("GET", kPath,
                    StubReply::json(200, R"({"version":"1.3.1","url":"u","signature":"s","notes":"Newer"})"));
  EXPECT_EQ(update_install(*world_.app, state_).error(),
            "Version 1.3.0 is no longer offered, so it was not installed. Version 1.3.1 is: choose Update now.");
  const auto status = status_snapshot(*state_);
  // Available and not Ready, because only 1.3.0 had been downloaded. The progress of 100 that its
  // download left must go too, or 1.3.1 would look fetched.
  EXPECT_EQ(status.phase, UpdatePhase::Available);
  EXPECT_EQ(status.available->version, "1.3.1");
  EXPECT_EQ(status.progress, std::nullopt);

  // The same version still offered, or no answer: the install goes on.
  for (const auto& reply : {StubReply::json(200, R"({"version":"1.3.0","url":"u","signature":"s"})"),
                            StubReply::json(500, "{}")}) {
    ready();
    world_.stub.reply("GET", kPath, reply);
    // The busy answer serves as a marker: its text shows that the request got past the re-check
    // and reached the service. It also does not end the app, so the loop can go round again.
    ASSERT_TRUE(service.serve_once(Serve::Reply, R"({"accepted":false,"busy":true})"));
    EXPECT_EQ(update_install(*world_.app, state_).error(),
              "An update is already being installed. Corvantis opens again when it is done.");
    service.finish();
  }
}

TEST(RefusalWords, TheKindOfARefusalComesFromItsWords) {
  // Letter case does not matter, as the first rows show. Words of a system block win over "could
  // not start", which the first row contains too. A version at the front decides nothing: "1.2.4:
  // could not start the install" is still InstallerNotStarted, which is also the kind for an empty
  // reason.
  const std::pair<std::string_view, InstallFailure> cases[] = {
      {"could not start: Blocked By Group Policy", InstallFailure::BlockedBySystem},
      {"os error 1260", InstallFailure::BlockedBySystem},
      {"the Application Control Policy stopped it", InstallFailure::BlockedBySystem},
      {"the signature is for corvantis_1.2.3_amd64.deb, not corvantis_1.2.4_amd64.deb", InstallFailure::FailedChecks},
      {"1.2.3 is not newer than the installed 1.2.4", InstallFailure::FailedChecks},
      {"the installer is not the size the request gave", InstallFailure::FailedChecks},
      {"That is not a Debian package", InstallFailure::FailedChecks},
      {"\"1.2\" is not a release version", InstallFailure::FailedChecks},
      {"1.2.4: could not start the install: no space left", InstallFailure::InstallerNotStarted},
      {"", InstallFailure::InstallerNotStarted},
  };
  for (const auto& [reason, kind] : cases) EXPECT_EQ(classify_refusal(reason), kind) << reason;
}

}  // namespace
}  // namespace app_lib::updates
