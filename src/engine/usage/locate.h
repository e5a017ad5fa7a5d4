// Where this laptop is, when the company console asks: the position read
// from the computer's location service within a time limit, one reading at a
// time, and the texts the person is told (app/usage/locate_watch.h tells them
// and picks the console's question up from the protection service).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/records/location.h"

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

// The local time now, hour without a leading zero ("9:05").
std::string local_clock_now();

}  // namespace app_lib::usage_locate
