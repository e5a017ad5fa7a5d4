// List steps that other subsystems run over their own records before they
// send or show them: the threat-log rows a company report carries, the
// ignored software updates that still apply, and the processes of a restart
// looked up again in a fresh process list. Each is one filter or mapping over
// one list; the records belong to their subsystems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/findings.h"
#include "base/records/fleet.h"
#include "base/records/software_check.h"
#include "platform/process/session_processes.h"

namespace app_lib::engine::lists {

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

// The record the company report carries for a threat-log row: its reference,
// name and path cut to 160 and 500 characters, the severity trimmed and
// lower-cased when it is one of the four words (else none), "quarantined" or
// "reported", "behaviour" for a monitor's alert, "file" for anything else, and
// the detection time written again with its own offset (none when it does not
// read).
fleet::ReportThreat report_threat(const db::ThreatLogEntry& row);

// The threat-log rows detected since `since`, as the report's records.
std::vector<fleet::ReportThreat> threat_records_since(std::span<const db::ThreatLogEntry> rows,
                                                      const std::optional<DateTime>& since);

// The ignored versions that still apply, in their order: an entry applies
// while some listed app has its package (ASCII case ignored), the same
// for_this_user and, as the version it would be offered, the entry's version
// (the offer's version when it has an offer, else its available version).
std::vector<app_lib::software::Ignored> ignored_still_applying(
    std::span<const app_lib::software::Ignored> ignored, std::span<const app_lib::software::App> apps);

// One process of a restart as a fresh process list shows it.
struct ProcessEntry {
  std::string name;
  std::optional<std::string> path;
  std::optional<std::string> owner_sid;
  std::optional<std::uint32_t> session;
  std::uint64_t started = 0;
  std::uint32_t pid = 0;
  bool operator==(const ProcessEntry&) const = default;
};

// Each listed process id still in the snapshot, in the order of the ids; ids
// that have gone yield nothing.
std::vector<ProcessEntry> process_entries(std::span<const std::uint32_t> pids,
                                          std::span<const platform::processes::ProcessInfo> snapshot);
// The same over a snapshot taken now.
std::vector<ProcessEntry> process_entries(std::span<const std::uint32_t> pids);

}  // namespace app_lib::engine::lists
