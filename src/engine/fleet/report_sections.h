// The builders of the report's sections that read the threat log, the findings
// and the caches: the threat rows and file states, the reviewed alerts, the
// device-health reading and the Windows Update summary.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/device_health.h"
#include "base/records/findings.h"
#include "base/records/fleet.h"
#include "engine/fleet/report_state.h"
#include "engine/fleet/threat_ref.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::fleet {

// Whether a threat-log row goes into a company report of the rows detected
// since `since`: not a webcam or microphone row (threat type "privacy", any
// ASCII case), not a file the system itself refused to open
// ("blocked_by_windows"), with a detection time that reads, and detected at or
// after `since`. With no `since` no row goes.
bool reported_since(std::string_view threat_type, std::string_view action, std::string_view detected_at,
                    const std::optional<DateTime>& since);

// The findings detected since `since`, at most `limit` of them in their order,
// each as its report reference with the word of its state.
std::vector<std::pair<std::string, std::string>> finding_refs_since(std::span<const db::Finding> rows,
                                                                    const std::optional<DateTime>& since,
                                                                    std::size_t limit);

// The report's row of a threat-log row: its reference, the name cut to 160
// and the path to 500 characters, the severity word, "quarantined" or
// "reported", "behaviour" or "file", and the detection time with its own
// offset (null when it does not read).
ReportThreat threat_row(const db::ThreatLogEntry& row);

// The severity trimmed and lower-cased when it is "low", "medium", "high" or
// "critical"; none otherwise.
std::optional<std::string> report_severity(std::string_view text);

// When the membership began for the report's purposes: the console's
// `member_since` when it reads as RFC 3339, else the enrolment time, else none.
std::optional<std::string> membership_start(const std::optional<std::string>& member_since,
                                            const std::optional<std::string>& enrolled_at, DateTime now);

// Which rows the report may carry: the service admits only those in the
// folders of the people who joined; the desktop app admits every row.
using AdmitsRow = std::function<bool(const db::ThreatLogEntry&)>;

// The threat rows of the membership not sent yet (before those sent), at most
// 50, from the 1000 newest rows that are not privacy alerts.
std::vector<ReportThreat> threats_section(db::Database& db, const AdmitsRow& admits,
                                          const std::set<std::string>& sent, DateTime now);
// The later states of findings of the membership, at most 500; none when the
// findings cannot be read.
std::optional<std::vector<FileState>> file_states_section(db::Database& db, const AdmitsRow& admits,
                                                          DateTime now);

// The ids of the reviewed alerts to tell the console (at most 500), seeded
// once from the reviewed marks.
std::vector<std::string> reviewed_alerts(db::Database& db, const std::set<std::string>& threat_keys);

// The device-health reading for the report (the process's cache).
device_health::DeviceHealth health_for_report(FleetReportState& state, bool fresh);

// The cached Windows Update summary; starts one refresh in the background when
// it is older than 21,600 s (pending known) or 1,800 s (else), or missing.
std::optional<UpdatesCache> windows_update_cached(const std::shared_ptr<FleetReportState>& state);

}  // namespace app_lib::fleet
