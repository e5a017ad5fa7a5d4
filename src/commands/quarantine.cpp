/*
 * Answers the detection history command and turns down every request to quarantine a file.
 * get_detection_history settles the row count and one `now`, then picks a source: the service's
 * rows merged with the database's while the service is up, the database alone otherwise. Both ways
 * end in collect_review_rows, which marks the rows in the order it gets them, so that order also
 * decides which row counts as the first of its path. The smaller functions take what they need as
 * arguments and keep nothing between calls.
 */
#include "commands/quarantine.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "commands/settings.h"
#include "db/database.h"
#include "db/reviewed.h"
#include "db/scan_history.h"
#include "db/threat_log.h"
#include "lib/args.h"
#include "lib/log.h"
#include "platform/fs.h"

namespace app_lib::commands::quarantine {

namespace {

auto log() {
  return log::logger("app_lib::commands::quarantine");
}

bool is_monitor_alert(const db::ThreatLogEntry& row) {
  return row.action == "alerted" && db::sqlite::is_monitor_alert_type(row.threat_type);
}

// The history with the service up: the service's detections merged with the
// app's, with its reviews and scan history mixed in. Without its reviews or
// its scan history the history is still answered; without its detections not.
ipc::Answer history_from_service(settings::ProtectionLink& link, db::Database& database, std::uint32_t limit,
                                 const DateTime& now) {
  namespace ops = protection_service::ops;
  // A failed request leaves `history` empty, which later reads the same as having no finished full
  // scan.
  const auto history = settings::ask_data_as<std::vector<engine::scanner::ScanHistoryEntry>>(
      link, ops::ScanHistory{kServiceScanHistoryRows});
  const auto service_reviews = settings::ask_data_as<db::ReviewsSeen>(link, ops::Reviews{});

  auto service_rows = settings::ask_data_as<std::vector<db::ThreatLogEntry>>(link, ops::Detections{limit});
  if (!service_rows) return std::unexpected(service_rows.error());
  auto own = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, limit);
  if (!own) return std::unexpected(error_text(own.error()));
  // Copied before the move below empties `service_rows`: reviews_to_resend must see only what the
  // service sent, not the app's rows that the merge adds.
  const std::vector<db::ThreatLogEntry> service_sent = *service_rows;
  const auto rows = merged_detections(std::move(*service_rows), *own, limit);

  auto [reviewed, waiting] = db::sqlite::review_state(database);
  if (service_reviews) {
    // A failed send is only logged. The list is worked out anew on every call, so an id the
    // service still lacks is sent again the next time the history is opened with its row listed.
    for (const auto& id : reviews_to_resend(reviewed, service_sent, *service_reviews)) {
      if (auto sent = settings::ask_done(link, ops::MarkReviewed{id}); !sent) {
        log()->warn("A review made here did not reach the background service again: {}", sent.error());
      }
    }
    // Reviews from both sides add up, while the waiting set is replaced: with the service up, its
    // word alone decides which alerts wait for the console.
    reviewed.insert(service_reviews->reviewed.begin(), service_reviews->reviewed.end());
    waiting = db::sqlite::IdSet(service_reviews->waiting_in_console.begin(),
                                service_reviews->waiting_in_console.end());
  } else {
    // The app's own waiting set is not used in place of the service's, so no row is marked
    // `in_console` in this answer.
    waiting.clear();
  }
  const auto last_full = history ? last_full_scan_of(*history) : std::nullopt;
  return codec::to_value(collect_review_rows(rows, reviewed, waiting, last_full, now));
}

ipc::Answer history_from_app(db::Database& database, std::uint32_t limit, const DateTime& now) {
  const auto [reviewed, waiting] = db::sqlite::review_state(database);
  auto rows = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, limit);
  if (!rows) return std::unexpected(error_text(rows.error()));
  // Alerts that wait for the console are shown however old they are.
  auto waiting_rows = db::sqlite::threats_by_short_id(database, *rows, waiting);
  if (!waiting_rows) return std::unexpected(error_text(waiting_rows.error()));
  // These rows come after the limit was applied, so the answer can hold more than `limit` rows,
  // and its tail does not follow the order of the rest.
  rows->insert(rows->end(), waiting_rows->begin(), waiting_rows->end());
  return codec::to_value(
      collect_review_rows(*rows, reviewed, waiting, db::sqlite::last_full_scan_at(database), now));
}

}  // namespace

std::string quarantine_not_available() {
  return not_available_text("Quarantine");
}

std::expected<void, std::string> quarantine_finding(const engine::scanner::ThreatInfo& finding,
                                                    const std::optional<std::string>& expected_sha256,
                                                    db::Database& database, engine::vault::Vault* vault,
                                                    std::string_view source) {
  (void)expected_sha256;
  (void)database;
  (void)vault;
  (void)source;
  // With no vault that can hold files, the file stays where it is and no row
  // says otherwise.
  log()->warn("{} left in place: {}", finding.path, quarantine_not_available());
  return std::unexpected(quarantine_not_available());
}

// Leans towards "still there": only a path that is not found, or a file written after its
// detection, gives false.
bool file_still_there(const std::filesystem::path& path, std::string_view detected_at, const DateTime& now) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as there.
  const auto own = std::filesystem::symlink_status(path, ec);
  // An error alone does not mean the file is gone. A refused folder, for example, gives an error
  // with a type other than not_found, and the answer is then true.
  if (ec || own.type() == std::filesystem::file_type::not_found) {
    return own.type() != std::filesystem::file_type::not_found;
  }
  if (own.type() == std::filesystem::file_type::symlink ||
      own.type() == std::filesystem::file_type::directory)
    return true;
  auto facts = platform::fs::facts_of(path);
  if (!facts) return true;  // a file that cannot be read is still there
  // With the margins the header gives, a file detected at 10:00:00 and written at 10:01:00 is
  // still there; one written at 10:05:00, seen at 11:00:00, counts as gone because its content is
  // no longer what was detected.
  return !db::sqlite::changed_after_detection(DateTime::from_sys(facts->modified), detected_at, now);
}

std::vector<db::DetectionHistoryEntry> collect_review_rows(std::span<const db::ThreatLogEntry> rows,
                                                           const db::sqlite::IdSet& reviewed,
                                                           const db::sqlite::IdSet& waiting,
                                                           const std::optional<DateTime>& last_full_scan,
                                                           const DateTime& now) {
  std::unordered_set<std::string> seen_paths;
  std::vector<db::DetectionHistoryEntry> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    db::DetectionHistoryEntry entry;
    // Assigns only the ThreatLogEntry part of the entry; the marks are filled in below.
    static_cast<db::ThreatLogEntry&>(entry) = row;
    entry.reviewed = reviewed.contains(row.id);
    // Reviews are matched by the full id, waiting alerts by the short one, so the two sets cannot
    // be swapped.
    entry.in_console = is_monitor_alert(row) && waiting.contains(db::sqlite::short_id(row.id));
    // The action is tested first so that an alert never enters its path into `seen_paths`. Any
    // other action does: if a "quarantined" row for a path comes before a "reported" row for it,
    // the later row is not the first and does not ask for a check. Paths are compared as exact
    // text.
    const bool first_of_path = row.action != "alerted" && seen_paths.insert(row.path).second;
    bool ask_check = false;
    // The disk is looked at only for "reported" rows; for other actions `still_there` is not set
    // here.
    if (row.action == "reported") {
      entry.still_there = file_still_there(std::filesystem::path(row.path), row.detected_at, now);
      ask_check = first_of_path && !*entry.still_there;
    }
    if (auto kind = db::sqlite::review_kind(row, ask_check, reviewed, waiting, last_full_scan, now))
      entry.review = std::string(db::sqlite::review_word(*kind));
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<DateTime> last_full_scan_of(std::span<const engine::scanner::ScanHistoryEntry> history) {
  std::optional<DateTime> newest;
  for (const auto& entry : history) {
    if (entry.scan_type != "full") continue;
    // Entries may come in any order, as each readable time is compared with the newest so far. A
    // time that does not parse skips its entry and does not end the search.
    auto at = DateTime::parse_rfc3339(entry.completed_at);
    if (at && (!newest || *at > *newest)) newest = *at;
  }
  return newest;
}

std::vector<db::ThreatLogEntry> merged_detections(std::vector<db::ThreatLogEntry> service,
                                                  std::span<const db::ThreatLogEntry> app,
                                                  std::uint32_t limit) {
  // Holds the service's ids only, so where both sides have a row the service's copy is kept. With
  // service rows A 10:00 and B 09:00, app rows B and C 09:30 and a limit of 2, C is added, the
  // order becomes A, C, B, and A and C are returned.
  std::unordered_set<std::string> ids;
  for (const auto& row : service) ids.insert(row.id);
  for (const auto& row : app) {
    if (!ids.contains(row.id)) service.push_back(row);
  }
  // `detected_at` is compared as it is stored, without parsing. The cut has to follow the sort, or
  // newer rows of the app at the end would be lost before older ones of the service.
  std::stable_sort(
      service.begin(), service.end(),
      [](const db::ThreatLogEntry& a, const db::ThreatLogEntry& b) { return a.detected_at > b.detected_at; });
  if (service.size() > limit) service.resize(limit);
  return service;
}

std::vector<std::string> reviews_to_resend(const db::sqlite::IdSet& app_reviewed,
                                           std::span<const db::ThreatLogEntry> service_rows,
                                           const db::ReviewsSeen& service) {
  const db::sqlite::IdSet seen(service.reviewed.begin(), service.reviewed.end());
  std::vector<std::string> out;
  // Going through the service's rows keeps reviews of app-only detections from being sent. With A,
  // B and C reviewed in the app, rows A, B and D from the service and A already reviewed there,
  // only B is returned. The search in `out` drops repeated ids.
  for (const auto& row : service_rows) {
    if (app_reviewed.contains(row.id) && !seen.contains(row.id) &&
        std::find(out.begin(), out.end(), row.id) == out.end())
      out.push_back(row.id);
  }
  return out;
}

ipc::Answer get_detection_history(ipc::Invoke& call) {
  auto limit = call.optional_arg<std::uint32_t>("limit");
  if (!limit) return std::unexpected(limit.error());
  // A missing limit gives 100, 900 is cut to 500, and 0 stays 0.
  const std::uint32_t rows = limit->has_value() ? std::min(**limit, kMostHistoryRows) : kDefaultHistoryRows;
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<settings::ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  const DateTime now = DateTime::now();
  // The choice is made once: if the service stops answering after this test, the call fails with
  // its error and does not turn to the app's rows.
  if ((*link)->is_up()) return history_from_service(**link, **database, rows, now);
  return history_from_app(**database, rows, now);
}

void register_commands(CommandTable& table) {
  // It reads the database, looks at the files and may wait for the service.
  table.add("get_detection_history", CommandKind::Blocking, get_detection_history);
}

}  // namespace app_lib::commands::quarantine
