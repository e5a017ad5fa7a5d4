#include "engine/fleet/report.h"

// Bodies follow in the next change.

namespace app_lib::fleet {

AssembledReport report(const ReportInputs&) { return {}; }
void windows_update_summary(const std::shared_ptr<FleetReportState>&) {}
std::vector<ReportModule> module_rows(const std::optional<engine::scanner::Overview>&) { return {}; }
std::vector<ReportCheck> check_rows(const vulnerability::SecurityChecks&) { return {}; }
vulnerability::SecurityChecks merge_check_results(const vulnerability::SecurityChecks& cached, const vulnerability::SecurityChecks&) { return cached; }
std::vector<ReportThreat> split_threats_by_sent(std::vector<ReportThreat> rows, const std::set<std::string>&) {
  return rows;
}

}  // namespace app_lib::fleet
