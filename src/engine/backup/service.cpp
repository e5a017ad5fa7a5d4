#include "engine/backup/service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/error.h"
#include "base/log.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "engine/backup_vault/vault.h"
#include "engine/hasher.h"
#include "engine/on_threads.h"
#include "engine/trailing_hasher.h"
#include "net/pipe/pipe_settings.h"
#include "platform/fs/file_sync.h"
#include "platform/fs/file_times.h"
#include "platform/fs/fs.h"
#include "store/seal/seal.h"

namespace app_lib::engine::backup {

namespace fs = std::filesystem;
namespace ops = protection_service::ops;

namespace {

auto service_backup_log() {
  return log::logger("app_lib::engine::backup");
}

// The service's pipe serves each account a share of its connections at
// once, and a folder's files go several at once beside the app's own other
// requests: a request refused only for that share is asked again once the
// account's other requests have had a moment to end.
std::expected<json::Value, std::string> ask_patiently(const Ask& ask, const protection_service::Request& request) {
  auto answer = ask(request);
  for (int tries = 0; !answer && answer.error() == protection_service::pipe::kTooManyFromAccount && tries < 250;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = ask(request);
  }
  return answer;
}

template <class T>
std::expected<T, std::string> asked_as(const Ask& ask, protection_service::Request request) {
  auto answer = ask_patiently(ask, request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto read = codec::from_value<T>(*answer);
  if (!read)
    return std::unexpected("The protection service's answer could not be read: " + read.error().display());
  return std::move(*read);
}

std::string name_of(std::string_view original_path) {
  const std::string name = text::from_path(platform::fs::path_of_bytes(original_path).filename());
  return name.empty() ? std::string(original_path) : name;
}

// The local store's first tests of a file to back up, with its texts.
std::expected<void, std::string> check_file_to_back_up(const fs::path& source) {
  auto facts = platform::fs::facts_of(source);
  if (facts && facts->kind == platform::fs::FileKind::folder)
    return std::unexpected(std::string("That is a folder. Back up one file at a time."));
  if (!facts || facts->kind != platform::fs::FileKind::file)
    return std::unexpected(std::string("No file was found at that path."));
  if (facts->size > StoreLimits{}.largest_file)
    return std::unexpected(std::string("File too large for backup (>100MB)"));
  return {};
}

// Restored files of at least this many bytes start for the disk as soon as
// they are written.
constexpr std::size_t kWritebackNowFrom = 65536;

// How a restored file reaches the disk: flushed before it takes its name
// (one file restored), or left to one flush of the file system after the
// last file of a folder's restore.
enum class RestoreFlush { Now, Later };

// Writes the bytes at the target through a fresh file renamed into place, so
// a link put there is replaced and never written through. The file gets the
// permission bits and modification time kept with the version; one kept
// without them gets the process's usual mode and the time of writing.
std::expected<void, std::string> write_restored(const fs::path& target, std::span<const std::uint8_t> bytes,
                                                const KeptVersion& kept, RestoreFlush flush) {
  if (flush == RestoreFlush::Later) {
    const fs::path part = target.parent_path() / (".part-" + platform::fs::own_bytes(target.filename()));
    std::error_code ec;
    auto done = [&]() -> std::expected<void, IoError> {
      auto file = platform::fs::AppendFile::create(part, kept.mode.value_or(0666) & 0777);
      if (!file) return std::unexpected(file.error());
      if (auto written = file->append(bytes); !written) return std::unexpected(written.error());
      // The disk starts on a larger file at once, while the others are
      // fetched, so that the one flush after the last has less left to do;
      // small ones wait for it, where one request to the disk takes many.
      if (bytes.size() >= kWritebackNowFrom) file->start_writeback();
      if (kept.mode) {
        if (auto given = platform::fs::set_permissions_of(part, *kept.mode); !given)
          return std::unexpected(given.error());
      }
      return {};
    }();
    if (done) {
      give_back_modified(part, kept.modified_ns);
      fs::rename(part, target, ec);
      if (!ec) return {};
      done = std::unexpected(IoError::from(ec));
    }
    fs::remove(part, ec);
    return std::unexpected("Failed to restore file: " + done.error().display());
  }
  auto file = platform::fs::NewFile::create(target, 0666, platform::fs::NewFile::Temp::Unique);
  if (!file) return std::unexpected("Failed to restore file: " + file.error().display());
  if (auto written = file->write(bytes); !written)
    return std::unexpected("Failed to restore file: " + written.error().display());
  if (kept.mode) {
    if (auto given = file->set_permissions(*kept.mode & 0777); !given)
      return std::unexpected("Failed to restore file: " + given.error().display());
  }
  if (auto done = file->commit(); !done)
    return std::unexpected("Failed to restore file: " + done.error().display());
  give_back_modified(target, kept.modified_ns);
  return {};
}

const KeptVersion* chosen_version(const std::vector<KeptVersion>& versions,
                                  std::optional<std::uint32_t> version) {
  if (!version) return versions.empty() ? nullptr : &versions.back();
  auto it = std::find_if(versions.begin(), versions.end(),
                         [&](const KeptVersion& k) { return k.version == *version; });
  return it == versions.end() ? nullptr : &*it;
}

std::expected<const KeptVersion*, std::string> pick(const std::vector<KeptVersion>& versions,
                                                    std::optional<std::uint32_t> version) {
  const KeptVersion* chosen = chosen_version(versions, version);
  if (chosen) return chosen;
  if (version) return std::unexpected(fmt::format("Version {} not found", *version));
  return std::unexpected(std::string("No backup found for this file"));
}

}  // namespace

BackupEntry shown_as_entry(const KeptVersion& kept) {
  return BackupEntry{kept.original_path, "",          name_of(kept.original_path), kept.size_bytes,
                     kept.backed_up_at,  kept.version};
}

namespace {

// One piece of a file read, hashed and encoded for sending; no bytes at the
// file's end.
struct ReadPiece {
  std::string text;
  std::size_t size = 0;
  std::string failure;
};

// Reads a file's pieces in order, each added to the running digest. A file
// of more than one piece is read one piece ahead on a thread of its own, so
// that the next piece is ready while the one before it is being sent; where
// hashing behind pays, its digest is brought up to date on a thread of its
// own too, so that reading and hashing overlap as well.
// A piece read fits the vault's bound, so its buffer can be used again.
static_assert(kUploadPiece <= backup_vault::kLargestPiece);

class PieceSource {
 public:
  PieceSource(platform::fs::ReadFile& file, hasher::Sha256& sha, bool ahead)
      : file_(file), sha_(sha), buffer_(kUploadPiece) {
    if (!ahead) return;
    if (hasher::hashing_behind_pays()) {
      try {
        behind_ = std::make_unique<hasher::TrailingSha256>(
            [this](std::vector<std::uint8_t> done) { spare_.give(std::move(done)); });
      } catch (const std::system_error&) {
        // No thread: the pieces are hashed as they are read.
      }
    }
    try {
      helper_ = std::thread([this] { read_ahead(); });
    } catch (const std::system_error&) {
      // No thread: each piece is read when it is asked for.
    }
  }
  PieceSource(const PieceSource&) = delete;
  PieceSource& operator=(const PieceSource&) = delete;
  ~PieceSource() {
    if (!helper_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    helper_.join();
  }

  ReadPiece next() {
    if (!helper_.joinable()) return read_one();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_.has_value(); });
    ReadPiece piece = std::move(*ready_);
    ready_.reset();
    lock.unlock();
    changed_.notify_all();
    return piece;
  }
  // The digest of every piece read, once the last has been.
  std::string finish_hex() { return behind_ ? behind_->finish_hex() : sha_.finish_hex(); }

 private:
  ReadPiece read_one() {
    auto got = file_.read(buffer_);
    if (!got) return {"", 0, "The file could not be read: " + got.error().display()};
    const std::span<const std::uint8_t> piece(buffer_.data(), *got);
    ReadPiece read{seal::base64_encode(piece), *got, ""};
    if (!behind_) {
      sha_.update(piece);
      return read;
    }
    if (*got == 0) return read;
    buffer_.resize(*got);
    behind_->add(std::move(buffer_));
    buffer_ = spare_.take();
    buffer_.resize(kUploadPiece);
    return read;
  }
  void read_ahead() {
    for (;;) {
      ReadPiece piece = read_one();
      const bool last = piece.size == 0;
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ready_ || stop_; });
      if (stop_) return;
      ready_ = std::move(piece);
      lock.unlock();
      changed_.notify_all();
      if (last) return;
    }
  }

  platform::fs::ReadFile& file_;
  hasher::Sha256& sha_;
  std::vector<std::uint8_t> buffer_;
  // Buffers of pieces hashed behind, given back to be read into again.
  backup_vault::PieceBuffers spare_;
  // After the buffers it gives back: it ends first.
  std::unique_ptr<hasher::TrailingSha256> behind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ReadPiece> ready_;
  bool stop_ = false;
  std::thread helper_;
};

}  // namespace

std::expected<Kept, std::string> upload_version(const Ask& ask, std::string_view source_path,
                                                const fs::path& file, std::optional<std::uint32_t> restoring,
                                                std::optional<std::string> backed_up_at,
                                                const FolderFacts& folder,
                                                std::vector<FolderRecord> tree_folders) {
  auto source = platform::fs::ReadFile::open(file);
  if (!source) return std::unexpected("The file could not be read: " + source.error().display());
  const std::uint64_t length = source->facts().size;
  auto upload = asked_as<std::string>(
      ask, ops::BackupBegin{std::string(source_path), length, std::move(backed_up_at), restoring,
                            source->facts().permissions,
                            static_cast<std::int64_t>(source->facts().modified.time_since_epoch().count()),
                            folder.mode, folder.modified_ns, std::move(tree_folders)});
  if (!upload) return std::unexpected(upload.error());
  std::string failure;
  std::string digest;
  hasher::Sha256 sha;
  {
    PieceSource pieces(*source, sha, length > kUploadPiece);
    std::uint64_t sent = 0;
    for (;;) {
      ReadPiece piece = pieces.next();
      if (!piece.failure.empty()) {
        failure = std::move(piece.failure);
        break;
      }
      if (piece.size == 0) {
        if (sent != length) failure = "The file changed while it was being backed up. Try again.";
        break;
      }
      auto taken = ask_patiently(ask, ops::BackupPiece{*upload, sent, std::move(piece.text)});
      if (!taken) {
        failure = std::move(taken.error());
        break;
      }
      sent += piece.size;
    }
    if (failure.empty()) digest = pieces.finish_hex();
  }
  if (failure.empty()) return asked_as<Kept>(ask, ops::BackupKeep{*upload, std::move(digest)});
  (void)ask(ops::BackupAbandon{*upload});
  return std::unexpected(std::move(failure));
}

std::expected<std::vector<std::uint8_t>, std::string> read_version(const Ask& ask, const KeptVersion& kept) {
  std::vector<std::uint8_t> bytes;
  // Two bytes over, for the padding of a piece decoded into it.
  bytes.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(kept.size_bytes, StoreLimits{}.largest_file)) + 2);
  // The first piece (for most versions the only one) is decoded straight
  // into the version's bytes; later ones through one buffer they share.
  std::vector<std::uint8_t> piece;
  while (bytes.size() < kept.size_bytes) {
    auto text = asked_as<std::string>(ask, ops::BackupRead{kept.id, bytes.size(), kReadPiece});
    if (!text) return std::unexpected(text.error());
    const bool first = bytes.empty();
    if (!seal::base64_decode_into(*text, first ? bytes : piece))
      return std::unexpected(std::string("The backup could not be read."));
    if (first) {
      if (bytes.empty()) break;
      continue;
    }
    if (piece.empty()) break;
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  if (hasher::sha256_hex(std::span<const std::uint8_t>(bytes)) != kept.sha256)
    return std::unexpected(std::string("The backup's bytes are not what was kept, so nothing was restored."));
  return bytes;
}

std::expected<BackupEntry, std::string> service_back_up_file(const Ask& ask, std::string_view path,
                                                             std::vector<FolderRecord> tree_folders) {
  const fs::path source = platform::fs::path_of_bytes(path);
  if (auto fits = check_file_to_back_up(source); !fits) return std::unexpected(fits.error());
  auto kept = upload_version(ask, text::lossy_utf8(path), source, std::nullopt, std::nullopt,
                             folder_facts_of(source), std::move(tree_folders));
  if (!kept) return std::unexpected(kept.error());
  return shown_as_entry(kept->version);
}

std::expected<FolderBackup, std::string> service_back_up_directory(const Ask& ask, std::string_view path,
                                                                   bool subfolders,
                                                                   const FolderProgress& progress) {
  auto folders = folders_to_back_up(path, subfolders);
  if (!folders) return std::unexpected(folders.error());
  auto files = files_to_back_up(*folders, StoreLimits{}.largest_file);
  if (!files) return std::unexpected(files.error());
  // As many uploads at once as the vault takes of one account, so that one
  // file's round trips and flush overlap the others'. The largest files go
  // up first, so that a large one is not left to go up alone after the
  // small ones have ended, while the others could have kept the places
  // busy beside it. The entries are answered in listing order; progress
  // tells each file as it ends.
  const std::size_t count = files->files.size();
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files->sizes[a] > files->sizes[b]; });
  std::vector<std::optional<std::expected<BackupEntry, std::string>>> outcomes(count);
  std::mutex mutex;
  std::uint64_t done = 0;
  // Once the vault holds all the versions it may, every later file would
  // get the same answer: each is refused with it without asking again.
  std::optional<std::string> full;
  // The tree's folders go with the first uploads started, as much on each
  // as a version carries, so that its restore makes again the folders that
  // hold no file.
  const auto tree = split_tree_folders(subfolders ? tree_folders_of(*folders) : std::vector<FolderRecord>{},
                                       kTreeFoldersPerVersion);
  if (tree.size() > count && count > 0)
    service_backup_log()->warn(
        "Backups: {} has more folders than its files can record; a restore makes "
        "again only some of its empty folders",
        text::lossy_utf8(path));
  const auto tree_part = [&](std::size_t i) {
    return i < tree.size() ? tree[i] : std::vector<FolderRecord>{};
  };
  on_threads(count, backup_vault::kUploadsAtOnce, [&](std::size_t i) {
    const std::size_t at = order[i];
    const auto& file = files->files[at];
    std::expected<BackupEntry, std::string> one = std::unexpected(std::string());
    {
      std::lock_guard lock(mutex);
      if (full) one = std::unexpected(*full);
    }
    if (one || one.error().empty()) {
      one = service_back_up_file(ask, platform::fs::own_bytes(file), tree_part(i));
      // Another upload of the account (not of this folder) may hold the
      // last place for a moment: the file waits for it rather than being
      // skipped.
      for (int tries = 0; !one && one.error() == backup_vault::kTooManyUploads && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        one = service_back_up_file(ask, platform::fs::own_bytes(file), tree_part(i));
      }
    }
    std::lock_guard lock(mutex);
    if (!one) {
      service_backup_log()->warn("Skipping backup of {}: {}", text::from_path(file), one.error());
      if (one.error().starts_with(backup_vault::kNoMoreVersions)) full = one.error();
    }
    outcomes[at] = std::move(one);
    if (progress) progress(++done, count, text::from_path(file));
  });
  FolderBackup made;
  made.not_backed_up = std::move(files->refused);
  for (std::size_t at = 0; at < count; ++at) {
    auto& outcome = *outcomes[at];
    if (outcome) {
      made.backed_up.push_back(std::move(*outcome));
    } else {
      made.not_backed_up.push_back(
          FileFailure{text::lossy_utf8(platform::fs::own_bytes(files->files[at])), std::move(outcome.error())});
    }
  }
  return made;
}

std::expected<std::vector<KeptVersion>, std::string> service_versions_of(const Ask& ask,
                                                                         std::string_view path) {
  auto all = asked_as<std::vector<KeptVersion>>(ask, ops::BackupList{});
  if (!all) return std::unexpected(all.error());
  std::vector<KeptVersion> mine;
  for (auto& k : *all)
    if (k.original_path == path) mine.push_back(std::move(k));
  std::stable_sort(mine.begin(), mine.end(),
                   [](const KeptVersion& a, const KeptVersion& b) { return a.version < b.version; });
  return mine;
}

std::expected<std::vector<BackupEntry>, std::string> service_list(const Ask& ask) {
  auto all = asked_as<std::vector<KeptVersion>>(ask, ops::BackupList{});
  if (!all) return std::unexpected(all.error());
  std::vector<BackupEntry> shown;
  shown.reserve(all->size());
  for (const auto& k : *all) shown.push_back(shown_as_entry(k));
  return shown;
}

std::expected<void, std::string> service_delete_version(const Ask& ask, std::string_view path,
                                                        std::uint32_t version) {
  auto versions = service_versions_of(ask, path);
  if (!versions) return std::unexpected(versions.error());
  const KeptVersion* chosen = chosen_version(*versions, version);
  if (!chosen) return std::unexpected(fmt::format("Version {} not found", version));
  auto gone = ask_patiently(ask, ops::BackupDelete{chosen->id});
  if (!gone) return std::unexpected(gone.error());
  return {};
}

namespace {

// `service_restore` among the path's versions, already listed. Within a
// folder's restore (`touch_ups` given) the file waits for one flush of the
// file system at the end and its folder's facts are left to the caller;
// else a folder the restore made gets them now.
std::expected<KeepResult, std::string> restore_among(const Ask& ask, std::string_view path,
                                                     const std::vector<KeptVersion>& versions,
                                                     std::optional<std::uint32_t> version, bool keep_current,
                                                     FolderTouchUps* touch_ups) {
  auto picked = pick(versions, version);
  if (!picked) return std::unexpected(picked.error());
  const KeptVersion chosen = **picked;
  const fs::path target = platform::fs::path_of_bytes(path);
  if (auto allowed = check_restore_target(target); !allowed) return std::unexpected(allowed.error());
  KeepResult result;
  result.version = chosen.version;
  auto facts = platform::fs::facts_of(target);
  bool made_folder = false;
  if (!facts) {
    std::error_code ec;
    if (target.has_parent_path()) {
      made_folder = !platform::fs::facts_of(target.parent_path());
      fs::create_directories(target.parent_path(), ec);
      if (ec) return std::unexpected("Failed to create restore directory: " + IoError::from(ec).display());
    }
  } else {
    if (facts->kind != platform::fs::FileKind::file)
      return std::unexpected(
          std::string("Something that is not a file is in its place now, so nothing was restored."));
    auto in_place = backup_vault::file_sha256_hex(target);
    if (!in_place) {
      return std::unexpected(fmt::format("What {} holds now could not be read, so nothing was restored: {}",
                                         name_of(chosen.original_path), in_place.error()));
    }
    if (*in_place == chosen.sha256) {
      result.kept_as = chosen.version;
      result.unchanged = true;
      return result;
    }
    for (const auto& other : versions) {
      if (other.version != chosen.version && other.sha256 == *in_place) {
        result.kept_as = other.version;
        break;
      }
    }
    if (!result.kept_as && keep_current) {
      auto kept = upload_version(ask, path, target, chosen.version, std::nullopt, folder_facts_of(target));
      if (!kept) {
        result.could_not_keep = kept.error();
        return result;
      }
      result.kept_as = kept->version.version;
      result.kept_new = true;
      result.removed = kept->removed;
    } else if (!result.kept_as) {
      result.not_kept = true;
    }
  }
  auto bytes = read_version(ask, chosen);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written =
          write_restored(target, *bytes, chosen, touch_ups ? RestoreFlush::Later : RestoreFlush::Now);
      !written)
    return std::unexpected(written.error());
  touch_up_folder(touch_ups, made_folder, target.parent_path(),
                  FolderFacts{chosen.folder_mode, chosen.folder_modified_ns});
  return result;
}

}  // namespace

std::expected<KeepResult, std::string> service_restore(const Ask& ask, std::string_view path,
                                                       std::optional<std::uint32_t> version,
                                                       bool keep_current) {
  auto versions = service_versions_of(ask, path);
  if (!versions) return std::unexpected(versions.error());
  return restore_among(ask, path, *versions, version, keep_current, nullptr);
}

std::expected<FolderRestore, std::string> service_restore_folder(const Ask& ask, std::string_view folder,
                                                                 bool keep_current) {
  // The account's versions are listed once for the whole folder.
  auto all = asked_as<std::vector<KeptVersion>>(ask, ops::BackupList{});
  if (!all) return std::unexpected(all.error());
  std::map<std::string, std::vector<KeptVersion>> by_path;
  // The folders recorded by tree back-ups, on any file's versions: a tree's
  // folders go on one of its files, which may lie outside a sub-folder
  // restored.
  TreeFolders recorded;
  for (auto& k : *all) {
    if (!k.tree_folders.empty()) recorded.emplace_back(k.backed_up_at, k.tree_folders);
    if (lies_inside(k.original_path, folder)) by_path[k.original_path].push_back(std::move(k));
  }
  if (by_path.empty()) return std::unexpected(std::string("No backup found for this folder"));
  std::vector<const std::pair<const std::string, std::vector<KeptVersion>>*> paths;
  for (auto& item : by_path) {
    std::stable_sort(item.second.begin(), item.second.end(),
                     [](const KeptVersion& a, const KeptVersion& b) { return a.version < b.version; });
    paths.push_back(&item);
  }
  std::vector<std::optional<std::expected<KeepResult, std::string>>> outcomes(paths.size());
  FolderTouchUps touch_ups;
  std::mutex mutex;
  // Several files at once, so that one file's round trips overlap the
  // others' reading, checking and writing.
  on_threads(paths.size(), kVaultRestoresAtOnce, [&](std::size_t at) {
    FolderTouchUps mine;
    auto one = restore_among(ask, paths[at]->first, paths[at]->second, std::nullopt, keep_current, &mine);
    std::lock_guard lock(mutex);
    outcomes[at] = std::move(one);
    touch_ups.merge(std::move(mine));
  });
  FolderRestore outcome;
  for (std::size_t at = 0; at < paths.size(); ++at) count_restore(outcome, paths[at]->first, *outcomes[at]);
  // The files written go to the disk in one flush, before their folders
  // take back their times.
  if (outcome.restored > 0) (void)platform::fs::sync_file_system(platform::fs::path_of_bytes(folder));
  recreate_tree_folders(std::move(recorded), folder, touch_ups);
  touch_ups.apply();
  return outcome;
}

std::expected<fs::path, std::string> service_restore_into(const Ask& ask, std::string_view path,
                                                          std::optional<std::uint32_t> version,
                                                          const fs::path& folder) {
  auto versions = service_versions_of(ask, path);
  if (!versions) return std::unexpected(versions.error());
  auto picked = pick(*versions, version);
  if (!picked) return std::unexpected(picked.error());
  const KeptVersion chosen = **picked;
  auto target = restore_target_in(folder, name_of(chosen.original_path));
  if (!target) return std::unexpected(target.error());
  auto bytes = read_version(ask, chosen);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_restored(*target, *bytes, chosen, RestoreFlush::Now); !written)
    return std::unexpected(written.error());
  return *target;
}

std::expected<BackupTotals, std::string> service_statistics(const Ask& ask) {
  auto all = asked_as<std::vector<KeptVersion>>(ask, ops::BackupList{});
  if (!all) return std::unexpected(all.error());
  BackupTotals totals;
  std::set<std::string> paths;
  for (const auto& k : *all) {
    paths.insert(k.original_path);
    totals.total_size_bytes += k.size_bytes;
  }
  totals.total_files = paths.size();
  totals.total_versions = all->size();
  totals.backup_dir = "";
  totals.max_versions = 5;
  totals.is_protected = true;
  totals.all_kept_for_days = 7;
  return totals;
}

std::expected<void, std::string> vault_counts_into(const Ask& ask, app_lib::backup::BackupStatus& status) {
  auto all = asked_as<std::vector<KeptVersion>>(ask, ops::BackupList{});
  if (!all) return std::unexpected(all.error());
  std::set<std::string> paths;
  std::optional<DateTime> newest;
  status.total_size_bytes = 0;
  status.latest_backup_at.reset();
  for (const auto& k : *all) {
    paths.insert(k.original_path);
    status.total_size_bytes += k.size_bytes;
    auto at = DateTime::parse_rfc3339(k.backed_up_at);
    if (at && (!newest || *at > *newest)) {
      newest = *at;
      status.latest_backup_at = k.backed_up_at;
    }
  }
  status.files_backed_up = paths.size();
  status.versions = all->size();
  return {};
}

MoveOutcome move_local_versions(const Ask& ask, BackupManager& local) {
  const BackupIndex index = local.index();
  auto outcome = move_into_protected_store(
      index,
      [&](const BackupEntry& entry) -> std::expected<void, std::string> {
        auto copy = local.stored_copy(entry);
        if (!copy) return std::unexpected(copy.error());
        auto kept =
            upload_version(ask, entry.original_path, *copy, std::nullopt, entry.backed_up_at,
                           FolderFacts{entry.folder_mode, entry.folder_modified_ns}, entry.tree_folders);
        if (!kept) return std::unexpected(kept.error());
        return {};
      },
      [&](const BackupEntry& entry) { (void)local.delete_version(entry.original_path, entry.version); });
  for (const auto& line : outcome.warnings) service_backup_log()->warn("{}", line);
  return outcome;
}

}  // namespace app_lib::engine::backup
