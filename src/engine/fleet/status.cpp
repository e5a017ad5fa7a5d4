#include "engine/fleet/status.h"

// Bodies follow in the next change.

namespace app_lib::fleet {

FleetStatus status_from_settings(db::Database&, const std::string&) { return {}; }
FleetStatus company_status(db::Database&) { return {}; }
std::vector<std::string> shared_lines() { return {}; }
WatchingSection watching_section(db::Database&, DateTime) { return {}; }
engine::watching::WatchingReport watching_for_service(const engine::watching::WatchingReport& reading) {
  return reading;
}

}  // namespace app_lib::fleet
