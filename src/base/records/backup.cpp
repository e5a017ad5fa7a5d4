/*
 * Turns the backup index into text and back, cuts folder records into size-limited lists, and
 * moves index entries into another store through the caller's callbacks. Reading sorts entries
 * into those that read and those that did not, while broken JSON around them fails the whole read.
 * The functions share no state, and reading or writing the files themselves is left to the caller.
 */
#include "base/records/backup.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/records/lenient_list.h"

namespace app_lib::engine::backup {

std::string backup_index_text(const BackupIndex& index) {
  return codec::to_pretty_text(index, 2);
}

codec::Result<LoadedIndex> read_backup_index(std::string_view text) {
  LoadedIndex out;
  json::TextReader r(text);
  if (auto ok = r.check_size(); !ok) return std::unexpected(ok.error());
  if (r.peek_ws() < 0) return out;  // an empty file holds no entries
  if (r.peek_ws() != '{') return std::unexpected(r.invalid_type_here("a map"));
  if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
  r.eat();
  bool first = true;
  for (;;) {
    std::string_view key_view;
    auto more = r.next_key(first, key_view);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::string path(key_view);
    if (auto ok = r.colon(); !ok) return std::unexpected(ok.error());
    // A later list of the same path replaces the earlier one, entries that did
    // not read included.
    std::erase_if(out.unread, [&](const UnreadEntry& u) { return u.path == path; });
    r.peek_ws();
    const std::size_t start = r.offset();
    if (r.peek() != '[') {
      if (auto ok = r.ignore_value(); !ok) return std::unexpected(ok.error());
      // The main reader has already passed the value, so a second one starts on it to word the
      // error; its position counts from the value and is shifted by `start` to fit the whole text.
      json::TextReader at_value(text.substr(start));
      const json::Error e =
          codec::detail::place_in_whole(at_value.invalid_type_here("a sequence"), text, start);
      // With {"a": [...], "a": 5} the later value wins here too: the first list goes and "a" is
      // left only among the unread.
      out.index.erase(path);
      out.unread.push_back(
          {path, std::nullopt, e.display(), std::string(text.substr(start, r.offset() - start))});
      continue;
    }
    auto list = codec::read_lenient_elements<BackupEntry>(r, text);
    if (!list) return std::unexpected(r.place(list.error()));
    for (auto& bad : list->bad)
      out.unread.push_back({path, bad.index, std::move(bad.error), std::move(bad.text)});
    out.index[path] = std::move(list->items);
  }
  r.leave();
  if (auto ok = r.end_object(); !ok) return std::unexpected(ok.error());
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return out;
}

std::vector<std::vector<FolderRecord>> split_tree_folders(std::span<const FolderRecord> records,
                                                          std::size_t budget) {
  std::vector<std::vector<FolderRecord>> out;
  // Starting full makes the first record that fits open a list, so `out.back()` never meets an
  // empty vector. With a budget of 100, sizes 40, 50 and 30 give one list of 90 and one of 30.
  std::size_t used = budget;
  for (const auto& record : records) {
    const std::size_t size = codec::to_text(record).size() + 1;  // and its comma
    if (size > budget) continue;
    if (used + size > budget) {
      out.emplace_back();
      used = 0;
    }
    out.back().push_back(record);
    used += size;
  }
  return out;
}

const KeptVersion* find_kept_version(std::span<const KeptVersion> kept, std::string_view original_path,
                                     std::uint32_t version) {
  for (const KeptVersion& k : kept) {
    if (k.original_path == original_path && k.version == version) return &k;
  }
  return nullptr;
}

MoveOutcome move_into_protected_store(
    const BackupIndex& index, const std::function<std::expected<void, std::string>(const BackupEntry&)>& keep,
    const std::function<void(const BackupEntry&)>& forget) {
  std::vector<BackupEntry> all;
  for (const auto& [path, entries] : index) all.insert(all.end(), entries.begin(), entries.end());
  // Sorts by each entry's own path, which may differ from the key it stood under; entries equal in
  // path and version keep their index order.
  std::stable_sort(all.begin(), all.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.original_path != b.original_path) return a.original_path < b.original_path;
    return a.version < b.version;
  });
  MoveOutcome out;
  for (const BackupEntry& entry : all) {
    auto kept = keep(entry);
    if (kept) {
      // Runs only after `keep` succeeded, so a refused version still has its copy in the app's
      // store; the loop then goes on with the rest.
      forget(entry);
      ++out.moved;
    } else {
      ++out.not_moved;
      out.warnings.push_back(fmt::format("Backups: v{} of {} was not moved where it is protected: {}",
                                         entry.version, entry.original_path, kept.error()));
    }
  }
  return out;
}

std::expected<std::string, std::string> backup_entry_to_json(BackupEntry entry) {
  std::string out;
  out.reserve(128);
  codec::serialize(out, entry);
  return out;
}

}  // namespace app_lib::engine::backup
