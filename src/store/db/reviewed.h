// Two lists of detection ids kept as JSON arrays in the settings table: the
// detections the person (or the company console) has reviewed, and the alerts
// that wait for the company console. Reading either never fails (a missing,
// unreadable or damaged value is the empty list); every change reads, changes
// and writes the list inside one transaction that holds the file's write lock,
// so two marks at once, even from two processes, never drop an id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/findings.h"
#include "store/db/classify.h"
#include "store/db/database.h"

namespace app_lib::db::sqlite {

inline constexpr std::string_view kReviewedKey = "reviewed_detections";
inline constexpr std::string_view kConsoleWaitingKey = "fleet_console_waiting";
inline constexpr std::size_t kMostReviewed = 1000;
inline constexpr std::size_t kMostConsoleWaiting = 500;

IdSet reviewed_detection_set(Database& database);
// Appends the id unless it is there, keeps the newest 1000.
DbResult<void> add_reviewed_detection(Database& database, std::string_view id);
// Marks the row reviewed when it is one of the 10,000 newest and qualifies (a
// serious "reported" detection, or an "alerted" monitor alert); false when it
// does not, and then nothing is written.
DbResult<bool> mark_reviewed(Database& database, std::string_view id);

IdSet console_waiting_ids(Database& database);
// Replaces the list with the ids of 1 to 56 bytes, the first 500 of them; with
// none, a stored non-empty list becomes the empty text.
DbResult<void> add_console_waiting(Database& database, std::span<const std::string> ids);
// (reviewed set, waiting set).
std::pair<IdSet, IdSet> review_state(Database& database);

// The "alerted" rows of waiting ids that are not among the known rows (by short
// id), newest first; only rows that `visible_to` sees (every row when none).
DbResult<std::vector<ThreatLogEntry>> threats_by_short_id(Database& database,
                                                          std::span<const ThreatLogEntry> known,
                                                          const IdSet& waiting,
                                                          const VisibleTo& visible_to = {});

}  // namespace app_lib::db::sqlite
