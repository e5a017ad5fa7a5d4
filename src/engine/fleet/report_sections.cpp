#include "engine/fleet/report_sections.h"

// Bodies follow in the next change.

namespace app_lib::fleet {

ReportThreat threat_row(const db::ThreatLogEntry&) { return {}; }
std::optional<std::string> report_severity(std::string_view) { return std::nullopt; }
std::optional<std::string> membership_start(const std::optional<std::string>&,
                                            const std::optional<std::string>& enrolled_at, DateTime) {
  return enrolled_at;
}
std::vector<ReportThreat> threats_section(db::Database&, const AdmitsRow&, const std::set<std::string>&,
                                          DateTime) {
  return {};
}
std::optional<std::vector<FileState>> file_states_section(db::Database&, const AdmitsRow&, DateTime) {
  return std::nullopt;
}
std::vector<std::string> reviewed_alerts(db::Database&, const std::set<std::string>&) { return {}; }
device_health::DeviceHealth health_for_report(FleetReportState& state, bool fresh) {
  return state.health->for_report(fresh);
}
std::optional<UpdatesCache> windows_update_cached(const std::shared_ptr<FleetReportState>&) {
  return std::nullopt;
}

}  // namespace app_lib::fleet
