#include "store/db/reviewed.h"

#include <algorithm>

#include "base/lists.h"
#include "base/records/record.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::db::sqlite {

namespace {
constexpr std::uint32_t kMarkReviewedRows = 10'000;
constexpr std::size_t kShortIdBatch = 400;
constexpr std::size_t kLongestWaitingId = 56;

// The ids are matched through a bound JSON array, so no statement text depends
// on how many there are.
constexpr std::string_view kByShortId =
    "SELECT id, name, path, severity, threat_type, detected_at, COALESCE(action_taken, 'reported'), source, "
    "path_bytes, owner_sid\n"
    "                     FROM threat_log WHERE substr(id, 1, 56) IN (SELECT value FROM json_each(?1)) AND "
    "action_taken = ?2 AND (?3 IS NULL OR owner_sid IS NULL OR owner_sid = ?3 COLLATE NOCASE)";

IdSet id_set(Database& database, std::string_view key) {
  auto list = read_string_list(database, key);
  return IdSet(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}
}  // namespace

IdSet reviewed_detection_set(Database& database) {
  return id_set(database, kReviewedKey);
}
IdSet console_waiting_ids(Database& database) {
  return id_set(database, kConsoleWaitingKey);
}

namespace {
// Appends the id to the JSON list under `key` unless it is there, keeping the
// newest `most`.
DbResult<void> add_to_id_list(Database& database, std::string_view key, std::string_view id,
                              std::size_t most) {
  return update_setting(database, key, [&](const std::optional<std::string>& stored) {
    std::vector<std::string> list;
    if (stored) list = parse_string_list(*stored, key).value_or(std::vector<std::string>{});
    if (std::find(list.begin(), list.end(), id) == list.end()) list.emplace_back(id);
    if (list.size() > most) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(most));
    return std::optional<std::string>(string_list_text(list));
  });
}
}  // namespace

DbResult<void> add_reviewed_detection(Database& database, std::string_view id) {
  return add_to_id_list(database, kReviewedKey, id, kMostReviewed);
}

DbResult<bool> mark_reviewed(Database& database, std::string_view id) {
  auto rows = threat_log_query(database, ThreatFilter::All, kMarkReviewedRows);
  if (!rows) return std::unexpected(rows.error());
  auto row = std::find_if(rows->begin(), rows->end(), [&](const ThreatLogEntry& r) { return r.id == id; });
  if (row == rows->end()) return false;
  bool qualifies = false;
  if (row->action == "reported") {
    qualifies = is_serious_detection(*row);
  } else if (row->action == "alerted") {
    qualifies = is_monitor_alert_type(row->threat_type);
  }
  if (!qualifies) return false;
  if (auto added = add_reviewed_detection(database, row->id); !added) return std::unexpected(added.error());
  return true;
}

DbResult<void> add_console_waiting(Database& database, std::span<const std::string> ids) {
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (kept.size() == kMostConsoleWaiting) break;
    if (!id.empty() && id.size() <= kLongestWaitingId) kept.push_back(id);
  }
  if (!kept.empty()) return set_setting(database, kConsoleWaitingKey, string_list_text(kept));
  return update_setting(database, kConsoleWaitingKey,
                        [](const std::optional<std::string>& stored) -> std::optional<std::string> {
                          if (!stored || stored->empty()) return std::nullopt;
                          return std::string();
                        });
}

std::pair<IdSet, IdSet> review_state(Database& database) {
  return {reviewed_detection_set(database), console_waiting_ids(database)};
}

DbResult<std::vector<ThreatLogEntry>> threats_by_short_id(Database& database,
                                                          std::span<const ThreatLogEntry> known,
                                                          const IdSet& waiting, const VisibleTo& visible_to) {
  IdSet known_short;
  for (const auto& row : known) known_short.emplace(short_id(row.id));
  std::vector<std::string> wanted;
  for (const auto& id : waiting) {
    if (!known_short.contains(id)) wanted.push_back(id);
  }
  std::vector<ThreatLogEntry> found;
  for (std::size_t start = 0; start < wanted.size(); start += kShortIdBatch) {
    const std::size_t end = std::min(wanted.size(), start + kShortIdBatch);
    const std::vector<std::string> batch(wanted.begin() + static_cast<std::ptrdiff_t>(start),
                                         wanted.begin() + static_cast<std::ptrdiff_t>(end));
    auto reader = pick_reader(database);
    if (!reader) return std::unexpected(reader.error());
    auto stmt = (*reader)->prepare(kByShortId);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(string_list_text(batch), "alerted", visible_to); !bound)
      return std::unexpected(bound.error());
    auto rows = collect_rows(*stmt, threat_log_row);
    if (!rows) return std::unexpected(rows.error());
    std::move(rows->begin(), rows->end(), std::back_inserter(found));
  }
  const std::size_t all = found.size();
  return lists::newest_rows(std::move(found), all);
}

}  // namespace app_lib::db::sqlite
