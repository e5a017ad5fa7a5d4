// Acting on a finding of the current scan result: trusting its file or
// excluding its folder, checked against the scan state so that only a result
// that is still current is acted on. The scan commands and the service share
// them.
#pragma once

#include <string>
#include <string_view>
#include "base/error.h"
#include "base/guarded.h"
#include "base/records/exclusion.h"
#include "base/records/results.h"
#include "base/records/scan.h"
#include "engine/scanner/scan_state.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::commands::scan {

inline constexpr std::string_view kNotCurrent =
    "This result is no longer current. Run the scan again to act on this file.";
inline constexpr std::string_view kKnownMalware =
    "This file matches a known malware signature, so it cannot be marked safe. Quarantine it instead.";
inline constexpr std::string_view kNoFolder = "That file has no folder to exclude.";
inline constexpr std::string_view kSystemFolder = "The system's own folders cannot be excluded.";
// A finding in one of the system's own files: no longer reviewable, since
// nothing here acts on it, and the scan finds it again.
inline constexpr std::string_view kSystemFile =
    "This is one of the system's own files, which Corvantis leaves to the package manager.";
inline constexpr std::string_view kNotLocalFolder = "That location is not a folder on this PC.";
inline constexpr std::string_view kPickerTitle = "Choose a folder to scan";
inline constexpr std::uint32_t kDefaultHistoryLimit = 20;

// A finding of the current scan result with the SHA-256 its file had.
struct CurrentResult {
  engine::scanner::ThreatInfo threat;
  std::string expected_sha256;
};

// With the scan state already locked: the first threat with this id when the
// id is still reviewable; kSystemFile for a finding of the system's own files
// (never reviewable), else kNotCurrent.
std::expected<CurrentResult, AppError> require_current_result(const engine::scanner::ScanState& state,
                                                              std::string_view id);

// Trusts the file of a reviewable, non-malicious finding: a file exclusion
// with its recorded SHA-256, owned by `truster` (none: it counts for
// everyone), its threat-log row "allowed", and the finding no longer
// reviewable. The scan state stays locked throughout.
std::expected<app_lib::quarantine::Exclusion, AppError> mark_safe(std::string_view id,
                                                                  Guarded<engine::scanner::ScanState>& state,
                                                                  db::Database& database,
                                                                  const std::optional<std::string>& truster);

// Excludes the folder of a reviewable, non-malicious finding, and sets every
// other reviewable, non-malicious finding that the exclusion now covers to
// "allowed". Answers the exclusion and the ids it cleared.
std::expected<app_lib::quarantine::FolderExcluded, AppError> exclude_folder(
    std::string_view id, Guarded<engine::scanner::ScanState>& state, db::Database& database);

// The folder that holds a file, read in either separator: "D:\x.exe" gives
// "D:\", "/a/b" gives "/a", "/x" gives "/"; none for a bare name.
std::optional<std::string> containing_folder(std::string_view path);

}  // namespace app_lib::commands::scan
