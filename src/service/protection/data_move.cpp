#include "service/protection/data_move.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/records/datetime.h"
#include "base/shared.h"
#include "engine/fleet/enrollment.h"
#include "engine/scanner/paths.h"
#include "service/protection/requests_util.h"
#include "service/protection/status_findings.h"
#include "store/db/exclusions.h"
#include "store/db/quarantine.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"

namespace app_lib::protection_service::host {
namespace {

namespace sq = db::sqlite;
using engine::scanner::AppStats;

constexpr std::uint32_t kReviewWindow = 10000;
constexpr std::int64_t kAlertMostAhead = 3600;
constexpr std::int64_t kAlertMostAgo = 604800;

Reply import_refused(std::string reason) {
  return Reply(reply::Refused{std::move(reason)});
}

bool same_person_sid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::equal_ignoring_ascii_case(a, b);
}

// Whether the JSON list of SIDs under the key names the SID (ASCII case
// ignored); a value that is missing or does not read names no one.
bool lists_sid(db::Database& database, std::string_view key, std::string_view sid) {
  auto stored = sq::get_setting(database, key);
  if (!stored || !*stored) return false;
  auto list = sq::parse_string_list(**stored, key);
  return list && std::any_of(list->begin(), list->end(),
                             [&](const std::string& s) { return same_person_sid(s, sid); });
}

// Adds the SID to the JSON list of SIDs under the key unless it is there,
// from the read to the write under the file's write lock.
db::DbResult<void> add_sid_once(db::Database& database, std::string_view key, const std::string& sid) {
  return sq::update_list_setting(database, key, [&](const std::optional<std::string>& stored) {
    sq::ListChange change;
    std::optional<std::vector<std::string>> list;
    if (stored && !stored->empty()) list = sq::parse_string_list(*stored, key);
    change.stored_unreadable = stored && !stored->empty() && !list;
    std::vector<std::string> sids = list ? std::move(*list) : std::vector<std::string>{};
    if (std::any_of(sids.begin(), sids.end(), [&](const std::string& s) { return same_person_sid(s, sid); }))
      return change;
    sids.push_back(sid);
    change.value = sq::string_list_text(sids);
    return change;
  });
}

bool is_app_alert_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool alert_is_recent(std::string_view detected_at, engine::scheduler::Instant now) {
  auto when = DateTime::parse_rfc3339(detected_at);
  if (!when) return false;
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Whole seconds: a fraction never carries a time across either bound.
  return when->seconds - now_seconds <= kAlertMostAhead && now_seconds - when->seconds <= kAlertMostAgo;
}

std::uint64_t add_held_at_most(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

Reply answer_import_quarantine(const ImportPlace& place, const ops::ImportQuarantine& request,
                               const Caller& caller, const PathScope& scope) {
  // A repeated request finds the item already here and changes nothing.
  if (place.vault->holds_item(request.item.id)) return Reply::done();
  if (place.acting == nullptr)
    return import_refused("could not act as the user: no way to act as a user here");
  // The app's vault files are read as the caller, never with the service's rights.
  const engine::vault::ReadOp reader =
      place.acting->folder_reader(caller.session, caller.user_sid, request.vault_dir);
  std::filesystem::path original;
  const PathFilter owns = scope_filter(scope);
  const engine::vault::OwnerTest owner = [&](const std::filesystem::path& path) {
    original = path;
    return owns(text::from_path(path));
  };
  auto stored = place.vault->import_item(request.item.id, request.key, reader, owner);
  if (!stored) return import_refused(stored.error());
  // The item now holds the plain bytes and the 16-byte tag.
  std::error_code ec;
  const std::uintmax_t sealed_size = std::filesystem::file_size(stored->vault_file, ec);
  const std::uint64_t plain_size = !ec && sealed_size >= 16 ? sealed_size - 16 : 0;
  quarantine::QuarantineItem item = request.item;
  item.original_path = text::from_path(original);
  const std::string name = text::from_path(original.filename());
  item.file_name = name.empty() ? item.original_path : name;
  item.size = plain_size;
  item.owner_sid = row_owner(caller);
  auto added = sq::add_quarantine_item(*place.database, item);
  if (!added) return import_refused(added.error().display());
  return Reply::done();
}

Reply answer_import_threats(const ImportPlace& place, const ops::ImportThreats& request, const Caller& caller,
                            const PathScope& scope) {
  for (db::ThreatLogEntry row : request.rows) {
    if (!scope.allows(row.path)) continue;
    // The rows are the sender's: shown to that person and administrators only.
    row.owner_sid = row_owner(caller);
    auto imported = sq::import_threat(*place.database, row);
    if (!imported) return import_refused(imported.error().display());
  }
  return Reply::done();
}

Reply answer_mark_reviewed(const ImportPlace& place, std::string_view id, const Caller& caller,
                           const PathScope& scope) {
  auto rows = sq::threat_log_query(*place.database, sq::ThreatFilter::All, kReviewWindow, row_owner(caller));
  if (!rows) return import_refused(rows.error().display());
  const auto row = threat_by_id(*rows, id);
  if (!row) return import_refused(std::string(kNotInHistory));
  if (!scope.allows(row->path)) return import_refused(std::string(kAnotherUsersFile));
  auto marked = sq::mark_reviewed(*place.database, id);
  if (!marked) return import_refused(marked.error().display());
  if (!*marked) return import_refused(std::string(kNotMarkable));
  if (place.queue_reviewed) place.queue_reviewed(id);
  return Reply::done();
}

Reply answer_record_alert(const ImportPlace& place, const db::ThreatLogEntry& sent, const Caller& caller,
                          const PathScope& scope) {
  const bool taken = sent.action == "alerted" &&
                     text::equal_ignoring_ascii_case(sent.threat_type, "ransomware") &&
                     alert_is_recent(sent.detected_at, place.now()) && is_app_alert_id(sent.id) &&
                     sent.name.size() <= 200 && sent.path.size() <= 1024;
  if (!taken) return import_refused(std::string(kNotARecentAlert));
  if (!scope.allows(sent.path)) return import_refused(std::string(kAnotherUsersFile));
  db::ThreatLogEntry row = sent;
  static constexpr std::string_view kSeverities[] = {"low", "medium", "high", "critical"};
  if (std::find(std::begin(kSeverities), std::end(kSeverities), row.severity) == std::end(kSeverities))
    row.severity = "critical";
  row.source = "app";
  row.path_bytes.reset();
  row.owner_sid = row_owner(caller);
  auto imported = sq::import_threat(*place.database, row);
  if (!imported) return import_refused(imported.error().display());
  return Reply::done();
}

Reply answer_import_scans(const ImportPlace& place, const ops::ImportScans& request, const Caller& caller) {
  for (auto row : request.rows) {
    row.owner_sid = row_owner(caller);
    auto imported = sq::import_scan(*place.database, row);
    if (!imported) return import_refused(imported.error().display());
  }
  return Reply::done();
}

Reply answer_import_schedule(const ImportPlace& place, const engine::scheduler::ScheduleConfig& config) {
  // The service's own schedule wins over the app's.
  if (engine::scheduler::current_config(*place.database)) return Reply::done();
  auto set = engine::scheduler::set_schedule(*place.database, config, place.now());
  if (!set) return import_refused(set.error());
  return Reply::done();
}

Reply answer_import_fleet(const ImportPlace& place, const fleet::FleetHandOver& handed,
                          const Caller& caller) {
  const fleet::TakenOver taken =
      place.take_over_enrollment ? place.take_over_enrollment(handed) : fleet::TakenOver::NotKept;
  if (taken == fleet::TakenOver::Held || taken == fleet::TakenOver::SameCompany) {
    if (!fleet::add_joined_by(*place.database, caller.user_sid))
      return import_refused("the account that handed the company enrollment over could not be kept");
    if (place.wake_fleet) place.wake_fleet();
  }
  return Reply::data(json::Value(std::string(fleet::taken_over_word(taken))));
}

// How many of the rows are the caller's own (written by the caller's requests).
template <class Row>
std::uint64_t rows_of(const std::vector<Row>& rows, const Caller& caller) {
  return static_cast<std::uint64_t>(std::count_if(rows.begin(), rows.end(), [&](const Row& row) {
    return row.owner_sid && same_person_sid(*row.owner_sid, caller.user_sid);
  }));
}

// The figures of the caller's app that the machine's statistics take in. An
// administrator's are taken whole. A person's app counted only that person's
// own work, which its rows moved across before (threat log, scan history)
// bear out: each figure is held to the rows of theirs the service holds, and
// the count of files its real-time checks looked at, which no row bears
// out, is left out.
std::expected<AppStats, std::string> figures_taken(const ImportPlace& place, const AppStats& sent,
                                                   const Caller& caller) {
  if (caller.is_admin) return sent;
  const auto owner = row_owner(caller);
  auto threats = sq::threat_log_query(*place.database, sq::ThreatFilter::All, kReviewWindow, owner);
  if (!threats) return std::unexpected(threats.error().display());
  auto scans = sq::scan_history(*place.database, kReviewWindow, owner);
  if (!scans) return std::unexpected(scans.error().display());
  const std::uint64_t found = rows_of(*threats, caller);
  AppStats taken;
  taken.threats_blocked = std::min(sent.threats_blocked, found);
  taken.malware_detected = std::min(sent.malware_detected, found);
  taken.scans_completed = std::min(sent.scans_completed, rows_of(*scans, caller));
  return taken;
}

// Each account's figures are added once: a move tried again after a break,
// or a request sent again, adds nothing more.
Reply answer_import_stats(const ImportPlace& place, const AppStats& sent, const Caller& caller) {
  auto held = place.stats->lock();
  if (!held) return import_refused(held.error());
  if (lists_sid(*place.database, kStatsMovedFromKey, caller.user_sid)) return Reply::done();
  auto taken = figures_taken(place, sent, caller);
  if (!taken) return import_refused(taken.error());
  AppStats& stats = **held;
  const AppStats before = stats;
  stats.threats_blocked = add_held_at_most(stats.threats_blocked, taken->threats_blocked);
  stats.malware_detected = add_held_at_most(stats.malware_detected, taken->malware_detected);
  stats.scans_completed = add_held_at_most(stats.scans_completed, taken->scans_completed);
  stats.files_monitored = add_held_at_most(stats.files_monitored, taken->files_monitored);
  if (auto saved = sq::save_app_stats(*place.database, stats); !saved) {
    stats = before;
    return import_refused(saved.error().display());
  }
  if (auto noted = add_sid_once(*place.database, kStatsMovedFromKey, caller.user_sid); !noted)
    return import_refused(noted.error().display());
  return Reply::done();
}

Reply answer_import_done(const ImportPlace& place, const Caller& caller) {
  auto written = add_sid_once(*place.database, kServiceMovedAcrossKey, caller.user_sid);
  if (!written) return import_refused(written.error().display());
  return Reply::done();
}

Reply answer_import_exclusions(const ImportPlace& place, const ops::ImportExclusions& request,
                               const Caller& caller, const PathScope& scope) {
  std::uint64_t added = 0;
  // A trust of a file's content moved across is the person's whose app held
  // it: the approval of the move does not make it count for everyone.
  const auto truster = row_owner(caller);
  for (const quarantine::Exclusion& exclusion : request.exclusions) {
    if (!scope.allows(exclusion.path) || engine::scanner::is_windows_path(exclusion.path)) continue;
    if (!exclusion.sha256) {
      std::error_code ec;
      if (!std::filesystem::is_directory(std::filesystem::path(exclusion.path), ec)) continue;
      if (db::exclusions::add_folder(*place.database, exclusion.path)) ++added;
    } else if (db::exclusions::add_file(*place.database, exclusion.path, *exclusion.sha256, truster)) {
      ++added;
    }
  }
  return Reply::data(json::Value(added));
}

}  // namespace

bool has_moved_across(db::Database& database, std::string_view sid) {
  return lists_sid(database, kServiceMovedAcrossKey, sid);
}

std::optional<Reply> handle_data_move(const ImportPlace& place, const Request& request, const Caller& caller,
                                      const PathScope& scope) {
  const auto gated = [&]() -> std::optional<Reply> {
    if (has_moved_across(*place.database, caller.user_sid))
      return import_refused(std::string(kAlreadyMovedAcross));
    return std::nullopt;
  };
  return std::visit(
      [&]<class Op>(const Op& op) -> std::optional<Reply> {
        if constexpr (std::is_same_v<Op, ops::ImportStatus>) {
          return Reply::data(json::Value(has_moved_across(*place.database, caller.user_sid)));
        } else if constexpr (std::is_same_v<Op, ops::MarkReviewed>) {
          return answer_mark_reviewed(place, op.id, caller, scope);
        } else if constexpr (std::is_same_v<Op, ops::RecordAlert>) {
          return answer_record_alert(place, op.row, caller, scope);
        } else if constexpr (std::is_same_v<Op, ops::ImportExclusions>) {
          return answer_import_exclusions(place, op, caller, scope);
        } else if constexpr (std::is_same_v<Op, ops::ImportFleet>) {
          // Not one-time: an app that joined a company while the service was
          // down, after its data moved across, hands that enrolment over too
          // (whether it is taken is the take-over's own rule).
          return answer_import_fleet(place, op.fleet, caller);
        } else if constexpr (std::is_same_v<Op, ops::ImportQuarantine> ||
                             std::is_same_v<Op, ops::ImportThreats> || std::is_same_v<Op, ops::ImportScans> ||
                             std::is_same_v<Op, ops::ImportSchedule> || std::is_same_v<Op, ops::ImportStats> ||
                             std::is_same_v<Op, ops::ImportDone>) {
          if (auto refusal = gated()) return refusal;
          if constexpr (std::is_same_v<Op, ops::ImportQuarantine>)
            return answer_import_quarantine(place, op, caller, scope);
          if constexpr (std::is_same_v<Op, ops::ImportThreats>)
            return answer_import_threats(place, op, caller, scope);
          if constexpr (std::is_same_v<Op, ops::ImportScans>) return answer_import_scans(place, op, caller);
          if constexpr (std::is_same_v<Op, ops::ImportSchedule>)
            return answer_import_schedule(place, op.config);
          if constexpr (std::is_same_v<Op, ops::ImportStats>)
            return answer_import_stats(place, op.stats, caller);
          if constexpr (std::is_same_v<Op, ops::ImportDone>) return answer_import_done(place, caller);
        } else {
          return std::nullopt;
        }
      },
      request.value);
}

}  // namespace app_lib::protection_service::host
