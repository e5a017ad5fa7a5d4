// The desktop app's side of locating this laptop for the company console:
// the person told with a notification and a line in Recent Activity, and the
// watcher that picks the console's question up from the protection service
// and hands the answer back.
#pragma once

#include <memory>
#include <string_view>

#include "engine/usage/locate.h"

namespace app_lib {
class App;
}

namespace app_lib::usage_locate {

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
