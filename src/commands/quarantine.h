// Quarantine of a fresh finding (the scanner, the real-time watcher and the
// drive guard hand a malicious file here to move it into the quarantine
// vault), and the detection history page: every threat-log row with the marks
// that tell whether its file is still there and whether it asks for the
// person's attention.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/classify.h"
#include "lib/ipc.h"
#include "lib/router.h"
#include "records/datetime.h"
#include "records/findings.h"
#include "records/scan.h"

namespace app_lib::db {
class Database;
}
namespace app_lib::engine::vault {
class Vault;
}

namespace app_lib::commands::quarantine {

// The answer while this build has no quarantine vault.
std::string quarantine_not_available();

// Moves the finding's file into the vault (checking that it still has the
// expected SHA-256 when one is given) and, on success, writes the quarantine
// row and the threat-log row with `source` itself. Succeeds only when the file
// is now in the vault; otherwise answers why, the file stays where it is and
// nothing is written, so the caller reports the finding instead. This build's
// vault holds no files yet: every call answers `quarantine_not_available()`.
std::expected<void, std::string> quarantine_finding(const engine::scanner::ThreatInfo& finding,
                                                    const std::optional<std::string>& expected_sha256,
                                                    db::Database& database, engine::vault::Vault* vault,
                                                    std::string_view source);

// ---- Detection history ----

inline constexpr std::uint32_t kDefaultHistoryRows = 100;
inline constexpr std::uint32_t kMostHistoryRows = 500;
inline constexpr std::uint32_t kServiceScanHistoryRows = 200;

// Whether the file of a reported detection is still there: a file that cannot
// be found is not; one that cannot be read, a folder or a link is; a file
// counts as gone (changed) only when it was written more than 120 seconds
// after `detected_at` and not more than 120 seconds after `now`.
bool file_still_there(const std::filesystem::path& path, std::string_view detected_at, const DateTime& now);

// One entry per row, in order: `reviewed` when the row's id is reviewed;
// `in_console` for a monitor alert whose short id waits for the company
// console; `still_there` for a "reported" row; `review` as
// `db::sqlite::review_kind` gives it, asked for "check" only for a "reported"
// row whose file is gone and that is the first row of its path in the list
// (rows of alerts do not count as a path's first).
std::vector<db::DetectionHistoryEntry> collect_review_rows(std::span<const db::ThreatLogEntry> rows,
                                                           const db::sqlite::IdSet& reviewed,
                                                           const db::sqlite::IdSet& waiting,
                                                           const std::optional<DateTime>& last_full_scan,
                                                           const DateTime& now);

// The newest finished full scan among scan-history entries (its completion
// time); none when no full scan's time reads.
std::optional<DateTime> last_full_scan_of(std::span<const engine::scanner::ScanHistoryEntry> history);

// The service's rows and the app's own whose ids the service did not send,
// newest `detected_at` first (equal times keep service rows first, each side
// in the order received), cut to `limit`.
std::vector<db::ThreatLogEntry> merged_detections(std::vector<db::ThreatLogEntry> service,
                                                  std::span<const db::ThreatLogEntry> app,
                                                  std::uint32_t limit);

// The ids reviewed in the app that the service lists among its detections
// but not among its reviews.
std::vector<std::string> reviews_to_resend(const db::sqlite::IdSet& app_reviewed,
                                           std::span<const db::ThreatLogEntry> service_rows,
                                           const db::ReviewsSeen& service);

// `get_detection_history` with the argument `limit` (default 100, at most 500).
ipc::Answer get_detection_history(ipc::Invoke& call);

// Adds get_detection_history.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::quarantine
