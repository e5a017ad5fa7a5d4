#include "engine/fleet/report_sections.h"

#include <algorithm>

#include "base/shared.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/report.h"
#include "engine/fleet/sections.h"
#include "store/db/classify.h"
#include "store/db/findings.h"
#include "store/db/reviewed.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::fleet {

namespace {

namespace sq = db::sqlite;

constexpr std::uint32_t kThreatRowsRead = 1000;
constexpr std::size_t kThreatRowsSent = 50;
constexpr std::size_t kFileStatesSent = 500;
constexpr std::uint32_t kSeedRowsRead = 10'000;
constexpr std::size_t kReviewedSent = 500;
constexpr std::size_t kMostReviewsQueued = 2000;
constexpr std::size_t kReportNameChars = 160;
constexpr std::size_t kReportPathChars = 500;
constexpr std::string_view kRefusedBySystem = "blocked_by_windows";

std::optional<std::string> section_setting(db::Database& db, std::string_view key) {
  auto text = sq::get_setting(db, key);
  if (!text || !*text || (*text)->empty()) return std::nullopt;
  return std::move(**text);
}

std::optional<DateTime> time_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = DateTime::parse_rfc3339(*text);
  if (!t) return std::nullopt;
  return *t;
}

// Seeds the reviews to send, once per settings store, from the monitor alerts
// the person marked reviewed before.
void seed_reviews_once(db::Database& db) {
  if (section_setting(db, kReviewsSeededKey)) return;
  const auto reviewed = sq::reviewed_detection_set(db);
  if (!reviewed.empty()) {
    auto rows = sq::threat_log_query(db, sq::ThreatFilter::All, kSeedRowsRead);
    std::vector<std::string> queue = reviews_to_send(db);
    bool added = false;
    if (rows) {
      for (const auto& row : *rows) {
        if (row.action != "alerted" || !sq::is_monitor_alert_type(row.threat_type)) continue;
        if (!reviewed.contains(row.id)) continue;
        const std::string id(sq::short_id(row.id));
        if (std::find(queue.begin(), queue.end(), id) != queue.end()) continue;
        queue.push_back(id);
        added = true;
      }
    }
    if (added) {
      if (queue.size() > kMostReviewsQueued) queue.erase(queue.begin(), queue.end() - kMostReviewsQueued);
      (void)sq::set_setting(db, kReviewsToSendKey, sq::string_list_text(queue));
    }
  }
  (void)sq::set_setting(db, kReviewsSeededKey, DateTime::now().to_rfc3339_offset());
}

}  // namespace

bool reported_since(std::string_view threat_type, std::string_view action, std::string_view detected_at,
                    const std::optional<DateTime>& since) {
  if (!since) return false;
  if (text::equal_ignoring_ascii_case(threat_type, "privacy")) return false;
  if (action == kRefusedBySystem) return false;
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
    out.emplace_back(threat_ref(row), row.state);
  }
  return out;
}

ReportThreat threat_row(const db::ThreatLogEntry& row) {
  ReportThreat out;
  out.ref = threat_ref(row);
  out.name = text::first_chars(row.name, kReportNameChars);
  out.path = text::first_chars(row.path, kReportPathChars);
  out.severity = report_severity(row.severity);
  out.action = row.action == "quarantined" ? "quarantined" : "reported";
  out.kind = row.action == "alerted" ? "behaviour" : "file";
  out.detected_at = rfc3339_rewritten(row.detected_at);
  return out;
}

std::optional<std::string> report_severity(std::string_view text) {
  const std::string word = text::lower_case(text::trim_unicode(text));
  if (word == "low" || word == "medium" || word == "high" || word == "critical") return word;
  return std::nullopt;
}

std::optional<std::string> membership_start(const std::optional<std::string>& member_since,
                                            const std::optional<std::string>& enrolled_at, DateTime now) {
  if (const auto since = time_of(member_since); since && *since <= now) return member_since;
  return enrolled_at;
}

std::vector<ReportThreat> threats_section(db::Database& db, const AdmitsRow& admits,
                                          const std::set<std::string>& sent, DateTime) {
  const auto since = time_of(section_setting(db, kEnrolledAtKey));
  if (!since) return {};
  auto rows = sq::threat_log_query(db, sq::ThreatFilter::NotPrivacy, kThreatRowsRead);
  if (!rows) return {};
  std::vector<ReportThreat> out;
  for (const auto& row : *rows) {
    if (admits && !admits(row)) continue;
    if (!reported_since(row.threat_type, row.action, row.detected_at, since)) continue;
    out.push_back(threat_row(row));
  }
  out = split_threats_by_sent(std::move(out), sent);
  if (out.size() > kThreatRowsSent) out.resize(kThreatRowsSent);
  return out;
}

std::optional<std::vector<FileState>> file_states_section(db::Database& db, const AdmitsRow& admits,
                                                          DateTime now) {
  auto found = sq::findings(db);
  if (!found) return std::nullopt;
  const auto start =
      time_of(membership_start(section_setting(db, kMemberSinceKey), section_setting(db, kEnrolledAtKey), now));
  std::vector<db::Finding> rows;
  for (auto& row : *found) {
    if (!admits || admits(row)) rows.push_back(std::move(row));
  }
  std::vector<FileState> out;
  for (auto& [ref, state] : finding_refs_since(rows, start, kFileStatesSent))
    out.push_back({std::move(ref), std::move(state)});
  return out;
}

std::vector<std::string> reviewed_alerts(db::Database& db, const std::set<std::string>& threat_keys) {
  seed_reviews_once(db);
  const auto waiting = sq::console_waiting_ids(db);
  std::vector<std::string> out;
  for (const auto& id : reviews_to_send(db)) {
    if (out.size() >= kReviewedSent) break;
    if (threat_keys.contains("reported:" + id) || waiting.contains(id)) out.push_back(id);
  }
  return out;
}

device_health::DeviceHealth health_for_report(FleetReportState& state, bool fresh) {
  return state.health->for_report(fresh);
}

std::optional<UpdatesCache> windows_update_cached(const std::shared_ptr<FleetReportState>& state) {
  using std::chrono::seconds;
  std::optional<UpdatesCache> held;
  if (auto cache = state->updates.lock()) held = **cache;
  if (held) {
    const auto age = SteadyClock::now() - held->taken_at;
    if (age < (held->pending_known ? seconds(21'600) : seconds(1'800))) return held;
  }
  if (!state->updates_refreshing.exchange(true)) windows_update_summary(state);
  return held;
}

}  // namespace app_lib::fleet
