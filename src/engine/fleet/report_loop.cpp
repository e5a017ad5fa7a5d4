#include "engine/fleet/report_loop.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/record.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/programs.h"
#include "engine/fleet/sections.h"
#include "engine/usage/fleet_locate.h"
#include "engine/usage/report_parts.h"
#include "engine/usage/sharing.h"
#include "net/api/fleet.h"
#include "store/db/database.h"
#include "store/db/reviewed.h"
#include "store/db/settings.h"

namespace app_lib::fleet {
// Named, not unnamed: the unity build puts this file beside the rest of the
// fleet client.
namespace report_loop_detail {

constexpr std::string_view kLoopTarget = "app_lib::fleet";
constexpr std::string_view kProgramsSentKey = "fleet_programs_sent";
constexpr std::string_view kWatchingSentKey = "fleet_watching_sent";

auto loop_log() { return log::logger(kLoopTarget); }

void write_setting(db::Database& db, std::string_view key, std::string_view value) {
  // A failed write is left for the next acknowledgement; the steps after it run.
  (void)db::sqlite::set_setting(db, key, value);
}

std::optional<network_cutoff::Released> release_sent(const ReportInputs& inputs) {
  if (!inputs.network_cutoff || !inputs.network_cutoff->released) return std::nullopt;
  const auto& r = *inputs.network_cutoff->released;
  return network_cutoff::Released{r.action, r.how, r.at};
}

// New orders go to a worker; without the context to run them each gets a
// failed result at once, so that the console hears of every order it gave.
void hand_over_orders(db::Database& db, const ReportHooks& hooks, std::vector<ConsoleAction> orders) {
  if (orders.empty()) return;
  const auto line = fmt::format("{} action(s) from the company's console", orders.size());
  loop_log()->info("{}", line);
  if (hooks.log_line) hooks.log_line(line);
  std::optional<fleet_actions::ActionContext> context;
  if (hooks.action_context) context = hooks.action_context();
  if (!context || !context->db) {
    for (const auto& order : orders)
      add_action_result(db, ActionResult{order.id, false, std::string(kAppNotReadyText)});
    return;
  }
  fleet_actions::start_actions(std::move(*context), std::move(orders));
}

std::chrono::milliseconds on_acknowledged(db::Database& db, const ReportAck& ack, const AssembledReport& sent,
                                          const ReportHooks& hooks, const ReportTimings& timings) {
  const DateTime now = DateTime::now();
  const std::string now_text = now.to_rfc3339_offset();
  write_setting(db, kLastReportAtKey, now_text);
  if (sent.carried.programs_digest)
    write_setting(db, kProgramsSentKey, sent_mark_text({*sent.carried.programs_digest, now_text}));
  if (sent.carried.watching_digest)
    write_setting(db, kWatchingSentKey, sent_mark_text({*sent.carried.watching_digest, now_text}));
  write_setting(db, kOrgNameKey, ack.organization.name);
  write_setting(db, kOwnKey, ack.organization.own ? "true" : "");
  write_setting(db, kLastErrorKey, "");
  if (ack.member_since) write_setting(db, kMemberSinceKey, *ack.member_since);
  if (hooks.after_ack) hooks.after_ack(ack);

  const std::int64_t seconds = now.seconds;
  const std::int32_t offset = commands::usage::system_utc_offset(seconds);
  usage_company::mark_days_sent(db, sent.carried.usage_marks, seconds);
  usage_company::store_answer(db, ack.usage.value, ack.location.value.value_or(false), seconds, offset);
  locate::clear_sent_location(db, sent.carried.location);

  forget_sent_action_results(db, sent.carried.action_results);
  forget_sent_quick_fixes(db, sent.carried.quick_fixes);
  forget_sent_web_blocks(db, sent.carried.web_blocks);
  mark_threats_sent(db, sent.carried.threats);
  forget_sent_reviews(db, sent.carried.reviewed_alerts);

  std::vector<std::string> waiting;
  if (ack.alerts_waiting) waiting = ack.alerts_waiting->refs;
  if (auto kept = db::sqlite::add_console_waiting(db, waiting); !kept)
    loop_log()->warn("The alerts waiting in the console were not kept: {}", kept.error().display());

  hand_over_orders(db, hooks, new_console_actions(db, ack.actions));
  return bounded_interval(ack.report_interval_seconds, timings);
}

// Sleeps `duration` in short steps, ending early only when stopping.
void sleep_unless_stopping(std::chrono::milliseconds duration, const std::atomic<bool>& stopping) {
  const auto until = SteadyClock::now() + duration;
  while (!stopping.load() && SteadyClock::now() < until)
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(std::chrono::milliseconds(200), until - SteadyClock::now()));
}

}  // namespace report_loop_detail

ReportTimings ReportTimings::divided(unsigned pace) {
  using namespace report_loop_detail;
  pace = std::clamp(pace, 1u, 60u);
  ReportTimings t;
  t.first /= pace;
  t.retry /= pace;
  t.shortest /= pace;
  t.longest /= pace;
  return t;
}

ReportTimings ReportTimings::paced() {
  using namespace report_loop_detail;
  unsigned pace = 1;
  if (const char* text = std::getenv("CORVANTIS_FLEET_PACE")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 1 && value <= 60) pace = static_cast<unsigned>(value);
  }
  return divided(pace);
}

std::chrono::milliseconds bounded_interval(std::uint64_t seconds, const ReportTimings& timings) {
  using namespace report_loop_detail;
  // In the pace's units: a console second is the shortest wait's sixtieth.
  const auto second = timings.shortest / 60;
  const std::uint64_t bounded = std::clamp<std::uint64_t>(seconds, 60, 3600);
  return std::clamp(second * static_cast<std::int64_t>(bounded), timings.shortest, timings.longest);
}

std::chrono::milliseconds run_pass(const std::shared_ptr<FleetReportState>& state, db::Database& db,
                                   const api::ApiClient& client, const ReportHooks& hooks,
                                   const ReportTimings& timings) {
  using namespace report_loop_detail;
  if (hooks.stands_aside && hooks.stands_aside()) return timings.retry;
  const auto token = device_token(db);
  if (!token) return timings.retry;
  std::optional<ReportInputs> inputs;
  if (hooks.inputs) inputs = hooks.inputs();
  if (!inputs) return timings.retry;
  if (!inputs->db) inputs->db = &db;
  if (!inputs->state) inputs->state = state;
  mark_report_start(*state);
  if (hooks.before_pass) hooks.before_pass(*inputs);

  const AssembledReport assembled = report(*inputs);
  const auto answer = api::fleet::report(client, *token, assembled.body);

  network_cutoff::ReportPass pass;
  pass.release_sent = release_sent(*inputs);
  std::chrono::milliseconds next = timings.retry;
  if (answer) {
    pass.acknowledged = true;
    next = on_acknowledged(db, *answer, assembled, hooks, timings);
  } else if (answer.error().kind == api::fleet::FleetError::Kind::Gone) {
    loop_log()->warn("Fleet console no longer knows this computer; stopping reports");
    tokens_left(db);
    clear_enrollment(db);
    write_setting(db, kLastErrorKey, kGoneLastError);
    pass.enrolment_cleared = true;
  } else {
    loop_log()->warn("Fleet report failed: {}", answer.error().text);
    write_setting(db, kLastErrorKey, "Last report failed: " + answer.error().text);
  }
  if (hooks.after_pass) hooks.after_pass(pass);
  return next;
}

void run_report_loop(std::shared_ptr<FleetReportState> state, db::Database& db, const api::ApiClient& client,
                     ReportHooks hooks, const std::atomic<bool>& stopping, ReportTimings timings) {
  using namespace report_loop_detail;
  for (const auto& order : orphaned_actions(db))
    add_action_result(db, ActionResult{order.id, false, std::string(kStoppedBeforeFinishedText)});
  auto delay = timings.first;
  while (!stopping.load()) {
    const Woken woken = state->wake.wait_until(SteadyClock::now() + delay, stopping);
    if (woken == Woken::Stopping || stopping.load()) return;
    if (woken == Woken::NewAlert) {
      // The soon-after-an-alert wait, at the loop's pace; further signals do
      // not cut it short.
      const auto soon = report_soon_delay(*state) * timings.shortest.count() / 60'000;
      sleep_unless_stopping(std::chrono::duration_cast<std::chrono::milliseconds>(soon), stopping);
      if (stopping.load()) return;
    }
    delay = run_pass(state, db, client, hooks, timings);
  }
}

}  // namespace app_lib::fleet
