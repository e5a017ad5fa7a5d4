/*
 * Turns the console's orders and the result of a report pass into calls on the engine, which does
 * the locking and saving. The two actions refuse when there is no engine. The step after a pass
 * needs one and can release without any order.
 */
#include "engine/cutoff/console_actions.h"

#include "base/log.h"

namespace app_lib::network_cutoff {

std::expected<std::string, std::string> console_cut_off(CutoffEngine* engine, std::string_view action_id,
                                                        const std::optional<Details>& details, DateTime now) {
  if (engine == nullptr) return std::unexpected(std::string(kNoServiceHere));
  if (!details) return std::unexpected(std::string(kNoReleaseCode));
  auto order = order_from_console(action_id, *details);
  if (!order) return std::unexpected(order.error());
  return engine->cut_off(*order, now);
}

std::expected<std::string, std::string> console_release(CutoffEngine* engine, DateTime now) {
  if (engine == nullptr) return std::unexpected(std::string(kNoServiceHere));
  return engine->release("console", now);
}

std::optional<std::expected<std::string, std::string>> after_report_pass(CutoffEngine& engine,
                                                                         const ReportPass& pass,
                                                                         DateTime now) {
  // Comes before the cut-off test: a release record is normally waiting when no cut-off is in
  // force any more, and the return below would leave it to be reported again.
  if (pass.acknowledged && pass.release_sent) engine.forget_released(*pass.release_sent);
  if (!engine.is_cut_off()) return std::nullopt;
  if (!pass.enrolment_cleared) {
    // The console did not take the report: it may have moved, so the next
    // minute check looks its addresses up again at once.
    if (!pass.acknowledged) engine.ask_resolve_again();
    return std::nullopt;
  }
  log::logger(kTarget)->warn("{}", kCompanyGone);
  return engine.release("left", now);
}

}  // namespace app_lib::network_cutoff
