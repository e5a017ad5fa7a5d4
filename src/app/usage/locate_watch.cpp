/*
 * Answers a company console that asks where this computer is, on two paths that share one reading
 * and one way of telling the person. locate_for_console reads, tells and returns in a single call;
 * watch polls the protection service and tells the person only after the service has taken the
 * outcome.
 */
#include "app/usage/locate_watch.h"

#include <thread>

#include "app/app.h"
#include "app/notify/notify.h"
#include "base/log.h"
#include "net/pipe/protection_link.h"
#include "store/db/activity.h"

namespace app_lib::usage_locate {

namespace {

auto watcher_log() {
  return log::logger("app_lib::usage_locate::on_windows");
}
auto telling_log() {
  return log::logger("app_lib::usage_locate");
}

}  // namespace

void tell_person(App& app, std::string_view company, const Outcome& outcome) {
  const auto told = told_text(company, outcome, local_clock_now());
  const bool located = std::holds_alternative<Reading>(outcome.value);
  // A missing database or a failed insert costs only the stored line; the log entry and the
  // notification still follow.
  if (auto database = app.state<db::Database>()) {
    if (auto added =
            db::activity::add(*database, "location.located", outcome_word(outcome), located, told.body);
        !added)
      telling_log()->warn("Locate: the line for Recent Activity was not kept: {}", added.error().display());
  }
  telling_log()->info("Telling the person: {}", told.body);
  notify::show(app, told.title, told.body, "/");
}

Outcome locate_for_console(App& app, std::string_view company) {
  auto outcome = read_within(kReadWait);
  tell_person(app, company, outcome);
  return outcome;
}

void watch(std::weak_ptr<App> app) {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  for (;;) {
    auto held = app.lock();
    if (!held) return;
    auto link = held->state<commands::settings::ProtectionLink>();
    if (link && link->is_up()) {
      auto asked = commands::settings::ask_data_as<std::optional<fleet::locate::LocateAsked>>(
          *link, protection_service::ops::FleetLocateWaiting{});
      // A failed request and an empty answer are treated alike: nothing happens until the next
      // round.
      if (asked && *asked) {
        const auto& question = **asked;
        watcher_log()->info("Locate: {} asked where this computer is", question.company);
        const auto outcome = read_within(kReadWait);
        auto taken = link->request(protection_service::ops::FleetLocated{question.action, outcome});
        // Only a JSON true counts as taken; an error, false or another kind of value leads to the
        // warning.
        if (taken && taken->is_boolean() && taken->get<bool>()) {
          tell_person(*held, question.company, outcome);
        } else {
          watcher_log()->warn("Locate: the service did not take the answer ({})",
                              taken ? taken->dump() : taken.error());
        }
      }
    }
    // The strong reference is dropped before the pause, so that it does not keep the app alive
    // while this thread sleeps.
    held.reset();
    std::this_thread::sleep_for(std::chrono::seconds(15));
  }
}

}  // namespace app_lib::usage_locate
