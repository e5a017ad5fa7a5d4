// The enrolment as the person sees it, and the watching section of the report.
#pragma once

#include <optional>
#include <string>

#include "base/records/datetime.h"
#include "base/records/fleet.h"
#include "base/records/watching.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::fleet {

// The status from the fleet settings for a person id (the empty id for the
// desktop app acting by itself): enrolled only when the token opens; a token
// that does not open is named in `last_error`. `watching_told`, `usage_told`,
// the usage hours and plan and `location_on` are left for the caller.
FleetStatus status_from_settings(db::Database& db, const std::string& person);

// The status the desktop app shows when it works without the service: the
// above for the empty id, completed with the watching and usage notices.
FleetStatus company_status(db::Database& db);

// The lines that tell the person what the company's console receives, in
// display order.
std::vector<std::string> shared_lines();

// The watching section of the report: the kept reading, left out while it is
// unchanged since the sent mark and less than a day old.
struct WatchingSection {
  std::optional<engine::watching::WatchingReport> watching;
  bool watching_shared = false;
  std::optional<std::string> digest;  // kept by the report loop for the sent mark
};
WatchingSection watching_section(db::Database& db, DateTime now);

// The reading the desktop app hands to the service (or keeps itself when it
// reports alone): a copy capped as the report would carry it.
engine::watching::WatchingReport watching_for_service(const engine::watching::WatchingReport& reading);

}  // namespace app_lib::fleet
