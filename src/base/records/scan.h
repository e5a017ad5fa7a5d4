// What a scan is doing and what scans have done: one finding as a scan reports
// it, the progress of the running or last scan, one finished scan, and the
// program's four running counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::scanner {

// One finding of a scan.
struct ThreatInfo {
  std::string id;  // the same id as its threat-log row
  std::string name;
  std::string path;
  std::string severity;  // "low", "medium", "high" or "critical"
  std::string threat_type;
  std::string detected_at;  // RFC 3339 text
  std::string verdict;      // "malicious" or "suspicious"
  // The file's own path bytes when `path` (shown text) lost some of them,
  // for a name that is not valid UTF-8: what actions on the file use. Never
  // shown, and not part of the record's text.
  std::optional<std::string> path_bytes;
  // The user SID of the person whose request found it; none for a finding of
  // the machine's own (scheduled, real-time, drive) checks. Not part of the
  // record's text.
  std::optional<std::string> owner_sid;
  bool operator==(const ThreatInfo&) const = default;
};

// The state of the running or last scan. `duration` comes first on the wire.
struct ScanProgress {
  std::uint64_t duration = 0;  // whole seconds; 0 until the scan completes
  std::string status;          // "idle", "scanning", "paused", "completed" or "cancelled"
  std::string scan_type;
  double progress = 0;  // percent done, 0 to 100
  std::uint64_t files_scanned = 0;
  std::string current_file;
  std::uint32_t threats_found = 0;
  std::vector<ThreatInfo> threats;
  std::vector<std::string> quarantined_ids;  // from a set: no order, no id twice
  std::vector<std::string> reviewable_ids;   // from a set: no order, no id twice
  std::uint64_t cloud_unchecked = 0;
  std::uint64_t not_checked = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t skipped_folders = 0;
  // Findings in the system's own files, which nothing here acts on (they are
  // left to the package manager); neither quarantined nor reviewable.
  std::vector<std::string> system_ids;
  bool operator==(const ScanProgress&) const = default;
};

// One finished scan.
struct ScanHistoryEntry {
  std::string scan_type;
  std::string started_at;    // RFC 3339 text
  std::string completed_at;  // RFC 3339 text in UTC with the offset +00:00
  std::uint64_t files_scanned = 0;
  std::uint32_t threats_found = 0;
  std::uint64_t duration = 0;  // whole seconds
  std::uint64_t not_checked = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t skipped_folders = 0;
  std::string status;  // "completed" from the scan driver; empty in older rows
  // As `ThreatInfo::owner_sid`: whose scan it was; not part of the record's text.
  std::optional<std::string> owner_sid;
  bool operator==(const ScanHistoryEntry&) const = default;
};

// The program's running counters, the single row of the statistics table.
struct AppStats {
  std::uint64_t threats_blocked = 0;
  std::uint64_t malware_detected = 0;
  std::uint64_t scans_completed = 0;
  std::uint64_t files_monitored = 0;
  bool operator==(const AppStats&) const = default;
};

}  // namespace app_lib::engine::scanner

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::scanner::ThreatInfo> {
  using T = app_lib::engine::scanner::ThreatInfo;
  static constexpr std::string_view name = "ThreatInfo";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("name", &T::name),
                                            field("path", &T::path),
                                            field("severity", &T::severity),
                                            field("threat_type", &T::threat_type),
                                            field("detected_at", &T::detected_at),
                                            field("verdict", &T::verdict)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::scanner::ScanProgress> {
  using T = app_lib::engine::scanner::ScanProgress;
  static constexpr std::string_view name = "ScanProgress";
  static constexpr auto fields = std::tuple{field("duration", &T::duration, kDefault),
                                            field("status", &T::status),
                                            field("scan_type", &T::scan_type),
                                            field("progress", &T::progress),
                                            field("files_scanned", &T::files_scanned),
                                            field("current_file", &T::current_file),
                                            field("threats_found", &T::threats_found),
                                            field("threats", &T::threats),
                                            field("quarantined_ids", &T::quarantined_ids),
                                            field("reviewable_ids", &T::reviewable_ids),
                                            field("cloud_unchecked", &T::cloud_unchecked),
                                            field("not_checked", &T::not_checked),
                                            field("unchanged", &T::unchanged, kDefault),
                                            field("skipped_folders", &T::skipped_folders, kDefault),
                                            field("system_ids", &T::system_ids, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::scanner::ScanHistoryEntry> {
  using T = app_lib::engine::scanner::ScanHistoryEntry;
  static constexpr std::string_view name = "ScanHistoryEntry";
  static constexpr auto fields = std::tuple{field("scan_type", &T::scan_type),
                                            field("started_at", &T::started_at),
                                            field("completed_at", &T::completed_at),
                                            field("files_scanned", &T::files_scanned),
                                            field("threats_found", &T::threats_found),
                                            field("duration", &T::duration),
                                            field("not_checked", &T::not_checked, kDefault),
                                            field("unchanged", &T::unchanged, kDefault),
                                            field("skipped_folders", &T::skipped_folders, kDefault),
                                            field("status", &T::status, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::scanner::AppStats> {
  using T = app_lib::engine::scanner::AppStats;
  static constexpr std::string_view name = "AppStats";
  static constexpr auto fields = std::tuple{
      field("threats_blocked", &T::threats_blocked), field("malware_detected", &T::malware_detected),
      field("scans_completed", &T::scans_completed), field("files_monitored", &T::files_monitored)};
};
