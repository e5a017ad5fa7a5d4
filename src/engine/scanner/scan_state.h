// The shared record of the current or last scan of one process. The app state
// holds it behind a mutex; the scan commands, the scan driver, the scheduler
// and the finding actions change it in short locked steps.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/scan.h"

namespace app_lib::engine::scanner {

// Stored as 0 to 4; written as the words of `scan_status_word`.
enum class ScanStatus : std::uint8_t { Idle = 0, Scanning = 1, Paused = 2, Completed = 3, Cancelled = 4 };

// "idle", "scanning", "paused", "completed" or "cancelled".
constexpr std::string_view scan_status_word(ScanStatus status) {
  switch (status) {
    case ScanStatus::Idle: return "idle";
    case ScanStatus::Scanning: return "scanning";
    case ScanStatus::Paused: return "paused";
    case ScanStatus::Completed: return "completed";
    case ScanStatus::Cancelled: return "cancelled";
  }
  return "idle";
}

struct ScanState {
  ScanStatus status = ScanStatus::Idle;
  // The kind handed to the scan: "quick", "full", "custom", "recheck" or another word.
  std::string scan_type;
  // The status line: a fixed sentence or the path of the file being checked.
  std::string current_file;
  // The findings of the running or last scan, in the order they were reported.
  std::vector<ThreatInfo> threats;
  // Ids of this scan's findings that went into the quarantine vault.
  std::set<std::string> quarantined_ids;
  // Findings left for the person to review, each with the SHA-256 its file had
  // when it was found.
  std::map<std::string, std::string> reviewable_ids;
  double progress = 0;  // percent; at most 99 until the scan completes
  std::uint64_t files_scanned = 0;
  std::uint64_t cloud_unchecked = 0;
  std::uint64_t not_checked = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t skipped_folders = 0;
  std::uint64_t duration = 0;  // whole seconds of the last completed scan
};

}  // namespace app_lib::engine::scanner
