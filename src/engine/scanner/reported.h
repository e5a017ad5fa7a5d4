// What a scan does with the results of its per-file checks: the batch of
// hashes that no local engine judged, asked of the cloud look-up, and the
// handling of every finding (quarantined when malicious and movable, else
// written to the threat log as reported) with its record in the scan state.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/scan.h"
#include "engine/cache/file_hashes.h"
#include "engine/scanner/file_check.h"
#include "engine/scanner/scan_state.h"

namespace app_lib::platform::user_access {
struct Identity;
}

namespace app_lib::api {
class ApiClient;
}
namespace app_lib::db {
class Database;
}
namespace app_lib::engine::vault {
class Vault;
}

namespace app_lib::engine::scanner {

// One entry of a scan's cloud batch: a file judged as a whole (no container
// hash) or one member of an archive (the archive's path and SHA-256).
struct PendingLookup {
  std::string path;
  FileHashes hashes;
  std::optional<std::string> container_sha256;
  bool operator==(const PendingLookup&) const = default;
};

// One finding on its way to the threat log or the vault.
struct ReportedFinding {
  ThreatInfo threat;
  Verdict verdict = Verdict::Suspicious;
  // The SHA-256 the file must still have when it is quarantined or acted on.
  std::optional<std::string> expected_sha256;
  bool operator==(const ReportedFinding&) const = default;
};

// A scan's bookkeeping of earlier findings that are still open.
struct RecheckBook {
  // Path of each earlier finding still awaiting action (key and value alike).
  std::map<std::string, std::string> open;
  // Paths whose earlier findings this scan closes as clean, each once.
  std::vector<std::string> closing;
  // Paths the cloud step already reported in this scan; never closed.
  std::set<std::string> reported;
};

// The verdict's word for a cloud answer's severity: "low", "medium" and
// "critical" as given (exact case), "high" for anything else or nothing.
std::string cloud_severity(const std::optional<std::string>& severity);

// Asks the cloud about every pending entry (MD5, then SHA-256 of each) and
// empties `pending`. Known entries become suspicious findings, one per path
// and scan; entries without an answer close the earlier open finding of their
// path. When the look-up fails, the whole files of the batch are added to
// `cloud_unchecked`, a warning is logged and nothing is found.
std::vector<ReportedFinding> cloud_verdict(const api::ApiClient& client, std::vector<PendingLookup>& pending,
                                           std::atomic<std::uint64_t>& cloud_unchecked, RecheckBook& book);

// Quarantines a malicious finding outside the Windows folder; any other
// finding, or one the vault would not take, is written to the threat log as
// "reported" with `source`. Then records it in the scan state (quarantined id,
// or reviewable id with its expected hash) and in the scan's own list. A
// person's scan (`person`) quarantines only what the person could remove.
void persist_reported_threat(const ReportedFinding& finding, Guarded<ScanState>& state,
                             Guarded<std::vector<ThreatInfo>>& run_threats,
                             std::atomic<std::uint64_t>& quarantined, db::Database* database,
                             vault::Vault* vault, std::string_view source,
                             const platform::user_access::Identity* person = nullptr);

}  // namespace app_lib::engine::scanner
