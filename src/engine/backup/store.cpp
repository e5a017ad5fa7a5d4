#include "engine/backup/store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/error.h"
#include "base/lists.h"
#include "base/log.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "engine/on_threads.h"
#include "platform/fs/file_sync.h"
#include "platform/fs/file_times.h"
#include "platform/fs/fs.h"
#include "platform/fs/listing.h"
#include "platform/system/paths.h"

namespace app_lib::engine::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunk = 65536;
// An index larger than this is not one the store wrote.
constexpr std::size_t kIndexLimit = 256u * 1024 * 1024;

auto store_log() {
  return log::logger("app_lib::engine::backup");
}

std::string ec_text(const std::error_code& ec) {
  return IoError::from(ec).display();
}

fs::path path_of(std::string_view text) {
  return platform::fs::path_of_bytes(text);
}

std::string last_component(std::string_view path_text) {
  const std::string name = text::from_path(path_of(path_text).filename());
  return name.empty() ? std::string("unknown") : name;
}

bool has_dot_dot(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Copies the regular file `from` (never through a link) to a part file
// beside `to` and renames the part file over `to` once it is whole, with the
// permission bits and modification time of `from` (never set-id or sticky
// bits): a copy keeps the mode and time and a restore gives them back. The bytes move the fastest way the file
// systems offer (shared blocks, or a copy inside the kernel). A crash leaves
// at most the part file. The bytes copied. A copy the index will name,
// once it is flushed, goes to the disk at once (`Writeback::Start`), so that
// the flush finds it written.
std::expected<std::uint64_t, std::string> stream_copy(
    const fs::path& from, const fs::path& to,
    platform::fs::Writeback writeback = platform::fs::Writeback::Later) {
  auto source = platform::fs::ReadFile::open(from);
  if (!source) return std::unexpected(source.error().display());
  const fs::path part = to.parent_path() / (".part-" + platform::fs::own_bytes(to.filename()));
  auto copied = platform::fs::copy_to_new_file(*source, part, source->facts().permissions & 0777,
                                               platform::fs::CopyWay::Any, writeback);
  std::error_code ec;
  if (!copied) {
    fs::remove(part, ec);
    return std::unexpected(fmt::format("could not write {}", text::from_path(part)));
  }
  if (auto timed = platform::fs::set_modified(part, source->facts().modified); !timed) {
    fs::remove(part, ec);
    return std::unexpected(timed.error().display());
  }
  fs::rename(part, to, ec);
  if (ec) {
    fs::remove(part, ec);
    return std::unexpected(ec_text(ec));
  }
  return *copied;
}

// Copies made at once beside the caller of a folder back-up, so that the
// kernel copies of several files overlap; more are never waiting than this.
constexpr std::size_t kCopiesAtOnce = 4;
constexpr std::size_t kCopiesWaiting = 32;

// Copies handed over in order and taken back in the same order, made by a
// few helper threads meanwhile. A copy no helper has started when it is
// taken is made by the caller, so the work goes on even where no thread
// could be started.
class ParallelCopies {
 public:
  explicit ParallelCopies(std::size_t helpers) {
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // fewer at once
      }
    }
  }
  ~ParallelCopies() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }
  ParallelCopies(const ParallelCopies&) = delete;
  ParallelCopies& operator=(const ParallelCopies&) = delete;

  // The ticket to take the copy's outcome with.
  std::size_t add(fs::path from, fs::path to) {
    std::size_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(Job{std::move(from), std::move(to)});
      ticket = first_ + jobs_.size() - 1;
    }
    changed_.notify_one();
    return ticket;
  }
  // Waits for the oldest copy not yet taken, which `ticket` must name.
  std::expected<std::uint64_t, std::string> take(std::size_t ticket) {
    std::unique_lock lock(mutex_);
    Job& job = jobs_.at(ticket - first_);
    if (job.state == Job::Waiting) {
      job.state = Job::Running;
      lock.unlock();
      job.outcome = stream_copy(job.from, job.to, platform::fs::Writeback::Start);
      lock.lock();
      job.state = Job::Done;
    }
    changed_.wait(lock, [&] { return job.state == Job::Done; });
    auto outcome = std::move(job.outcome);
    jobs_.pop_front();
    ++first_;
    if (next_ > 0) --next_;
    return outcome;
  }

 private:
  struct Job {
    fs::path from;
    fs::path to;
    enum State { Waiting, Running, Done } state = Waiting;
    std::expected<std::uint64_t, std::string> outcome = 0;
  };
  void help() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The oldest copy nobody has started.
      while (next_ < jobs_.size() && jobs_[next_].state != Job::Waiting) ++next_;
      if (next_ < jobs_.size()) {
        Job& job = jobs_[next_];
        job.state = Job::Running;
        lock.unlock();
        auto outcome = stream_copy(job.from, job.to, platform::fs::Writeback::Start);
        lock.lock();
        job.outcome = std::move(outcome);
        job.state = Job::Done;
        changed_.notify_all();
        continue;
      }
      if (stopping_) return;
      changed_.wait(lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // The copies not yet taken, oldest first; references to them stay valid
  // while others are added at the back.
  std::deque<Job> jobs_;
  std::size_t first_ = 0;  // the ticket of the front job
  std::size_t next_ = 0;   // no job before this index waits to be started
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

std::string aside_name() {
  std::string stamp = DateTime::now().to_rfc3339_seconds_z();
  std::erase(stamp, ':');
  std::erase(stamp, '-');
  return std::string(kIndexFile) + ".unreadable-" + stamp;
}

std::int64_t nanoseconds_of(platform::fs::FileTime t) {
  return static_cast<std::int64_t>(t.time_since_epoch().count());
}

// A folder's path text without the separators at its end (the root stays).
std::string_view without_trailing_separators(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

}  // namespace

FolderFacts folder_facts_of(const fs::path& file) {
  auto facts = platform::fs::facts_of(file.parent_path());
  if (!facts || facts->kind != platform::fs::FileKind::folder) return {};
  return FolderFacts{facts->permissions & 0777, nanoseconds_of(facts->modified)};
}

void give_back_modified(const fs::path& path, std::optional<std::int64_t> modified_ns) {
  if (!modified_ns) return;
  (void)platform::fs::set_modified(path, platform::fs::FileTime(std::chrono::nanoseconds(*modified_ns)));
}

void FolderTouchUps::add(const fs::path& folder, const FolderFacts& facts) {
  if (!facts.mode && !facts.modified_ns) return;
  folders_.emplace_back(folder, facts);
}

void FolderTouchUps::merge(FolderTouchUps&& other) {
  std::move(other.folders_.begin(), other.folders_.end(), std::back_inserter(folders_));
  other.folders_.clear();
}

void FolderTouchUps::apply() {
  // One folder named twice takes the facts added last; the deepest first.
  std::set<fs::path> seen;
  std::vector<std::pair<fs::path, FolderFacts>> chosen;
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
    if (seen.insert(it->first).second) chosen.push_back(std::move(*it));
  const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
  for (const auto& [folder, facts] : chosen) {
    auto now = platform::fs::facts_of(folder);
    if (!now || now->kind != platform::fs::FileKind::folder) continue;
    if (facts.mode) (void)platform::fs::set_permissions_of(folder, *facts.mode);
    give_back_modified(folder, facts.modified_ns);
  }
  folders_.clear();
}

void count_restore(FolderRestore& outcome, const std::string& path,
                   const std::expected<KeepResult, std::string>& one) {
  if (!one) {
    outcome.not_restored.push_back(FileFailure{path, one.error()});
  } else if (one->could_not_keep) {
    outcome.not_restored.push_back(
        FileFailure{path, "What is there now could not be backed up first: " + *one->could_not_keep});
  } else if (one->unchanged) {
    ++outcome.unchanged;
  } else {
    ++outcome.restored;
    if (one->kept_new) ++outcome.kept_new;
  }
}

void touch_up_folder(FolderTouchUps* batch, bool made_folder, const fs::path& folder, const FolderFacts& facts) {
  if (batch) {
    batch->add(folder, facts);
  } else if (made_folder) {
    FolderTouchUps now;
    now.add(folder, facts);
    now.apply();
  }
}

std::vector<FolderRecord> tree_folders_of(std::span<const std::string> folders) {
  std::vector<FolderRecord> out;
  for (const auto& folder : folders) {
    auto facts = platform::fs::facts_of(path_of(folder));
    if (!facts || facts->kind != platform::fs::FileKind::folder) continue;
    out.push_back(
        FolderRecord{text::lossy_utf8(folder), facts->permissions & 0777, nanoseconds_of(facts->modified)});
  }
  return out;
}

void recreate_tree_folders(TreeFolders recorded, std::string_view folder, FolderTouchUps& batch) {
  // Oldest back-up first, so that the newest facts are added last and win.
  std::stable_sort(recorded.begin(), recorded.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::string_view top = without_trailing_separators(folder);
  for (const auto& [when, records] : recorded) {
    for (const auto& record : records) {
      if (record.path != top && !lies_inside(record.path, top)) continue;
      const fs::path path = path_of(record.path);
      if (!check_restore_target(path)) continue;
      auto facts = platform::fs::facts_of(path);
      if (facts && facts->kind != platform::fs::FileKind::folder) continue;
      if (!facts) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) continue;
      }
      batch.add(path, FolderFacts{record.mode & 0777, record.modified_ns});
    }
  }
}

bool lies_inside(std::string_view path, std::string_view folder) {
  folder = without_trailing_separators(folder);
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

std::expected<void, std::string> check_restore_target(const fs::path& target) {
  if (!target.is_absolute() || has_dot_dot(target))
    return std::unexpected(std::string("That path is not a full path of a file, so nothing was restored."));
  // The person's home folder and the folders that lead to it are the
  // computer's layout, which may well hold a link (a home kept on another
  // disk); only the folders below it are checked.
  const auto plain = [](const fs::path& p) {
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  const auto home = platform::home_folder();
  const std::string home_text = home ? plain(*home) : std::string();
  for (fs::path folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (!home_text.empty() && plain(folder) == home_text) break;
    auto facts = platform::fs::facts_of(folder);
    if (facts && facts->kind == platform::fs::FileKind::link) {
      return std::unexpected(fmt::format("The folder {} is reached through a link, so nothing was restored.",
                                         text::quoted_cut(text::from_path(folder), text::kQuotedChars)));
    }
    if (folder == folder.root_path()) break;
  }
  return {};
}

std::expected<void, std::string> check_stored_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::unexpected(
        fmt::format("The stored name {} is not a plain file name, so nothing was restored.",
                    text::quoted_cut(name, text::kQuotedChars)));
  }
  return {};
}

std::expected<fs::path, std::string> restore_target_in(const fs::path& folder, std::string_view name) {
  if (auto plain = check_stored_name(name); !plain) return std::unexpected(plain.error());
  auto folder_facts = platform::fs::facts_of(folder);
  if (!folder_facts || folder_facts->kind != platform::fs::FileKind::folder)
    return std::unexpected(std::string("The chosen folder is not a folder, so nothing was restored."));
  const fs::path target = folder / platform::fs::path_of_bytes(name);
  if (auto allowed = check_restore_target(target); !allowed) return std::unexpected(allowed.error());
  if (auto facts = platform::fs::facts_of(target); facts && facts->kind != platform::fs::FileKind::file)
    return std::unexpected(
        std::string("Something that is not a file is in its place now, so nothing was restored."));
  return target;
}

std::string path_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return fmt::format("{:x}", hash);
}

std::string unquote(std::string_view text) {
  std::string_view t = text::trim_ascii(text);
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
    t = text::trim_ascii(t.substr(1, t.size() - 2));
  }
  return std::string(t);
}

std::expected<bool, std::string> same_contents(const fs::path& a, const fs::path& b) {
  auto first = platform::fs::ReadFile::open(a);
  if (!first) return std::unexpected(first.error().display());
  auto second = platform::fs::ReadFile::open(b);
  if (!second) return std::unexpected(second.error().display());
  if (first->facts().size != second->facts().size) return false;
  std::vector<std::uint8_t> x(kCopyChunk), y(kCopyChunk);
  for (;;) {
    auto got = first->read(x);
    if (!got) return std::unexpected(got.error().display());
    if (*got == 0) return true;
    auto other = second->read(std::span<std::uint8_t>(y.data(), *got));
    if (!other) return std::unexpected(other.error().display());
    if (*other != *got || !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*got), y.begin()))
      return false;
  }
}

std::expected<BackupManager, std::string> BackupManager::open(const fs::path& data_folder,
                                                              StoreLimits limits) {
  BackupManager store(data_folder / kBackupFolder, limits);
  std::error_code ec;
  fs::create_directories(store.folder_, ec);
  if (ec) return std::unexpected("Failed to create backup dir: " + ec_text(ec));
  if (!fs::exists(fs::symlink_status(store.index_file_, ec))) return store;
  auto text = platform::fs::read_text_up_to(store.index_file_, kIndexLimit);
  std::string why;
  if (!text) {
    why = text.error().display();
  } else if (text->size() > kIndexLimit) {
    why = "the file is too large";
  } else if (auto loaded = read_backup_index(*text); !loaded) {
    why = loaded.error().display();
  } else {
    store.index_ = std::move(loaded->index);
    for (const auto& [key, list] : store.index_)
      for (const auto& e : list) store.held_bytes_ += e.size_bytes;
    if (!loaded->complete()) why = fmt::format("{} entries did not read", loaded->unread.size());
  }
  if (why.empty()) return store;
  // Never written over: what did not read stays on disk under its own name.
  const fs::path aside = store.folder_ / aside_name();
  fs::rename(store.index_file_, aside, ec);
  if (ec) {
    return std::unexpected(fmt::format(
        "The backup index could not be read ({}) and could not be set aside: {}", why, ec_text(ec)));
  }
  store_log()->warn("The backup index could not be read whole ({}); it was set aside as {}", why,
                    text::from_path(aside));
  return store;
}

std::expected<void, std::string> BackupManager::save_index() {
  // The index names only copies on the disk: a crash before it is written
  // leaves copies no entry names, never an entry whose copy is not whole.
  // A few copies are flushed each; many, with one flush of the file system.
  constexpr std::size_t kFlushedEach = 4;
  if (unflushed_copies_.size() > kFlushedEach) {
    if (auto flushed = platform::fs::sync_file_system(folder_); !flushed)
      return std::unexpected("Failed to save the backup index: " + flushed.error().display());
  } else {
    for (const auto& copy : unflushed_copies_) {
      // A copy removed meanwhile has nothing to flush; its entry tells it is missing.
      if (auto flushed = platform::fs::sync_file(copy); !flushed && flushed.error().os_code != ENOENT)
        return std::unexpected("Failed to save the backup index: " + flushed.error().display());
    }
  }
  unflushed_copies_.clear();
  ++index_writes_;
  auto written = platform::fs::replace_file(index_file_, backup_index_text(index_));
  if (!written) return std::unexpected("Failed to save the backup index: " + written.error().display());
  return {};
}

void BackupManager::drop(std::vector<BackupEntry>& list, std::size_t at) {
  if (auto copy = stored_copy(list[at])) dropped_copies_.push_back(DroppedCopy{*copy, list[at].backup_path});
  held_bytes_ -= std::min(held_bytes_, list[at].size_bytes);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
}

// The copies of dropped versions go only once the index no longer names
// them: a crash in between leaves a copy no entry lists, never an entry
// without its copy. A copy that a kept entry still names (an index changed
// by hand can name one copy twice) stays, so that entry still restores.
std::expected<void, std::string> BackupManager::save_then_remove_dropped() {
  auto saved = save_index();
  if (saved && !dropped_copies_.empty()) {
    const std::vector<BackupEntry> kept = entries();
    std::error_code ec;
    for (const auto& dropped : dropped_copies_)
      if (lists::collect_backup_rows(kept, dropped.named_as).empty()) fs::remove(dropped.copy, ec);
    dropped_copies_.clear();
  }
  return saved;
}

std::expected<BackupManager::PendingCopy, std::string> BackupManager::begin_version(std::string_view path) {
  const fs::path source = path_of(path);
  auto facts = platform::fs::facts_of(source);
  if (facts && facts->kind == platform::fs::FileKind::folder)
    return std::unexpected(std::string("That is a folder. Back up one file at a time."));
  if (!facts || facts->kind != platform::fs::FileKind::file)
    return std::unexpected(std::string("No file was found at that path."));
  if (facts->size > limits_.largest_file)
    return std::unexpected(fmt::format("File too large for backup (>{}MB)", limits_.largest_file / 1048576));
  if (held_bytes_ + facts->size > limits_.capacity) {
    return std::unexpected(fmt::format("Backup storage limit reached ({}GB). Remove old backups.",
                                       limits_.capacity / 1073741824));
  }
  PendingCopy pending;
  pending.key = text::lossy_utf8(path);
  pending.source = source;
  auto& list = index_[pending.key];
  pending.name = last_component(pending.key);
  const fs::path per_path = folder_ / path_hash(pending.key);
  std::uint32_t version = list.empty() ? 1 : list.back().version + 1;
  std::error_code ec;
  // A copy still on disk under a number keeps that number taken.
  while (fs::exists(fs::symlink_status(
      per_path / platform::fs::path_of_bytes(fmt::format("v{}_{}", version, pending.name)), ec)))
    ++version;
  fs::create_directories(per_path, ec);
  if (ec) {
    if (list.empty()) index_.erase(pending.key);
    return std::unexpected("Failed to create version dir: " + ec_text(ec));
  }
  pending.version = version;
  pending.copy = per_path / platform::fs::path_of_bytes(fmt::format("v{}_{}", version, pending.name));
  pending.counted = facts->size;
  pending.folder = folder_facts_of(source);
  held_bytes_ += pending.counted;
  return pending;
}

std::expected<MadeVersion, std::string> BackupManager::end_version(const PendingCopy& pending,
                                                                   std::expected<std::uint64_t, std::string> copied,
                                                                   std::optional<std::uint32_t> keep) {
  held_bytes_ -= std::min(held_bytes_, pending.counted);
  auto& list = index_[pending.key];
  if (!copied) {
    if (list.empty()) index_.erase(pending.key);
    return std::unexpected("Failed to backup file: " + copied.error());
  }
  unflushed_copies_.push_back(pending.copy);
  MadeVersion made;
  made.entry = BackupEntry{pending.key,         text::from_path(pending.copy), pending.name, *copied,
                           DateTime::now().to_rfc3339_offset(), pending.version,
                           pending.folder.mode, pending.folder.modified_ns};
  list.push_back(made.entry);
  held_bytes_ += made.entry.size_bytes;
  while (list.size() > limits_.versions_per_path) {
    auto victim = std::find_if(list.begin(), list.end(),
                               [&](const BackupEntry& e) { return !keep || e.version != *keep; });
    if (victim == list.end()) break;
    made.removed = victim->version;
    drop(list, static_cast<std::size_t>(victim - list.begin()));
  }
  return made;
}

std::expected<MadeVersion, std::string> BackupManager::add_version(std::string_view path,
                                                                   std::optional<std::uint32_t> keep) {
  auto pending = begin_version(path);
  if (!pending) return std::unexpected(pending.error());
  return end_version(*pending, stream_copy(pending->source, pending->copy, platform::fs::Writeback::Start), keep);
}

std::expected<MadeVersion, std::string> BackupManager::back_up_file(std::string_view path,
                                                                    std::optional<std::uint32_t> keep) {
  auto made = add_version(path, keep);
  if (!made) return made;
  if (auto saved = save_then_remove_dropped(); !saved) return std::unexpected(saved.error());
  return made;
}

std::expected<FolderListing, std::string> plain_files_of(std::string_view path, std::uint64_t largest) {
  const fs::path folder = path_of(path);
  auto facts = platform::fs::facts_of(folder);
  if (!facts || facts->kind != platform::fs::FileKind::folder)
    return std::unexpected(std::string("Directory does not exist"));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected("Failed to read directory: " + ec_text(ec));
  FolderListing listing;
  while (auto entry = platform::fs::read_dir_next_ok(it)) {
    auto child = platform::fs::facts_of(entry->path());
    if (!child || child->kind != platform::fs::FileKind::file) continue;
    if (child->size > largest) {
      listing.refused.push_back(FileFailure{text::from_path(entry->path()),
                                            fmt::format("File too large for backup (>{}MB)", largest / 1048576)});
      continue;
    }
    listing.files.push_back(entry->path());
    listing.sizes.push_back(child->size);
  }
  return listing;
}

std::expected<std::vector<std::string>, std::string> folders_to_back_up(std::string_view path, bool subfolders) {
  const fs::path top = path_of(path);
  auto facts = platform::fs::facts_of(top);
  if (!facts || facts->kind != platform::fs::FileKind::folder)
    return std::unexpected(std::string("Directory does not exist"));
  std::vector<std::string> folders{std::string(path)};
  if (!subfolders) return folders;
  // Breadth first, each folder's sub-folders in listing order; a link to a
  // folder is not one.
  for (std::size_t at = 0; at < folders.size(); ++at) {
    std::error_code ec;
    fs::directory_iterator it(path_of(folders[at]), ec);
    if (ec) continue;  // its own listing tells why
    while (auto entry = platform::fs::read_dir_next_ok(it)) {
      auto child = platform::fs::facts_of(entry->path());
      if (child && child->kind == platform::fs::FileKind::folder)
        folders.push_back(platform::fs::own_bytes(entry->path()));
    }
  }
  return folders;
}

std::expected<FolderListing, std::string> files_to_back_up(std::span<const std::string> folders,
                                                           std::uint64_t largest) {
  FolderListing all;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto listed = plain_files_of(folders[i], largest);
    if (!listed) {
      if (i == 0) return std::unexpected(listed.error());
      all.refused.push_back(FileFailure{text::lossy_utf8(folders[i]), listed.error()});
      continue;
    }
    std::move(listed->files.begin(), listed->files.end(), std::back_inserter(all.files));
    all.sizes.insert(all.sizes.end(), listed->sizes.begin(), listed->sizes.end());
    std::move(listed->refused.begin(), listed->refused.end(), std::back_inserter(all.refused));
  }
  return all;
}

std::expected<FolderBackup, std::string> BackupManager::back_up_directory(std::string_view path, bool subfolders,
                                                                          const FolderProgress& progress) {
  auto folders = folders_to_back_up(path, subfolders);
  if (!folders) return std::unexpected(folders.error());
  auto listed = files_to_back_up(*folders, limits_.largest_file);
  if (!listed) return std::unexpected(listed.error());
  FolderBackup outcome;
  outcome.not_backed_up = std::move(listed->refused);
  const std::uint64_t total = listed->files.size();
  std::uint64_t done = 0;
  // Each file in listing order: checked and numbered here, copied a few at
  // once beside this thread, entered and told here in the same order.
  struct Step {
    std::string text;
    std::expected<PendingCopy, std::string> pending;
    std::size_t ticket = 0;
  };
  std::deque<Step> steps;
  std::set<std::string> in_flight;
  ParallelCopies copies(kCopiesAtOnce);
  auto end_oldest = [&] {
    Step step = std::move(steps.front());
    steps.pop_front();
    std::expected<MadeVersion, std::string> one = std::unexpected(std::string());
    if (step.pending) {
      one = end_version(*step.pending, copies.take(step.ticket), std::nullopt);
      in_flight.erase(step.pending->key);
    } else {
      one = std::unexpected(std::move(step.pending.error()));
    }
    if (one) {
      outcome.backed_up.push_back(std::move(one->entry));
    } else {
      store_log()->warn("Skipping backup of {}: {}", step.text, one.error());
      outcome.not_backed_up.push_back(FileFailure{text::lossy_utf8(step.text), one.error()});
    }
    if (progress) progress(++done, total, step.text);
  };
  for (const auto& file : listed->files) {
    std::string text = platform::fs::own_bytes(file);
    // A path already on its way is numbered only once its copy is entered.
    if (in_flight.contains(text::lossy_utf8(text)))
      while (!steps.empty()) end_oldest();
    Step step{std::move(text), std::unexpected(std::string()), 0};
    step.pending = begin_version(step.text);
    if (step.pending) {
      in_flight.insert(step.pending->key);
      step.ticket = copies.add(step.pending->source, step.pending->copy);
    }
    steps.push_back(std::move(step));
    if (steps.size() > kCopiesWaiting) end_oldest();
  }
  while (!steps.empty()) end_oldest();
  // The tree's folders go on the first version made, so that its restore
  // makes again the folders that hold no file.
  if (subfolders && !outcome.backed_up.empty()) {
    const BackupEntry& first = outcome.backed_up.front();
    for (auto& entry : index_[first.original_path])
      if (entry.version == first.version) entry.tree_folders = tree_folders_of(*folders);
  }
  // The index is written once for all the files; until then a crash leaves
  // copies no entry names, and their numbers are never given again.
  if (!outcome.backed_up.empty() || !dropped_copies_.empty()) {
    if (auto saved = save_then_remove_dropped(); !saved) return std::unexpected(saved.error());
  }
  return outcome;
}

std::vector<BackupEntry> BackupManager::versions_of(std::string_view path) const {
  auto it = index_.find(std::string(path));
  return it == index_.end() ? std::vector<BackupEntry>{} : it->second;
}

std::expected<void, std::string> BackupManager::delete_version(std::string_view path, std::uint32_t version) {
  auto it = index_.find(std::string(path));
  if (it == index_.end()) return std::unexpected(std::string("No backup found for this file"));
  auto& list = it->second;
  auto entry =
      std::find_if(list.begin(), list.end(), [&](const BackupEntry& e) { return e.version == version; });
  if (entry == list.end()) return std::unexpected(fmt::format("Version {} not found", version));
  drop(list, static_cast<std::size_t>(entry - list.begin()));
  if (list.empty()) index_.erase(it);
  return save_then_remove_dropped();
}

std::expected<const BackupEntry*, std::string> BackupManager::chosen(
    std::string_view path, std::optional<std::uint32_t> version) const {
  auto it = index_.find(std::string(path));
  if (it == index_.end()) return std::unexpected(std::string("No backup found for this file"));
  const auto& list = it->second;
  if (!version) {
    if (list.empty()) return std::unexpected(std::string("No backup versions available"));
    return &list.back();
  }
  auto entry =
      std::find_if(list.begin(), list.end(), [&](const BackupEntry& e) { return e.version == *version; });
  if (entry == list.end()) return std::unexpected(fmt::format("Version {} not found", *version));
  return &*entry;
}

// The entry's copy, only when it lies in its own folder of this store and is a
// regular file: an index changed by hand cannot make a restore read elsewhere.
std::expected<fs::path, std::string> BackupManager::stored_copy(const BackupEntry& entry) const {
  const fs::path copy = path_of(entry.backup_path).lexically_normal();
  const fs::path expected_folder = (folder_ / path_hash(entry.original_path)).lexically_normal();
  auto facts = platform::fs::facts_of(copy);
  if (copy.parent_path() != expected_folder || !facts || facts->kind != platform::fs::FileKind::file)
    return std::unexpected(std::string("Backup file is missing"));
  return copy;
}

std::expected<KeepResult, std::string> BackupManager::restore(std::string_view path,
                                                              std::optional<std::uint32_t> version,
                                                              bool keep_current) {
  return restore_one(path, version, keep_current, nullptr);
}

std::expected<KeepResult, std::string> BackupManager::restore_one(std::string_view path,
                                                                  std::optional<std::uint32_t> version,
                                                                  bool keep_current, FolderTouchUps* touch_ups,
                                                                  std::unique_lock<std::mutex>* guard) {
  auto entry = chosen(path, version);
  if (!entry) return std::unexpected(entry.error());
  const BackupEntry chosen_entry = **entry;
  auto copy = stored_copy(chosen_entry);
  if (!copy) return std::unexpected(copy.error());
  const fs::path target = path_of(path);
  if (auto allowed = check_restore_target(target); !allowed) return std::unexpected(allowed.error());
  KeepResult result;
  result.version = chosen_entry.version;
  auto facts = platform::fs::facts_of(target);
  std::error_code ec;
  bool made_folder = false;
  if (!facts) {
    if (target.has_parent_path()) {
      made_folder = !platform::fs::facts_of(target.parent_path());
      fs::create_directories(target.parent_path(), ec);
      if (ec) return std::unexpected("Failed to create restore directory: " + ec_text(ec));
    }
  } else {
    if (facts->kind != platform::fs::FileKind::file)
      return std::unexpected(
          std::string("Something that is not a file is in its place now, so nothing was restored."));
    if (same_contents(target, *copy).value_or(false)) {
      result.kept_as = chosen_entry.version;
      result.unchanged = true;
      return result;
    }
    for (const auto& other : versions_of(path)) {
      if (other.version == chosen_entry.version) continue;
      auto other_copy = stored_copy(other);
      if (other_copy && same_contents(target, *other_copy).value_or(false)) {
        result.kept_as = other.version;
        break;
      }
    }
    if (!result.kept_as && !keep_current) {
      result.not_kept = true;
    } else if (!result.kept_as) {
      // Within a folder's restore the index is written once, at its end.
      auto kept = touch_ups ? add_version(path, chosen_entry.version) : back_up_file(path, chosen_entry.version);
      if (!kept) {
        result.could_not_keep = kept.error();
        return result;
      }
      result.kept_as = kept->entry.version;
      result.kept_new = true;
      result.removed = kept->removed;
    }
  }
  // The part file is renamed over the target, so a link put there meanwhile
  // is replaced, never written through. It takes the copy's mode and time.
  // The copy stays whole while the index changes: a copy is only removed
  // once a saved index no longer names it.
  if (guard) guard->unlock();
  auto written = stream_copy(*copy, target);
  if (guard) guard->lock();
  if (!written) return std::unexpected("Failed to restore file: " + written.error());
  touch_up_folder(touch_ups, made_folder, target.parent_path(),
                  FolderFacts{chosen_entry.folder_mode, chosen_entry.folder_modified_ns});
  return result;
}

std::expected<FolderRestore, std::string> BackupManager::restore_folder(std::string_view folder,
                                                                        bool keep_current) {
  std::vector<std::string> paths;
  for (const auto& [key, list] : index_)
    if (!list.empty() && lies_inside(key, folder)) paths.push_back(key);
  if (paths.empty()) return std::unexpected(std::string("No backup found for this folder"));
  // The folders the held versions recorded, taken before the restore adds
  // versions of what was in place.
  TreeFolders recorded;
  // (on any file's versions: a tree's folders go on its first file, which
  // may lie outside a sub-folder restored).
  for (const auto& [key, list] : index_)
    for (const auto& entry : list)
      if (!entry.tree_folders.empty()) recorded.emplace_back(entry.backed_up_at, entry.tree_folders);
  FolderRestore outcome;
  FolderTouchUps touch_ups;
  // Several files at once: the index is read and changed under one lock,
  // the files written beside each other.
  std::mutex index_lock;
  std::vector<std::optional<std::expected<KeepResult, std::string>>> outcomes(paths.size());
  on_threads(paths.size(), kRestoresAtOnce, [&](std::size_t at) {
    std::unique_lock guard(index_lock);
    outcomes[at] = restore_one(paths[at], std::nullopt, keep_current, &touch_ups, &guard);
  });
  for (std::size_t at = 0; at < paths.size(); ++at) count_restore(outcome, paths[at], *outcomes[at]);
  if (outcome.kept_new > 0 || !dropped_copies_.empty()) {
    if (auto saved = save_then_remove_dropped(); !saved) return std::unexpected(saved.error());
  }
  recreate_tree_folders(std::move(recorded), folder, touch_ups);
  touch_ups.apply();
  return outcome;
}

std::expected<fs::path, std::string> BackupManager::restore_into(std::string_view path,
                                                                 std::optional<std::uint32_t> version,
                                                                 const fs::path& folder) {
  auto entry = chosen(path, version);
  if (!entry) return std::unexpected(entry.error());
  const BackupEntry chosen_entry = **entry;
  auto copy = stored_copy(chosen_entry);
  if (!copy) return std::unexpected(copy.error());
  auto target = restore_target_in(folder, chosen_entry.file_name);
  if (!target) return std::unexpected(target.error());
  auto written = stream_copy(*copy, *target);
  if (!written) return std::unexpected("Failed to restore file: " + written.error());
  return *target;
}

BackupTotals BackupManager::statistics() const {
  BackupTotals totals;
  for (const auto& [key, list] : index_) {
    if (!list.empty()) ++totals.total_files;
    totals.total_versions += list.size();
    for (const auto& e : list) totals.total_size_bytes += e.size_bytes;
  }
  totals.backup_dir = text::from_path(folder_);
  totals.max_versions = limits_.versions_per_path;
  return totals;
}

std::vector<BackupEntry> BackupManager::entries() const {
  std::vector<BackupEntry> out;
  for (const auto& [key, list] : index_) out.insert(out.end(), list.begin(), list.end());
  return out;
}

}  // namespace app_lib::engine::backup
