#include "app/updates/reports.h"

#include <fmt/format.h>

#include "app/notify/notify.h"
#include "app/updates/download.h"
#include "net/error_report/store.h"

namespace app_lib::updates {

namespace {
constexpr std::uint32_t kLooksBeforeReport = 180;
}

void count_waiting_tick(WaitingRecord& record, std::string_view version) {
  if (record.version != version) record = WaitingRecord{std::string(version)};
  record.looks += 1;
}

std::optional<error_report::Problem> report_waiting_update(WaitingRecord& record, bool service_updates) {
  if (!service_updates || record.looks < kLooksBeforeReport || record.reported) return std::nullopt;
  record.reported = true;
  auto problem = error_report::Problem::create(error_report::ProblemLevel::Warning, "update_waiting",
                                               "A downloaded update has waited 3 hours to be installed")
                     .with_text("to", record.version)
                     .with_number("looks", record.looks)
                     .with_number("window_in_front", record.window_in_front)
                     .with_number("window_open", record.window_open)
                     .with_number("scan_or_gaming_mode", record.scan_or_gaming_mode)
                     .with_number("feed_not_reached", record.feed_not_reached)
                     .with_number("tried_lately", record.tried_lately)
                     .with_number("given_up", record.given_up);
  error_report::record_problem(problem);
  return problem;
}

error_report::Problem file_not_installed_problem(std::string_view version, std::string_view reason,
                                                 bool by_itself) {
  auto problem = error_report::Problem::create(error_report::ProblemLevel::Error, "update_not_installed",
                                               fmt::format("An update did not install: {}", reason))
                     .with_text("to", version)
                     .with_flag("by_itself", by_itself);
  error_report::record_problem(problem);
  return problem;
}

void notify_not_installed(App& app, UpdatesState& state, std::string_view version) {
  if (!notify_update(state, app_settings(app), version)) return;
  notify::show(app, "Corvantis update not installed",
               fmt::format("Version {} could not install by itself. Settings → App Updates says why and what to do.",
                           version),
               "/settings");
}

}  // namespace app_lib::updates
