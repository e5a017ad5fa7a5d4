// The desktop app's check-in: while a person is signed in, the app tells the
// maker's server which computer it runs on, shortly after start, right after
// each browser sign-in, and then every six hours; a failed check-in is tried
// again after fifteen minutes. Nothing is stored or shown; failures go to the
// log ("Check-in failed: {}" under app_lib::checkin).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/records/cloud.h"
#include "base/shared.h"
#include "engine/fleet/device_facts.h"
#include "net/api/client.h"

namespace app_lib::checkin {

inline constexpr std::string_view kTarget = "app_lib::checkin";

// The wake-up of the check-in, held by the app as managed state: one permit,
// so a sign-in during a check-in makes the loop check in again right after it.
struct CheckInNow {
  WakeSignal signal;
  // Ends the loop (the app is shutting down, or a test is done).
  std::atomic<bool> stop = false;

  void raise() { signal.request(); }
  void end() {
    stop = true;
    signal.wake_all();
  }
};

// The computer's facts with the app's version as the check-in sends them.
struct DeviceFacts {
  std::string computer_name;
  fleet::OsFacts os;
  std::optional<std::string> smart_app_control;

  static DeviceFacts of_this_computer();
};
api::CheckIn build_body(std::string_view app_version, const DeviceFacts& facts);

enum class Attempt { Skipped, Sent, Failed };

// One pass: nothing when no one is signed in in the client (Skipped), else the
// check-in sent with a copy of the token taken now. A failure is logged.
Attempt check_in_once(const api::ApiClient& client, const api::CheckIn& body);

struct Timing {
  std::chrono::milliseconds first;  // drawn from 20 to 89 whole seconds by default
  std::chrono::milliseconds every{std::chrono::hours(6)};
  std::chrono::milliseconds after_failure{std::chrono::minutes(15)};
  static Timing standard();
};

// The loop, on the calling thread: it finds the managed CheckInNow and
// ApiClient through the app on every pass and ends when the app or the signal
// is gone, or the signal is ended.
// The facts are read afresh for every check-in.
void run(std::weak_ptr<App> app, Timing timing, std::function<DeviceFacts()> facts);

// Starts the loop once on a thread of its own ("check-in") with the standard
// timing and this computer's facts.
void start(const std::shared_ptr<App>& app);

}  // namespace app_lib::checkin
