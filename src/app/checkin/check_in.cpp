/*
 * Sends this computer's facts to the server from a loop on its own thread. Each pass sleeps until
 * its wait ends or the wake signal comes, then looks up the client and sends if it has a token.
 * The outcome sets the next wait, and a stop is checked on both sides of the sleep.
 */
#include "app/checkin/check_in.h"

#include <random>

#include "base/log.h"
#include "net/api/checkin.h"
#include "platform/process/thread.h"
#include "base/build_info.h"

namespace app_lib::checkin {

DeviceFacts DeviceFacts::of_this_computer() {
  return DeviceFacts{fleet::host_name(), fleet::windows_name(), fleet::smart_app_control()};
}

api::CheckIn build_body(std::string_view app_version, const DeviceFacts& facts) {
  api::CheckIn body;
  body.device_name = facts.computer_name;
  body.os_name = facts.os.name;
  body.os_version = facts.os.build;
  body.app_version = std::string(app_version);
  body.smart_app_control = facts.smart_app_control;
  return body;
}

Attempt check_in_once(const api::ApiClient& client, const api::CheckIn& body) {
  // Skipped is not a failure: the loop then waits the full regular interval unless the signal
  // wakes it sooner.
  if (!client.has_token()) return Attempt::Skipped;
  auto token = client.token();
  // Starts as an error so that a token gone between the two calls counts as Failed.
  std::expected<void, std::string> sent = std::unexpected(std::string("Not signed in"));
  if (token) sent = api::checkin::send(client, *token, body);
  if (sent) return Attempt::Sent;
  log::logger(kTarget)->warn("Check-in failed: {}", sent.error());
  return Attempt::Failed;
}

Timing Timing::standard() {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> seconds(20, 89);
  Timing timing;
  timing.first = std::chrono::seconds(seconds(random));
  return timing;
}

void run(std::weak_ptr<App> weak_app, Timing timing, std::function<DeviceFacts()> facts) {
  std::chrono::milliseconds wait = timing.first;
  for (;;) {
    std::shared_ptr<CheckInNow> now;
    // The app is held only for this lookup, so it can go away during a wait of hours, while `now`
    // keeps the signal valid for the sleeper.
    if (auto app = weak_app.lock()) now = app->state<CheckInNow>();
    if (!now || now->stop) return;
    (void)now->signal.wait(wait, now->stop);
    if (now->stop) return;
    // Set before the client lookup, so a pass without a client also waits the regular interval;
    // only a failed send shortens it.
    wait = timing.every;
    auto app = weak_app.lock();
    if (!app) return;
    auto client = app->state<api::ApiClient>();
    // Lets go of the app before the network call; the client stays alive through its own pointer.
    app.reset();
    if (!client) continue;
    if (check_in_once(*client, build_body(std::string(build::version()), facts())) == Attempt::Failed)
      wait = timing.after_failure;
  }
}

void start(const std::shared_ptr<App>& app) {
  std::weak_ptr<App> weak = app;
  auto started = platform::thread::spawn_detached(
      "check-in", [weak] { run(weak, Timing::standard(), DeviceFacts::of_this_computer); });
  // A thread that cannot start is only logged, and the app runs on without check-ins.
  if (!started) log::logger(kTarget)->warn("The check-in could not start: {}", started.error().display());
}

}  // namespace app_lib::checkin
