// Small operations over lists of shared records that the database, the
// engines, the service host and the commands call from one place each:
// filters and look-ups over threat-log rows, findings, quarantine items,
// exclusions, backup entries and leftovers, and the newest-first cut of
// detection rows. Each keeps the input order (but for the newest-first cut)
// and keeps no state.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/records/backup.h"
#include "base/records/exclusion.h"
#include "base/records/findings.h"
#include "base/records/quarantine.h"

namespace app_lib::lists {

using TextSet = std::set<std::string, std::less<>>;

// ---- Threat-log rows and findings ----

// Keeps a row only when its path is not yet in `seen_paths` (paths compared
// exactly), and adds the path: of rows in query order, the first of each file
// wins.
std::vector<db::ThreatLogEntry> drop_matching_rows(std::vector<db::ThreatLogEntry> rows,
                                                   std::unordered_set<std::string>& seen_paths);

// The first `most` findings in order, each its row with its state word.
std::vector<db::Finding> findings_with_state_words(std::vector<db::Finding> findings, std::size_t most);

// The rows whose id is not in `ids` (every row when `ids` is empty), in order.
std::vector<db::ThreatLogEntry> collect_matching_rows(std::span<const db::ThreatLogEntry> rows,
                                                      const TextSet& ids);

// Every row, sorted stably by its `detected_at` text, greatest first (byte
// order, so the newest RFC 3339 time comes first), cut to `limit` rows.
template <class Row>
requires requires(const Row& row) {
  { row.detected_at } -> std::convertible_to<std::string_view>;
}
std::vector<Row> newest_rows(std::vector<Row> rows, std::size_t limit) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::string_view(a.detected_at) > std::string_view(b.detected_at);
  });
  if (rows.size() > limit) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end());
  return rows;
}

// ---- Backups, exclusions and quarantine items ----

// The entries whose `backup_path` (the stored copy) equals the text, in order.
std::vector<engine::backup::BackupEntry> collect_backup_rows(
    std::span<const engine::backup::BackupEntry> entries, std::string_view backup_path);

// The first entry whose `original_path` equals the text.
std::optional<engine::backup::BackupEntry> find_backup_entry(std::span<const engine::backup::BackupEntry> entries,
                                                             std::string_view original_path);

// The first exclusion with that id (compared exactly).
std::optional<quarantine::Exclusion> find_exclusion_by_id(std::span<const quarantine::Exclusion> exclusions,
                                                          std::string_view id);

// The first item with that id (compared exactly).
std::optional<quarantine::QuarantineItem> find_quarantine_item(std::span<const quarantine::QuarantineItem> items,
                                                               std::string_view id);

// The first item whose `quarantined_at`, ":" and `id` joined equal the key:
// the id alone is no key.
std::optional<quarantine::QuarantineItem> find_quarantine_item_by_key(
    std::span<const quarantine::QuarantineItem> items, std::string_view key);

// ---- Leftovers ----

// The entries whose id is not in `ids` (every entry when `ids` is empty), in
// order.
template <class Entry>
requires requires(const Entry& e) {
  { e.id } -> std::convertible_to<std::string_view>;
}
std::vector<Entry> next_leftover_not_in_set(std::vector<Entry> entries, const TextSet& ids) {
  if (ids.empty()) return entries;
  std::erase_if(entries, [&](const Entry& e) { return ids.contains(std::string_view(e.id)); });
  return entries;
}

}  // namespace app_lib::lists
