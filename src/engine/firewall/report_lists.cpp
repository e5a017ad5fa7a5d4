#include "engine/firewall/report_lists.h"

#include <algorithm>

#include "base/shared.h"
#include "engine/fleet/report_sections.h"
#include "engine/fleet/threat_ref.h"
#include "engine/software/update_list.h"

namespace app_lib::engine::lists {

namespace report_lists_parts {

constexpr std::size_t kReportNameChars = 160;
constexpr std::size_t kReportPathChars = 500;
constexpr std::string_view kRefusedBySystem = "blocked_by_windows";

}  // namespace report_lists_parts

bool reported_since(std::string_view threat_type, std::string_view action, std::string_view detected_at,
                    const std::optional<DateTime>& since) {
  if (!since) return false;
  if (text::equal_ignoring_ascii_case(threat_type, "privacy")) return false;
  if (action == report_lists_parts::kRefusedBySystem) return false;
  const auto detected = DateTime::parse_rfc3339(detected_at);
  return detected && *detected >= *since;
}

std::vector<std::pair<std::string, std::string>> finding_refs_since(std::span<const db::Finding> rows,
                                                                    const std::optional<DateTime>& since,
                                                                    std::size_t limit) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : rows) {
    if (out.size() >= limit) break;
    if (!reported_since(row.threat_type, row.state, row.detected_at, since)) continue;
    out.emplace_back(fleet::threat_ref(row), row.state);
  }
  return out;
}

fleet::ReportThreat report_threat(const db::ThreatLogEntry& row) {
  using namespace report_lists_parts;
  fleet::ReportThreat out;
  out.ref = fleet::threat_ref(row);
  out.name = text::first_chars(row.name, kReportNameChars);
  out.path = text::first_chars(row.path, kReportPathChars);
  out.severity = fleet::report_severity(row.severity);
  out.action = row.action == "quarantined" ? "quarantined" : "reported";
  out.kind = row.action == "alerted" ? "behaviour" : "file";
  out.detected_at = rfc3339_rewritten(row.detected_at);
  return out;
}

std::vector<fleet::ReportThreat> threat_records_since(std::span<const db::ThreatLogEntry> rows,
                                                      const std::optional<DateTime>& since) {
  std::vector<fleet::ReportThreat> out;
  for (const auto& row : rows)
    if (reported_since(row.threat_type, row.action, row.detected_at, since))
      out.push_back(report_threat(row));
  return out;
}

std::vector<app_lib::software::Ignored> ignored_still_applying(
    std::span<const app_lib::software::Ignored> ignored, std::span<const app_lib::software::App> apps) {
  std::vector<app_lib::software::Ignored> out;
  for (const auto& entry : ignored) {
    const bool applies = std::any_of(apps.begin(), apps.end(), [&](const app_lib::software::App& app) {
      if (!software_updates::same_app(entry.package, entry.for_this_user, app.id, app.for_this_user))
        return false;
      const auto offered = software_updates::version_to_ignore(app);
      return offered && *offered == entry.version;
    });
    if (applies) out.push_back(entry);
  }
  return out;
}

std::vector<ProcessEntry> process_entries(std::span<const std::uint32_t> pids,
                                          std::span<const platform::processes::ProcessInfo> snapshot) {
  std::vector<ProcessEntry> out;
  for (const auto pid : pids) {
    const auto found =
        std::find_if(snapshot.begin(), snapshot.end(), [&](const auto& p) { return p.pid == pid; });
    if (found == snapshot.end()) continue;
    out.push_back({found->name, found->path, found->user_sid, found->session, found->started, found->pid});
  }
  return out;
}

std::vector<ProcessEntry> process_entries(std::span<const std::uint32_t> pids) {
  const auto snapshot = platform::processes::list();
  return process_entries(pids, snapshot);
}

}  // namespace app_lib::engine::lists
