/*
 * Decides from a log row, a few id sets and some times whether a detection still needs a person to
 * look at it. review_kind holds the ordered rules, and count_review_kinds runs it over log rows
 * and findings to get the two totals. Time comparisons shift one side by a fixed number of
 * seconds, and timestamps that do not parse lead to a defined answer instead of an error. Only
 * file_unchanged_since touches the file system and reads the clock itself; the other functions
 * work on what they are given.
 */
#include "store/db/classify.h"

#include "base/shared.h"
#include "store/db/threat_log.h"

namespace app_lib::db::sqlite {

namespace {
constexpr std::size_t kShortIdBytes = 56;
constexpr std::int64_t kChangeGraceSeconds = 120;
constexpr std::int64_t kReviewWindowSeconds = 604'800;  // 7 days

bool is_monitor_alert(const ThreatLogEntry& row) {
  return row.action == "alerted" && is_monitor_alert_type(row.threat_type);
}

// `seconds` may be negative, which is how review_kind finds the start of its window; the
// nanoseconds are carried over unchanged.
DateTime plus_seconds(const DateTime& t, std::int64_t seconds) {
  return DateTime{t.seconds + seconds, t.nanos};
}
}  // namespace

std::string_view review_word(ReviewKind kind) {
  return kind == ReviewKind::Alert ? "alert" : "check";
}

std::string_view short_id(std::string_view id) {
  if (id.size() <= kShortIdBytes) return id;
  const auto next = static_cast<unsigned char>(id[kShortIdBytes]);
  // UTF-8 continuation bytes have the form 10xxxxxx. 0xA9 & 0xC0 is 0x80, so the id stays whole;
  // 'a' (0x61) gives 0x40, so the cut falls between characters.
  if ((next & 0xC0) == 0x80) return id;  // byte 56 is inside a character
  return id.substr(0, kShortIdBytes);
}

bool is_serious_detection(const ThreatLogEntry& row) {
  const std::string name = text::ascii_lower(row.name);
  for (std::string_view prefix : {"yara.", "heuristic.", "ai.", "pua", "pup"}) {
    if (name.starts_with(prefix)) return false;
  }
  if (name.find("suspicious") != std::string::npos) return false;
  // The comparison is case-sensitive, so an empty or unknown severity, or "Low", counts as
  // serious.
  return row.severity != "low" && row.severity != "medium";
}

bool changed_after_detection(const DateTime& modified, std::string_view detected_at, const DateTime& now) {
  auto detected = DateTime::parse_rfc3339(detected_at);
  if (!detected) return false;
  // With a detection at 12:00:00 and now at 13:00:00, a write at 12:02:00 is not a change, one at
  // 12:02:01 is, and one at 13:02:01 is not, being too far in the future.
  return modified > plus_seconds(*detected, kChangeGraceSeconds) &&
         modified <= plus_seconds(now, kChangeGraceSeconds);
}

bool file_unchanged_since(const std::filesystem::path& path, std::string_view detected_at) {
  auto facts = platform::fs::facts_of(path);
  // When no facts can be had for the path, the answer is false, the same as for a changed file.
  if (!facts) return false;
  if (facts->kind == platform::fs::FileKind::folder || facts->name_surrogate ||
      facts->kind == platform::fs::FileKind::link) {
    return false;
  }
  return !changed_after_detection(DateTime::from_sys(facts->modified), detected_at, DateTime::now());
}

std::optional<ReviewKind> review_kind(const ThreatLogEntry& row, bool check, const IdSet& reviewed,
                                      const IdSet& waiting, const std::optional<DateTime>& last_full_scan,
                                      const DateTime& now) {
  // Reviewed ids are matched whole, while the waiting set below is searched by the short id; the
  // two sets must be filled accordingly.
  if (reviewed.contains(row.id)) return std::nullopt;
  // Stands before the time is parsed, so neither an old nor an unreadable `detected_at` can hide
  // an alert that is still waiting.
  if (is_monitor_alert(row) && !waiting.empty() && waiting.contains(short_id(row.id)))
    return ReviewKind::Alert;
  auto detected = DateTime::parse_rfc3339(row.detected_at);
  if (!detected) return std::nullopt;
  // A row exactly 604800 seconds old still passes; one second more drops it.
  if (*detected < plus_seconds(now, -kReviewWindowSeconds)) return std::nullopt;
  if (is_monitor_alert(row)) return ReviewKind::Alert;
  if (check && row.action == "reported" && is_serious_detection(row) &&
      (!last_full_scan || *detected > *last_full_scan)) {
    return ReviewKind::Check;
  }
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> count_review_kinds(std::span<const ThreatLogEntry> rows,
                                                           std::span<const Finding> findings,
                                                           const IdSet& reviewed, const IdSet& waiting,
                                                           const std::optional<DateTime>& last_full_scan,
                                                           const DateTime& now) {
  std::uint32_t alerts = 0;
  std::uint32_t checks = 0;
  for (const auto& row : rows) {
    // With the check flag off, the result can only be Alert or none.
    if (review_kind(row, false, reviewed, waiting, last_full_scan, now) == ReviewKind::Alert) ++alerts;
  }
  for (const auto& finding : findings) {
    const bool gone = finding.state == "gone";
    // A finding that turns out to be a monitor alert yields Alert here and is not counted in
    // either total.
    if (review_kind(finding, gone, reviewed, waiting, last_full_scan, now) == ReviewKind::Check) ++checks;
  }
  return {alerts, checks};
}

}  // namespace app_lib::db::sqlite
