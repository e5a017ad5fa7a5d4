/*
 * Plain linear scans that filter, cut or search lists of records. Those that take a span return
 * copies rather than references into it, and a search without a match gives nullopt. Where several
 * records match a search, the earliest one wins.
 */
#include "base/lists.h"

namespace app_lib::lists {

std::vector<db::ThreatLogEntry> drop_matching_rows(std::vector<db::ThreatLogEntry> rows,
                                                   std::unordered_set<std::string>& seen_paths) {
  std::vector<db::ThreatLogEntry> kept;
  kept.reserve(rows.size());
  for (auto& row : rows) {
    // insert reports false for a path already present, including one left by an earlier call with
    // the same set. The path is copied into the set before the row is moved from.
    if (!seen_paths.insert(row.path).second) continue;
    kept.push_back(std::move(row));
  }
  return kept;
}

std::vector<db::Finding> findings_with_state_words(std::vector<db::Finding> findings, std::size_t most) {
  // The size test matters: resize on a shorter list would append empty findings.
  if (findings.size() > most) findings.resize(most);
  return findings;
}

std::vector<db::ThreatLogEntry> collect_matching_rows(std::span<const db::ThreatLogEntry> rows,
                                                      const TextSet& ids) {
  std::vector<db::ThreatLogEntry> out;
  for (const auto& row : rows) {
    // Rows whose id is in the set are left out. The set's transparent comparison allows the
    // look-up by view without building a string.
    if (!ids.contains(std::string_view(row.id))) out.push_back(row);
  }
  return out;
}

std::vector<engine::backup::BackupEntry> collect_backup_rows(
    std::span<const engine::backup::BackupEntry> entries, std::string_view backup_path) {
  std::vector<engine::backup::BackupEntry> out;
  for (const auto& e : entries) {
    if (e.backup_path == backup_path) out.push_back(e);
  }
  return out;
}

std::optional<engine::backup::BackupEntry> find_backup_entry(std::span<const engine::backup::BackupEntry> entries,
                                                             std::string_view original_path) {
  for (const auto& e : entries) {
    if (e.original_path == original_path) return e;
  }
  return std::nullopt;
}

std::optional<quarantine::Exclusion> find_exclusion_by_id(std::span<const quarantine::Exclusion> exclusions,
                                                          std::string_view id) {
  for (const auto& e : exclusions) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

std::optional<quarantine::QuarantineItem> find_quarantine_item(std::span<const quarantine::QuarantineItem> items,
                                                               std::string_view id) {
  for (const auto& item : items) {
    if (item.id == id) return item;
  }
  return std::nullopt;
}

std::optional<quarantine::QuarantineItem> find_quarantine_item_by_key(
    std::span<const quarantine::QuarantineItem> items, std::string_view key) {
  for (const auto& item : items) {
    const std::string_view at = item.quarantined_at;
    // The length test comes first, so key[at.size()] is in range. With "T1" and "7" the key must
    // have 2 + 1 + 1 bytes and read "T1:7". Comparing against each item, rather than splitting the
    // key at a colon, keeps this right when the time itself contains colons.
    if (key.size() == at.size() + 1 + item.id.size() && key.starts_with(at) && key[at.size()] == ':' &&
        key.substr(at.size() + 1) == item.id)
      return item;
  }
  return std::nullopt;
}

}  // namespace app_lib::lists
