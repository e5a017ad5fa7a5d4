// The service's side of moving a person's app data into the service: the
// import requests through which the desktop app hands over its quarantine
// vault, threat log, scan history, schedule, statistics, exclusions and
// company enrolment once per person, and the two requests that change the
// service's threat log afterwards.
//
// The one-time imports of a person stop for good when that person's app
// sends `import_done`: the person's SID is then listed in the service's
// setting `service.moved_across` (a JSON array of SIDs, in the service's own
// database; the app keeps a setting of the same name in its own database).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/guarded.h"
#include "base/records/fleet.h"
#include "base/records/protection_pipe.h"
#include "engine/scheduler/scheduler.h"
#include "engine/vault/vault.h"
#include "service/protection/act_as_user.h"
#include "service/protection/path_scope.h"
#include "service/protection/pipe_server.h"
#include "store/db/database.h"

namespace app_lib::protection_service::host {

inline constexpr std::string_view kServiceMovedAcrossKey = "service.moved_across";
// The accounts whose app's statistics the machine's took in: a JSON array of
// SIDs (each account's are taken once).
inline constexpr std::string_view kStatsMovedFromKey = "service.stats_moved_from";
inline constexpr std::string_view kAlreadyMovedAcross =
    "What this user's app held has already been moved across.";
inline constexpr std::string_view kNotInHistory = "That detection is not in the history.";
inline constexpr std::string_view kAnotherUsersFile = "This file belongs to another user on this computer.";
inline constexpr std::string_view kNotMarkable =
    "Only an alert, or a known threat that left without being quarantined, is marked reviewed.";
inline constexpr std::string_view kNotARecentAlert =
    "Only a recent ransomware alert from the app is recorded here.";

// What the import handlers work on: the service's own stores and the host's
// pieces they share with other requests.
struct ImportPlace {
  db::Database* database = nullptr;
  engine::vault::Vault* vault = nullptr;
  const ActAsUser* acting = nullptr;
  // The host's statistics, locked from the additions through the database
  // write.
  Guarded<engine::scanner::AppStats>* stats = nullptr;
  std::function<engine::scheduler::Instant()> now = engine::scheduler::now;
  // Compares the app's company enrolment with the service's and keeps it when
  // it should; without it the enrolment is not kept.
  std::function<fleet::TakenOver(const fleet::FleetHandOver&)> take_over_enrollment;
  // Wakes the company tasks so that they report at once.
  std::function<void()> wake_fleet;
  // Queues a reviewed detection for the next company report.
  std::function<void(std::string_view id)> queue_reviewed;
};

// The answer to one of the import requests (`import_status`,
// `import_quarantine`, `import_threats`, `mark_reviewed`, `record_alert`,
// `import_scans`, `import_schedule`, `import_fleet`, `import_stats`,
// `import_done`, `import_exclusions`); none for any other request.
std::optional<Reply> handle_data_move(const ImportPlace& place, const Request& request, const Caller& caller,
                                      const PathScope& scope);

// Whether the SID is listed in the service's `service.moved_across` (ASCII
// case ignored); a value that is missing or does not read lists no one.
bool has_moved_across(db::Database& database, std::string_view sid);

}  // namespace app_lib::protection_service::host
