/*
 * Drives the watch over the protection service link one cycle at a time, against a fake transport
 * whose answers the test can switch on and off. Each test calls cycle() itself, so no thread or
 * timer decides when a change is noticed. The hooks given to the watch supply the app's side, and
 * the requests recorded by the transport, with the captured log, show what the watch did with
 * them. The tests cover retrying a change that could not be applied, what is sent again and what
 * is sent once, and when nothing is sent.
 */
#include "app/service_watch.h"

#include <gtest/gtest.h>

#include "net/api/log_capture.h"
#include "service/protection/fake_transport.h"

namespace app_lib::protection_service::link {
namespace {

using testing::FakeTransport;
using Answer = FakeTransport::Answer;

class WatchTest : public ::testing::Test {
 protected:
  // The service answers every request, or none.
  void answering(bool up) {
    // The handler reads service_up_ and refuse_modules_ when a request arrives, not when it is
    // installed. A test can therefore set refuse_modules_ later without calling this again.
    service_up_ = up;
    transport_->answer = [this](const Request& request) -> Answer {
      if (!service_up_) return std::unexpected(std::string("the CorvantisUpdate service is not running"));
      if (request.is<ops::Status>()) return Reply(Status{});
      if (request.is<ops::AppModules>() && refuse_modules_) return Reply(reply::Refused{"not now"});
      return Reply::done();
    };
  }
  std::unique_ptr<Watch> watch_with(WatchHooks hooks) {
    return std::make_unique<Watch>(make_link(transport_, true), std::move(hooks));
  }
  // Status requests are left out because the watch also asks for the status as it cycles, which
  // would bury the requests a test is about.
  std::vector<std::string> sent_ops_but_status() const {
    std::vector<std::string> ops;
    for (auto& op : transport_->sent_ops()) {
      if (op != "status") ops.push_back(op);
    }
    return ops;
  }

  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  bool service_up_ = true;
  bool refuse_modules_ = false;
  api::LogCapture log_;
};

TEST_F(WatchTest, ALinkChangeAppliesTheSwitchesOnceTheMonitorsAreThere) {
  answering(true);
  std::vector<bool> applied;
  bool registered = false;
  // Returning false tells the watch that the change was not applied. It then leaves was_up() as it
  // was and tries again on the next cycle.
  auto watch = watch_with({.apply_switches = [&](bool up) {
    if (!registered) return false;
    applied.push_back(up);
    return true;
  }});
  EXPECT_TRUE(watch->was_up());
  watch->cycle();
  EXPECT_TRUE(applied.empty()) << "no change, nothing applied";

  answering(false);
  watch->cycle();
  EXPECT_TRUE(applied.empty()) << "a monitor's state is not there yet";
  EXPECT_TRUE(watch->was_up()) << "so the change is still to be applied";
  registered = true;
  watch->cycle();
  EXPECT_EQ(applied, (std::vector<bool>{false}));
  EXPECT_FALSE(watch->was_up());

  // Answering again for one cycle: both changes, one cycle apart.
  answering(true);
  watch->cycle();
  answering(false);
  watch->cycle();
  EXPECT_EQ(applied, (std::vector<bool>{false, true, false}));
  // Four lines against three applied changes: the first "not answering" belongs to the cycle whose
  // hook returned false, and the retry logged the same line again.
  const auto lines = log_.starting("info app_lib::protection_service::link Protection service: ");
  EXPECT_EQ(lines, (std::vector<std::string>{"not answering; protecting from the app",
                                             "not answering; protecting from the app", "running protection",
                                             "not answering; protecting from the app"}));
}

TEST_F(WatchTest, WhileUpTheAppsModulesAndUpdateChoiceAreHandedOver) {
  answering(true);
  UpdateChoice choice{true, "id-1"};
  auto watch = watch_with({
      .app_modules =
          [] {
            return std::optional<std::vector<ModuleRun>>({{"realtime", true, true, false},
                                                          {"ransomware", true, true, false},
                                                          {"usb-guard", true, false, false},
                                                          {"webcam", false, false, true},
                                                          {"process", true, true, false}});
          },
      .update_choice = [&] { return std::optional<UpdateChoice>(choice); },
  });
  // Drops whatever was sent while the watch was made, so the positions used below count from the
  // first cycle.
  transport_->clear();
  watch->cycle();
  watch->cycle();
  EXPECT_EQ(sent_ops_but_status(), (std::vector<std::string>{"app_modules", "app_updates", "app_modules"}))
      << "the choice once, the modules every cycle";
  // A copy of the list, so the reference taken into it next stays valid. Position 0 is the status
  // request, 1 the modules and 2 the update choice.
  const auto sent = transport_->sent();
  const auto& modules = std::get<ops::AppModules>(sent[1].value).modules;
  // Of the five modules only ransomware and webcam go across, and webcam's last flag, true in the
  // hook's list, arrives as false.
  EXPECT_EQ(modules,
            (std::vector<ModuleRun>{{"ransomware", true, true, false}, {"webcam", false, false, false}}));
  EXPECT_EQ(std::get<ops::AppUpdates>(sent[2].value), (ops::AppUpdates{true, "id-1"}));

  // Without the install id the choice differs from the one last sent, so it goes out again. The
  // refused modules request before it must not hold it back.
  choice.install_id.reset();
  refuse_modules_ = true;
  transport_->clear();
  watch->cycle();
  EXPECT_EQ(sent_ops_but_status(), (std::vector<std::string>{"app_modules", "app_updates"}));
  EXPECT_EQ(
      log_.starting("debug app_lib::protection_service::link The service did not take this app's modules: "),
      (std::vector<std::string>{"not now"}));

  // Nothing is handed over while the service does not answer.
  answering(false);
  transport_->clear();
  watch->cycle();
  EXPECT_TRUE(sent_ops_but_status().empty());
}

TEST_F(WatchTest, AStoreInstallNeverSendsItsUpdateChoice) {
  answering(true);
  // The hook does offer a choice, so it is store_install that keeps it from being sent.
  auto watch = watch_with(
      {.update_choice = [] { return std::optional<UpdateChoice>(UpdateChoice{}); }, .store_install = true});
  watch->cycle();
  EXPECT_TRUE(sent_ops_but_status().empty());
}

TEST_F(WatchTest, GamingModeIsToldWhileOnAndOnceMoreWhenOff) {
  answering(true);
  bool on = true;
  auto watch = watch_with({.gaming_mode = [&] { return std::optional<bool>(on); }});
  transport_->clear();
  watch->cycle();
  watch->cycle();
  on = false;
  watch->cycle();
  watch->cycle();
  // Four cycles give three requests: two while on, one for the change to off, and none in the
  // fourth cycle, whose last request is the plain status.
  EXPECT_EQ(sent_ops_but_status(), (std::vector<std::string>{"gaming_mode", "gaming_mode", "gaming_mode"}));
  EXPECT_EQ(transport_->sent().back(), Request(ops::Status{}));
  EXPECT_FALSE(watch->gaming_told());
  // Straight through the transport: never approved, never refreshed after.
  EXPECT_TRUE(transport_->approved().empty());
}

TEST_F(WatchTest, NoWatchWithoutServiceMode) {
  answering(true);
  // The second argument of make_link turns service mode off. No watch comes back, and not even a
  // status request is sent.
  EXPECT_FALSE(start_watch(make_link(transport_, false), {}));
  EXPECT_TRUE(transport_->sent().empty());
}

}  // namespace
}  // namespace app_lib::protection_service::link
