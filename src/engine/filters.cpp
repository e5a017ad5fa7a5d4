/*
 * Builds drive and module rows, security totals, permission lists and proxy text for other parts
 * to use. The functions hold no shared state and work from their arguments alone, so they can be
 * called in any order. The one link between them is that merge_security_report patches rows and
 * hands them to security_report, which counts from zero, so totals always match the rows beside
 * them.
 */
#include "engine/filters.h"

namespace app_lib::filters {

device_health::DriveItem unreadable_drive_row(std::optional<std::string> name, std::string drive,
                                              device_health::HealthStatus state,
                                              device_health::UnreadableNote note) {
  device_health::DriveItem row;
  row.letter = std::move(drive);
  row.label = std::move(name);
  row.status = state;
  row.note = std::move(note.note);
  row.advice = std::move(note.advice);
  return row;
}

std::vector<std::string> site_access_permissions(std::span<const std::string> permissions) {
  std::vector<std::string> out;
  for (const auto& p : permissions) {
    if (p.find("://") != std::string::npos || p == "<all_urls>") out.push_back(p);
  }
  return out;
}

std::vector<protection_service::ModuleRun> modules_for_service(
    std::span<const commands::protection::ModuleInfo> rows) {
  std::vector<protection_service::ModuleRun> out;
  for (const auto& row : rows) {
    if (row.id == "realtime" || row.id == "usb-guard" || row.id == "process") continue;
    protection_service::ModuleRun run;
    run.id = row.id;
    run.enabled = row.enabled;
    // A status other than "active" or "addon" leaves both flags false; `enabled` is copied on its
    // own and does not depend on the status.
    run.running = row.status == "active";
    run.add_on = row.status == "addon";
    out.push_back(std::move(run));
  }
  return out;
}

vulnerability::SecurityChecks security_report(std::vector<vulnerability::SecurityCheck> checks) {
  using vulnerability::CheckStatus;
  vulnerability::SecurityChecks report;
  std::uint64_t points = 0;
  for (const auto& check : checks) {
    switch (check.status) {
      case CheckStatus::Pass:
        ++report.passed;
        points += 10;
        break;
      case CheckStatus::Warning:
        ++report.warnings;
        points += 5;
        break;
      case CheckStatus::Fail:
        ++report.critical;
        break;
      case CheckStatus::Unknown:
        ++report.not_checked;
        break;
    }
  }
  report.total_checks = checks.size();
  // Unknown and Fail rows add no points but still count in the divisor: one Pass and one Unknown
  // give 10 * 100 / 20 = 50. Division drops the fraction, so two Passes and one Fail give 2000 /
  // 30 = 66. The size is read above, before the rows are moved into the report.
  report.score = checks.empty() ? 0 : static_cast<std::uint32_t>(points * 100 / (report.total_checks * 10));
  report.checks = std::move(checks);
  return report;
}

vulnerability::SecurityChecks merge_security_report(vulnerability::SecurityChecks report,
                                                    std::span<const vulnerability::SecurityCheck> newer) {
  for (const auto& fresh : newer) {
    for (auto& old : report.checks) {
      // Requiring Unknown protects a result already reached from being overwritten. The break
      // below lets one newer reading fill at most one row.
      if (old.id == fresh.id && old.status == vulnerability::CheckStatus::Unknown) {
        old = fresh;
        break;
      }
    }
  }
  return security_report(std::move(report.checks));
}

std::vector<std::size_t> differing_positions(std::string_view a, std::string_view b, std::size_t from) {
  std::vector<std::size_t> out;
  if (a.size() != b.size()) return out;
  // A `from` at or past the end skips the loop and gives an empty list.
  for (std::size_t i = from; i < a.size(); ++i) {
    if (a[i] != b[i]) out.push_back(i);
  }
  return out;
}

std::optional<std::string> no_proxy_list(const std::optional<std::string>& bypass) {
  if (!bypass) return std::nullopt;
  std::string joined;
  std::string_view rest(*bypass);
  for (;;) {
    const std::size_t semicolon = rest.find(';');
    std::string_view piece = rest.substr(0, semicolon);
    // "*.corp;;localhost" becomes ".corp,localhost"; a lone "*" is emptied here and then left out.
    if (piece.starts_with('*')) piece.remove_prefix(1);
    if (!piece.empty()) {
      // The comma depends on what is already joined, so skipped pieces leave no stray separators.
      if (!joined.empty()) joined += ',';
      joined += piece;
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

bool waiting_for_console(const std::pair<db::sqlite::IdSet, db::sqlite::IdSet>& review_state,
                         const db::ThreatLogEntry& row) {
  const auto& waiting = review_state.second;
  if (waiting.empty()) return false;
  return waiting.contains(db::sqlite::short_id(row.id));
}

}  // namespace app_lib::filters
