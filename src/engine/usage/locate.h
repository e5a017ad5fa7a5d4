// Where this laptop is, when the company console asks: the position read
// from the computer's location service within a time limit, one reading at a
// time, the person told with a notification and a line in Recent Activity,
// and the watcher that picks the console's question up from the protection
// service and hands the answer back.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/records/location.h"

namespace app_lib {
class App;
}

namespace app_lib::usage_locate {

using fleet::locate::Failure;
using fleet::locate::Outcome;
using fleet::locate::Reading;

inline constexpr std::chrono::seconds kReadWait{180};

// A reading rounded and checked: latitude and longitude finite and in range
// (else no_fix), six decimals, accuracy in whole metres up to 100000000 (a
// negative or not finite one left out), `at` kept only when it reads as
// RFC 3339, a source outside the five words "unknown".
Outcome within_limits(Reading reading);

// The word of an outcome in the log, a kept answer and Recent Activity:
// "located", or the failure's kept word (no answer is kept as "no_fix").
std::string_view outcome_word(const Outcome& outcome);

// Why the position may not be read: location_off when the computer-wide
// consent or the policy turns location off, denied otherwise.
Failure denial_kind();

// One reading from the location service, on the calling thread.
Outcome read_now();

// `read` on its own thread "locate", waited for at most `wait`: no_fix when
// it does not answer in time, cannot start, or a reading from before still
// runs (the thread of a reading that hangs is kept, and no second one starts
// until it ends).
Outcome read_within(std::chrono::nanoseconds wait, std::function<Outcome()> read = read_now);

// The notification of an answer: title and body, at the local time given
// ("9:05").
struct Told {
  std::string title;
  std::string body;
};
Told told_text(std::string_view company, const Outcome& outcome, std::string_view time);

// Tells the person: a line in Recent Activity, the log and a notification.
void tell_person(App& app, std::string_view company, const Outcome& outcome);

// The desktop app's answer to the console: reads within 180 seconds, tells
// the person and gives the outcome.
Outcome locate_for_console(App& app, std::string_view company);

// The watcher: every 15 seconds (5 after it starts) asks the protection
// service whether a question waits for this session, answers it and tells the
// person when the service took the answer. Ends when the app has ended.
void watch(std::weak_ptr<App> app);

}  // namespace app_lib::usage_locate
