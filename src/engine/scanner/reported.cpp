/*
 * Turns cloud answers about file hashes into suspicious findings and settles each finding in the
 * vault or the threat log. The look-up step empties the pending batch, asks once for all its
 * hashes and keeps the recheck book in step, so one path cannot end up both reported and closed.
 * The persisting step then takes one finding, tries quarantine first, falls back to the log, and
 * records the outcome in the shared scan state and the run's own list.
 */
#include "engine/scanner/reported.h"
#include "engine/scanner/scanner_log.h"

#include <algorithm>

#include "base/log.h"
#include "engine/cloud/lookup.h"
#include "engine/quarantine/quarantine.h"
#include "engine/scanner/paths.h"
#include "net/api/client.h"
#include "store/db/database.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::scanner {

std::string cloud_severity(const std::optional<std::string>& severity) {
  // The match is exact, so "Critical" gives "high", just as a missing severity does.
  if (severity && (*severity == "low" || *severity == "medium" || *severity == "critical")) return *severity;
  return "high";
}

std::vector<ReportedFinding> cloud_verdict(const api::ApiClient& client, std::vector<PendingLookup>& pending,
                                           std::atomic<std::uint64_t>& cloud_unchecked, RecheckBook& book) {
  std::vector<ReportedFinding> found;
  if (pending.empty()) return found;
  std::vector<PendingLookup> batch;
  // The batch leaves `pending` before the look-up, so entries of a failed look-up are not asked
  // about again from there.
  batch.swap(pending);

  std::vector<std::string> hashes;
  hashes.reserve(batch.size() * 2);
  for (const auto& entry : batch) {
    hashes.push_back(entry.hashes.md5);
    hashes.push_back(entry.hashes.sha256);
  }

  auto answers = cloud::lookup_hashes(client, hashes);
  if (!answers) {
    // Archive members carry a container hash and are not counted: one plain file and three members
    // of an archive add 1.
    const auto whole_files = static_cast<std::uint64_t>(std::count_if(
        batch.begin(), batch.end(), [](const PendingLookup& e) { return !e.container_sha256; }));
    cloud_unchecked += whole_files;
    scanner_log()->warn("Cloud lookup unavailable ({}); {} file(s) were checked locally only",
                        answers.error(), whole_files);
    return found;
  }

  for (const auto& entry : batch) {
    auto answer = cloud::result_for(*answers, entry.hashes.md5);
    if (!answer) answer = cloud::result_for(*answers, entry.hashes.sha256);
    if (!answer) {
      // Once one member of an archive is reported, its unanswered siblings must not close the
      // path.
      if (book.reported.contains(entry.path)) continue;
      // The path stays in `open` here, so a later known member can still withdraw the closing.
      if (book.open.contains(entry.path) &&
          std::find(book.closing.begin(), book.closing.end(), entry.path) == book.closing.end()) {
        book.closing.push_back(entry.path);
      }
      continue;
    }
    // A file the cloud knows is a fresh finding, never a closed one, even when
    // an earlier entry of the same path (another archive member) had no answer.
    book.open.erase(entry.path);
    std::erase(book.closing, entry.path);
    // Three known members of one archive give one finding, named after the first of them in the
    // batch.
    if (!book.reported.insert(entry.path).second) continue;
    ReportedFinding finding;
    finding.threat.id = db::new_row_id();
    finding.threat.name = answer->threat_name.value_or("Cloud.Known.Signature");
    finding.threat.path = entry.path;
    finding.threat.severity = cloud_severity(answer->severity);
    finding.threat.threat_type = answer->family.value_or("Cloud");
    finding.threat.detected_at = db::stored_time_now();
    finding.threat.verdict = std::string(verdict_word(Verdict::Suspicious));
    finding.verdict = Verdict::Suspicious;
    // For a member, `path` is the archive's, so the hash to expect there is the archive's and not
    // the member's.
    finding.expected_sha256 = entry.container_sha256 ? entry.container_sha256 : entry.hashes.sha256;
    found.push_back(std::move(finding));
  }
  return found;
}

void persist_reported_threat(const ReportedFinding& finding, Guarded<ScanState>& state,
                             Guarded<std::vector<ThreatInfo>>& run_threats,
                             std::atomic<std::uint64_t>& quarantined, db::Database* database,
                             vault::Vault* vault, std::string_view source,
                             const platform::user_access::Identity* person) {
  const ThreatInfo& threat = finding.threat;
  const bool in_windows = is_windows_path(threat.path);
  bool moved = false;
  // Suspicious findings, which include each one made by `cloud_verdict`, skip the vault and are
  // only reported.
  if (finding.verdict == Verdict::Malicious && !in_windows && database != nullptr) {
    moved = commands::quarantine::quarantine_finding(threat, finding.expected_sha256, *database, vault,
                                                     source, person)
                .has_value();
    if (moved) ++quarantined;
  }
  // A refused quarantine ends up here too, so the finding still gets a log entry.
  if (!moved) {
    scanner_log()->warn("Reported without quarantine ({}): {} at {}", verdict_word(finding.verdict),
                        threat.name, threat.path);
    if (database == nullptr) {
      scanner_log()->error("Failed to persist reported threat: {}", "no database");
    } else if (auto written = db::sqlite::record_threat(*database, threat, std::string(source), "reported");
               !written) {
      scanner_log()->error("Failed to persist reported threat: {}", written.error().display());
    }
  }
  (void)state.with([&](ScanState& s) {
    // A finding in the Windows folder, or one left in place without an expected hash, gets neither
    // id record but still joins `threats`.
    if (moved) {
      s.quarantined_ids.insert(threat.id);
    } else if (!in_windows && finding.expected_sha256) {
      s.reviewable_ids[threat.id] = *finding.expected_sha256;
    }
    s.threats.push_back(threat);
  });
  (void)run_threats.with([&](std::vector<ThreatInfo>& list) { list.push_back(threat); });
}

}  // namespace app_lib::engine::scanner
