/*
 * Keeps the list of removals in memory and writes it back whole after each change. load takes the
 * file's lock before it looks at the file, and each later change ends in save, which first copies
 * an unreadable file aside, then writes a sibling and renames it over the journal. One thread must
 * not load the same file again while its first Journal lives: the mutex is not recursive, so the
 * thread would wait for itself.
 */
#include "engine/watching/journal.h"

#include <fstream>
#include <map>
#include <system_error>

#include "base/log.h"
#include "base/records/datetime.h"
#include "base/records/lenient_list.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::watching::remove {
namespace {

namespace stdfs = std::filesystem;
constexpr std::size_t kJournalFileLimit = 64u << 20;

auto journal_log() {
  return log::logger("app_lib::engine::watching::remove");
}

// One mutex per journal file for the whole process; never freed, so a lock
// taken stays valid however many journals are loaded.
std::mutex& file_mutex(const stdfs::path& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::error_code ec;
  // Two spellings of one file must reach the same mutex, so the key is the resolved path; when
  // resolving fails, the path tidied as text is used.
  stdfs::path key = stdfs::weakly_canonical(path, ec);
  if (ec) key = path.lexically_normal();
  std::lock_guard guard(table_mutex);
  auto& slot = table[key.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::string aside_stamp() {
  std::string text = DateTime::now().to_rfc3339_seconds_z();
  std::erase_if(text, [](char c) { return c == ':' || c == '-'; });
  return text;
}

}  // namespace

stdfs::path Journal::partial_path(const stdfs::path& path) {
  stdfs::path partial = path;
  partial.replace_extension("partial");
  return partial;
}

Journal Journal::load(const stdfs::path& path, std::optional<std::string> user) {
  Journal journal(path, std::move(user), std::unique_lock(file_mutex(path)));
  std::error_code ec;
  if (!stdfs::exists(path, ec)) return journal;
  auto text = platform::fs::read_text_up_to(path, kJournalFileLimit);
  if (!text || text->size() > kJournalFileLimit) {
    journal.set_aside_pending_ = text.has_value();
    if (!text) journal_log()->warn("The removal journal could not be read: {}", text.error().display());
    return journal;
  }
  auto list = codec::read_lenient_list<Removed>(*text);
  if (!list) {
    journal_log()->warn("The removal journal does not read, and is kept aside before it is written again: {}",
                        list.error().display());
    journal.set_aside_pending_ = true;
    return journal;
  }
  journal.entries_ = std::move(list->items);
  // The entries that do read are used even when others do not. The flag makes save copy the whole
  // file first, as the bad entries are lost when it is written again.
  if (!list->bad.empty()) {
    journal_log()->warn(
        "{} removal journal entries do not read, and the journal is kept aside before it is written "
        "again; the first: {}",
        list->bad.size(), list->bad.front().error);
    journal.set_aside_pending_ = true;
  }
  return journal;
}

std::expected<void, std::string> Journal::save() {
  if (set_aside_pending_) {
    const stdfs::path aside = path_.string() + ".unreadable-" + aside_stamp();
    std::error_code ec;
    stdfs::copy_file(path_, aside, stdfs::copy_options::skip_existing, ec);
    // A failed copy ends the save with the flag still set, so the old file is not overwritten and
    // the next save tries the copy again.
    if (ec) return std::unexpected("The unreadable journal could not be kept aside: " + ec.message());
    journal_log()->warn("The removal journal that did not read is kept as {}", aside.string());
    set_aside_pending_ = false;
  }
  const std::string text = codec::to_text(entries_);
  const stdfs::path partial = partial_path(path_);
  std::error_code ec;
  stdfs::create_directories(path_.parent_path(), ec);
  {
    // The stream closes at the end of this block, before the rename; a failed write leaves the
    // journal itself untouched.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return std::unexpected("could not write " + partial.string());
  }
  stdfs::rename(partial, path_, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<Removed, std::string> Journal::record_entry(Removed entry) {
  if (needs_user(entry)) entry.user = user_;
  // A copy for the way back: when the save fails, the list returns to its state before this entry.
  // An older entry with the same id is replaced, and a 101st entry drops off the end, where the
  // oldest is.
  std::vector<Removed> kept = entries_;
  std::erase_if(entries_, [&](const Removed& e) { return e.id == entry.id; });
  entries_.insert(entries_.begin(), std::move(entry));
  if (entries_.size() > kMostJournalEntries) entries_.resize(kMostJournalEntries);
  if (auto saved = save(); !saved) {
    entries_ = std::move(kept);
    return std::unexpected(saved.error());
  }
  return entries_.front();
}

void Journal::forget_entry(const std::string& id) {
  std::erase_if(entries_, [&](const Removed& e) { return e.id == id; });
  if (auto saved = save(); !saved)
    journal_log()->warn("Watching: a removal that did not happen is still listed: {}", saved.error());
}

std::expected<void, std::string> Journal::keep_changes(const std::string& id, std::vector<Change> changes) {
  for (Removed& e : entries_)
    if (e.id == id) e.changes = std::move(changes);
  return save();
}

}  // namespace app_lib::engine::watching::remove
