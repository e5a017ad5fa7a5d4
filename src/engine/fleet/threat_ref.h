// The reference under which the company report names a threat, and the search
// of a console action for the threat it names.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/records/findings.h"
#include "base/records/scan.h"

namespace app_lib::fleet {

// "f" and the first 40 hex digits of the SHA-256 of the name, "|" and the
// path lower-cased: the same file under the same name keeps its reference.
std::string file_reference(std::string_view name, std::string_view path);

// The report reference of a threat-log row: for an alert (action "alerted")
// the first 56 characters of its id, for anything else its file reference.
std::string threat_ref(const db::ThreatLogEntry& row);

// A scan's finding is never an alert: its reference is the file reference.
std::string threat_ref(const engine::scanner::ThreatInfo& threat);

}  // namespace app_lib::fleet

namespace app_lib::fleet_actions {

// The first threat-log row whose report reference equals `id`.
std::optional<db::ThreatLogEntry> find_threat(std::span<const db::ThreatLogEntry> records,
                                              std::string_view id);

// The first finding of the scan state whose report reference equals `id`.
std::optional<engine::scanner::ThreatInfo> find_threat(std::span<const engine::scanner::ThreatInfo> records,
                                                       std::string_view id);

}  // namespace app_lib::fleet_actions
