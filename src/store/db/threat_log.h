// The threat log: one row for every detection, alert or outcome that the
// scanner, the real-time monitors, quarantine and restore, and the
// Windows-blocked-file rule report. A row's `action_taken` says what became of
// it ("reported", "alerted", "quarantined", "restored", "cleared",
// "blocked_by_windows", "allowed"); NULL in old rows reads as "reported".
// Times are RFC 3339 text and are compared and ordered as text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/findings.h"
#include "base/records/scan.h"
#include "store/db/database.h"

namespace app_lib::db::sqlite {

using engine::scanner::ThreatInfo;

// True for "suspicious process" and "ransomware", ASCII case ignored: the
// alerts of the process monitor and the ransomware shield.
bool is_monitor_alert_type(std::string_view threat_type);

// Writes (or replaces, by id) one row, owned by `info.owner_sid`. A new monitor alert ("alerted" with a
// monitor alert type) raises the handle's alert signal.
DbResult<void> record_threat(Database& database, const ThreatInfo& info,
                             const std::optional<std::string>& source, std::string_view action);
// Copies a row (with its `owner_sid`) from another store; a row whose id exists is left as it is. The
// alert signal is raised only for a monitor alert actually inserted.
DbResult<void> import_threat(Database& database, const ThreatLogEntry& entry);

// The fixed filters of the threat-log query; nothing else can reach its text.
enum class ThreatFilter {
  All,         // every row
  Findings,    // rows that can be findings (no alerts, no privacy or process rows, no ransomware alerts)
  NotPrivacy,  // every row but the webcam and microphone ones
};

// The newest rows (by `detected_at` text) that pass the filter, at most
// `limit`. A row that cannot be read is left out; a failure while stepping
// fails the query.
DbResult<std::vector<ThreatLogEntry>> threat_log_query(Database& database, ThreatFilter filter,
                                                       std::uint32_t limit, const VisibleTo& visible_to = {});
// The row with this id, whatever its age or kind (detections and alerts
// alike); none when no row has it or the row cannot be read.
DbResult<std::optional<ThreatLogEntry>> threat_log_entry(Database& database, std::string_view id);
// The newest rows as scan findings, each with the verdict "suspicious".
DbResult<std::vector<ThreatInfo>> recent_threats(Database& database, std::uint32_t limit,
                                                 const VisibleTo& visible_to = {});
// Whether the newest row of the path is still "reported" under the same name;
// false on any error.
bool is_reported_same(Database& database, std::string_view path, std::string_view name);
// Marks the "reported" rows of each path "cleared"; gives the rows changed.
// Paths before a failing one stay changed.
DbResult<std::uint64_t> clear_reported_path(Database& database, std::span<const std::string> paths);
// "quarantined" becomes "restored"; any other row stays as it is.
DbResult<void> set_threat_action_if(Database& database, std::string_view id);
// Marks the row "allowed" (the person trusted the file or excluded its folder).
DbResult<void> set_threat_action(Database& database, std::string_view id);
// Records that Windows refused to open the file, unless the newest row of the
// path already is such a record from the last day. True when a row was written.
DbResult<bool> was_blocked_by_windows(Database& database, std::string_view path);

struct DetectionCount {
  std::int64_t count = 0;
  std::optional<std::string> latest;  // the newest `detected_at`
  bool operator==(const DetectionCount&) const = default;
};
// Per protection module ("realtime", "usb-guard", "ransomware", "webcam",
// "process") the rows it recorded and the newest time; always the five keys.
DbResult<std::map<std::string, DetectionCount>> detection_counts(Database& database,
                                                                 const VisibleTo& visible_to = {});

// Reads the current row of a threat-log query (seven texts, then the source as
// text or NULL, then the path bytes and the owner when the statement has
// them); none when it cannot be read.
std::optional<ThreatLogEntry> threat_log_row(const Statement& row);

}  // namespace app_lib::db::sqlite
