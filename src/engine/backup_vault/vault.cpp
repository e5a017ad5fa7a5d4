#include "engine/backup_vault/vault.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/error.h"
#include "base/log.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "engine/hasher.h"
#include "platform/devices/system_info.h"
#include "platform/fs/fs.h"
#include "platform/fs/listing.h"

namespace app_lib::engine::backup_vault {

namespace fs = std::filesystem;

namespace {

auto vault_store_log() {
  return log::logger("app_lib::engine::backup_vault");
}

constexpr std::uint64_t kLeastCounted = 4096;
constexpr std::size_t kRecordLimit = 64 * 1024;
// Bytes of an upload between two starts of the part file's writeback.
constexpr std::uint64_t kWritebackEvery = std::uint64_t{8} << 20;

// 5000 as "5,000".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

}  // namespace

namespace {
std::uint64_t counted(const KeptVersion& v) {
  return std::max(v.size_bytes, kLeastCounted);
}

void tally_in(VersionTally& tally, const KeptVersion& v) {
  tally.numbers[v.original_path].insert(v.version);
  tally.counted_bytes += counted(v);
}

void tally_out(VersionTally& tally, const KeptVersion& v) {
  if (auto it = tally.numbers.find(v.original_path); it != tally.numbers.end()) {
    if (auto one = it->second.find(v.version); one != it->second.end()) it->second.erase(one);
    if (it->second.empty()) tally.numbers.erase(it);
  }
  tally.counted_bytes -= std::min(tally.counted_bytes, counted(v));
}
}  // namespace

void UserVault::recount() {
  tally = {};
  tally.kept_ids.reserve(kept.size());
  for (const auto& v : kept) {
    tally.kept_ids.insert(v.id);
    tally_in(tally, v);
  }
  for (const auto& v : pending) tally_in(tally, v);
}

std::uint32_t UserVault::next_version(std::string_view original_path) const {
  auto it = tally.numbers.find(original_path);
  return it == tally.numbers.end() || it->second.empty() ? 1 : *it->second.rbegin() + 1;
}

void UserVault::add_pending(KeptVersion record) {
  tally_in(tally, record);
  pending.push_back(std::move(record));
}

void UserVault::keep_pending(std::string_view id) {
  auto it = std::find_if(pending.begin(), pending.end(), [&](const KeptVersion& k) { return k.id == id; });
  if (it == pending.end()) return;
  tally.kept_ids.insert(it->id);
  kept.push_back(std::move(*it));
  pending.erase(it);
}

void UserVault::drop_pending(std::string_view id) {
  auto it = std::find_if(pending.begin(), pending.end(), [&](const KeptVersion& k) { return k.id == id; });
  if (it == pending.end()) return;
  tally_out(tally, *it);
  pending.erase(it);
}

bool is_account_key(std::string_view key) {
  if (key.empty() || key.size() > 184) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::expected<BackupVault::Account, std::string> BackupVault::user_vault(std::string_view key) {
  if (!is_account_key(key)) return std::unexpected(std::string(kBadAccount));
  std::lock_guard<std::mutex> lock(accounts_mutex_);
  auto it = accounts_.find(key);
  if (it == accounts_.end()) {
    Account account{root_ / std::string(key), std::make_shared<std::mutex>(), std::make_shared<UserVault>(),
                    std::make_shared<SharedFlush>(), std::make_shared<SharedFlush>(kContentsFlushedEach)};
    it = accounts_.emplace(std::string(key), std::move(account)).first;
  }
  return it->second;
}

UserVault& BackupVault::lock_loaded(const Account& account, std::unique_lock<std::mutex>& lock) {
  lock = std::unique_lock<std::mutex>(*account.mutex);
  UserVault& user = *account.state;
  if (user.loaded) return user;
  std::error_code ec;
  // Uploads never outlive the service.
  fs::remove_all(account.folder / "incoming", ec);
  std::vector<KeptVersion> loaded;
  std::set<std::string> contents;
  std::vector<std::string> records;
  fs::directory_iterator it(account.folder, ec);
  if (!ec) {
    while (auto entry = platform::fs::read_dir_next_ok(it)) {
      const std::string name = text::from_path(entry->path().filename());
      if (name.size() < 4) continue;
      if (name.ends_with(".bak")) {
        contents.insert(name.substr(0, name.size() - 4));
      } else if (name.ends_with(".json.new")) {
        // A record a crash caught before it was named.
        fs::remove(entry->path(), ec);
        ec.clear();
      } else if (name.ends_with(".json")) {
        records.push_back(name.substr(0, name.size() - 5));
      }
    }
    for (const auto& stem : records) {
      const fs::path record = account.folder / (stem + ".json");
      if (!contents.erase(stem)) {
        fs::remove(record, ec);
        continue;
      }
      auto text = platform::fs::read_text_up_to(record, kRecordLimit);
      if (!text) {
        vault_store_log()->warn("Backups: the record {} could not be read, so its version is left alone: {}",
                                stem, text.error().display());
        continue;
      }
      auto kept = codec::from_text<KeptVersion>(*text);
      if (!kept) {
        vault_store_log()->warn("Backups: the record {} could not be read, so its version is left alone: {}",
                                stem, kept.error().display());
        continue;
      }
      if (kept->id != stem) {
        vault_store_log()->warn("Backups: the record {} names another version; left alone", stem);
        continue;
      }
      loaded.push_back(std::move(*kept));
    }
    for (const auto& stem : contents) fs::remove(account.folder / (stem + ".bak"), ec);
  }
  user.kept = std::move(loaded);
  user.loaded = true;
  const DateTime now = wall();
  bool doomed_left = false;
  (void)apply_keep_policy(account.folder, user.kept, now, std::nullopt, &doomed_left);
  user.next_thinning = doomed_left ? std::optional<DateTime>(now) : next_turning_old(user.kept, now);
  user.recount();
  return user;
}

void BackupVault::load_all() {
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return;
  while (auto entry = platform::fs::read_dir_next_ok(it)) {
    auto facts = platform::fs::facts_of(entry->path());
    if (!facts || facts->kind != platform::fs::FileKind::folder) continue;
    auto account = user_vault(text::from_path(entry->path().filename()));
    if (!account) continue;
    std::unique_lock<std::mutex> lock;
    (void)lock_loaded(*account, lock);
  }
}

std::expected<std::vector<KeptVersion>, std::string> BackupVault::list(std::string_view key) {
  auto account = user_vault(key);
  if (!account) return std::unexpected(account.error());
  std::vector<KeptVersion> copy;
  {
    std::unique_lock<std::mutex> lock;
    copy = lock_loaded(*account, lock).kept;
  }
  std::stable_sort(copy.begin(), copy.end(), [](const KeptVersion& a, const KeptVersion& b) {
    if (a.original_path != b.original_path) return a.original_path < b.original_path;
    return a.version < b.version;
  });
  return copy;
}

std::expected<void, std::string> BackupVault::check_limits(const UserVault& user, std::uint64_t size,
                                                           bool with_uploads) const {
  const std::uint64_t count =
      user.kept.size() + user.pending.size() + (with_uploads ? user.uploads.size() : 0);
  if (count >= max_versions) {
    return std::unexpected(
        fmt::format("{}there are {}, the most there can be. Delete some you no longer need.", kNoMoreVersions,
                    grouped(max_versions)));
  }
  std::uint64_t used = std::max(size, kLeastCounted) + user.tally.counted_bytes;
  if (with_uploads)
    for (const auto& [id, up] : user.uploads) used += std::max(up.size, kLeastCounted);
  if (used > max_bytes)
    return std::unexpected(std::string("Backup storage limit reached (2 GB). Remove old backups."));
  return {};
}

std::expected<void, std::string> BackupVault::check_disk_room(const fs::path& incoming,
                                                              std::uint64_t size) const {
  const auto space = platform::system_info::disk_space(incoming);
  if (!space) return {};
  const std::uint64_t needed = size > UINT64_MAX - keep_free ? UINT64_MAX : size + keep_free;
  if (space->free_bytes < needed)
    return std::unexpected(
        std::string("The disk is nearly full, so nothing more is backed up until it has more room."));
  return {};
}

namespace {
// "{id}.json" (which must not exist yet) written whole under its temporary
// name, neither flushed nor named yet.
std::expected<platform::fs::NewFile, std::string> new_record_file(const fs::path& folder,
                                                                  const KeptVersion& record) {
  const fs::path file = folder / (record.id + ".json");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec)))
    return std::unexpected("The backup could not be kept: " +
                           IoError::from(std::make_error_code(std::errc::file_exists)).display());
  const std::string text = codec::to_text(record);
  auto made = platform::fs::NewFile::create(file, 0600, platform::fs::NewFile::Temp::Fixed);
  if (!made) return std::unexpected("The backup could not be kept: " + made.error().display());
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto added = made->write({data, text.size()}); !added)
    return std::unexpected("The backup could not be kept: " + added.error().display());
  return std::move(*made);
}
}  // namespace

std::expected<void, IoError> SharedFlush::flush(const Flush& own, const Flush& whole) {
  std::unique_lock lock(mutex_);
  if (!next_) next_ = std::make_shared<Round>();
  const std::shared_ptr<Round> mine = next_;
  Member me{&own, {}};
  mine->members.push_back(&me);
  while (!mine->done) {
    if (running_) {
      mine->ended.wait(lock);
      continue;
    }
    // No round runs: this caller's starts now with everyone who joined it
    // (no one joins it any more); each member waits until it is done.
    running_ = true;
    next_.reset();
    lock.unlock();
    if (mine->members.size() > each_up_to_) {
      const auto result = whole();
      for (Member* member : mine->members) member->result = result;
    } else {
      for (Member* member : mine->members) member->result = (*member->own)();
    }
    lock.lock();
    mine->done = true;
    running_ = false;
    // This round's members learn their outcome; of the next round's, one is
    // woken to start it, the others sleep on until it has ended.
    mine->ended.notify_all();
    if (next_) next_->ended.notify_one();
  }
  return me.result;
}

std::vector<std::uint8_t> PieceBuffers::take() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<std::uint8_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void PieceBuffers::give(std::vector<std::uint8_t> buffer) {
  // One made larger by a piece that was refused as too large is let go.
  if (buffer.capacity() == 0 || buffer.capacity() > kLargestPiece) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() < kSpare) spare_.push_back(std::move(buffer));
}

std::expected<void, std::string> delete_version_files(const fs::path& folder, std::string_view id) {
  std::error_code ec;
  const fs::path record = folder / (std::string(id) + ".json");
  if (!fs::remove(record, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected("The backup could not be deleted: " + IoError::from(ec).display());
  fs::remove(folder / (std::string(id) + ".bak"), ec);
  return {};
}

std::expected<std::string, std::string> file_sha256_hex(const fs::path& path) {
  auto digests = hasher::hash_file(path);
  if (!digests) return std::unexpected(digests.error().display());
  return digests->sha256;
}

namespace {
// An account's loaded state, held under its lock for the object's life.
struct LockedAccount {
  BackupVault::Account account;
  std::unique_lock<std::mutex> lock;
  UserVault* user = nullptr;
};

std::expected<LockedAccount, std::string> locked(BackupVault& vault, std::string_view key) {
  auto account = vault.user_vault(key);
  if (!account) return std::unexpected(account.error());
  LockedAccount out{std::move(*account), {}, nullptr};
  out.user = &vault.lock_loaded(out.account, out.lock);
  return out;
}

std::expected<Upload*, std::string> under_way(UserVault& user, std::string_view upload) {
  auto it = user.uploads.find(upload);
  if (it == user.uploads.end()) return std::unexpected(std::string("That backup is not under way."));
  return &it->second;
}

// Not empty once trimmed, at most 1,024 bytes, no control character (C0,
// DEL or C1), and a last component that can be a file's name.
bool names_a_file(std::string_view path) {
  if (text::trim_ascii(path).empty() || path.size() > kLongestPath) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < path.size()) {
      const auto next = static_cast<unsigned char>(path[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return !text::trim_ascii(name).empty() && name != "." && name != "..";
}

// The app's copy time in the records' form, when it reads and is not too far
// ahead of `now`.
std::optional<std::string> accepted_copy_time(const std::optional<std::string>& given, DateTime now) {
  if (!given) return std::nullopt;
  auto parsed = DateTime::parse_rfc3339(*given);
  if (!parsed) return std::nullopt;
  if (parsed->seconds > now.seconds + kCopyTimeAhead.count() ||
      (parsed->seconds == now.seconds + kCopyTimeAhead.count() && parsed->nanos > now.nanos))
    return std::nullopt;
  return parsed->to_rfc3339_offset();
}

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// Ends an upload's stream, whose lock the caller holds: it takes no more
// pieces, its part file is closed and its hashing stopped.
void end_held(UploadStream& stream) {
  stream.ended = true;
  stream.file.reset();
  stream.behind.reset();
}

// Ends a dropped upload's stream (once a piece being written has gone in)
// and removes its part file.
void drop_upload(const Upload& up) {
  {
    std::lock_guard writing(up.stream->mutex);
    end_held(*up.stream);
  }
  remove_quietly(up.part);
}

// Gives a piece's buffer back when it goes out of scope, unless it was
// handed on.
struct GivenBack {
  PieceBuffers& buffers;
  std::vector<std::uint8_t>& bytes;
  ~GivenBack() { buffers.give(std::move(bytes)); }
};
}  // namespace

std::expected<std::string, std::string> BackupVault::begin(std::string_view key,
                                                           std::string_view original_path, std::uint64_t size,
                                                           std::optional<std::string> backed_up_at,
                                                           std::optional<std::uint32_t> restoring,
                                                           const SourceFacts& facts) {
  if (!names_a_file(original_path)) return std::unexpected(std::string("That is not a file's name."));
  if (size > kLargestFile) return std::unexpected(std::string("Files larger than 100 MB are not backed up."));
  auto held = locked(*this, key);
  if (!held) return std::unexpected(held.error());
  UserVault& user = *held->user;
  const auto* account = &held->account;
  const auto now = monotonic();
  for (auto it = user.uploads.begin(); it != user.uploads.end();) {
    if (now - it->second.started >= kStaleUpload) {
      drop_upload(it->second);
      it = user.uploads.erase(it);
    } else {
      ++it;
    }
  }
  if (user.uploads.size() >= kUploadsAtOnce) return std::unexpected(std::string(kTooManyUploads));
  if (restoring && !backup::find_kept_version(user.kept, original_path, *restoring))
    return std::unexpected(fmt::format("Version {} not found", *restoring));
  const fs::path incoming = account->folder / "incoming";
  std::error_code ec;
  fs::create_directories(incoming, ec);
  if (ec) return std::unexpected("The backups' folder could not be made: " + IoError::from(ec).display());
  if (auto room = check_limits(user, size, true); !room) return std::unexpected(room.error());
  // The disk's room is asked and the part file made with the account's lock
  // released, so that begins of the account's other uploads go on
  // meanwhile; the upload holds its place in the limits from here on (its
  // id is known to nobody else until it is answered).
  const std::string id = new_uuid();
  Upload up;
  up.original_path = std::string(original_path);
  up.part = incoming / (id + ".part");
  up.backed_up_at = accepted_copy_time(backed_up_at, wall());
  up.restoring = restoring;
  up.started = now;
  up.mode = facts.mode ? std::optional<std::uint32_t>(*facts.mode & 0777) : std::nullopt;
  up.modified_ns = facts.modified_ns;
  up.folder_mode = facts.folder_mode ? std::optional<std::uint32_t>(*facts.folder_mode & 0777) : std::nullopt;
  up.folder_modified_ns = facts.folder_modified_ns;
  // Only as many folders as keep the version's record readable.
  if (auto lists = backup::split_tree_folders(facts.tree_folders, backup::kTreeFoldersPerVersion);
      !lists.empty())
    up.tree_folders = std::move(lists.front());
  for (auto& folder : up.tree_folders) folder.mode &= 0777;
  up.size = size;
  up.stream = std::make_shared<UploadStream>();
  const std::shared_ptr<UploadStream> stream = up.stream;
  const fs::path part = up.part;
  user.uploads.emplace(id, std::move(up));
  held->lock.unlock();
  auto refused = [&](std::string why) -> std::expected<std::string, std::string> {
    if (auto again = locked(*this, key)) {
      auto it = again->user->uploads.find(id);
      if (it != again->user->uploads.end() && it->second.stream == stream) again->user->uploads.erase(it);
    }
    return std::unexpected(std::move(why));
  };
  if (auto room = check_disk_room(incoming, size); !room) return refused(room.error());
  // The part file is flushed once, whole, when the upload is kept.
  auto made = platform::fs::AppendFile::create(part, 0600);
  if (!made) return refused("The backup could not be started: " + made.error().display());
  std::lock_guard writing(stream->mutex);
  // An upload dropped meanwhile (as stale, by a begin that found it so)
  // takes no file.
  if (stream->ended) {
    remove_quietly(part);
    return std::unexpected(std::string("That backup is not under way."));
  }
  stream->file.emplace(std::move(*made));
  return id;
}

std::expected<void, std::string> BackupVault::write_piece(std::string_view key, std::string_view upload,
                                                          std::uint64_t offset,
                                                          std::vector<std::uint8_t> bytes) {
  GivenBack given_back{piece_buffers_, bytes};
  if (bytes.size() > kLargestPiece) return std::unexpected(std::string("That piece is too large."));
  std::shared_ptr<UploadStream> stream;
  std::uint64_t size = 0;
  fs::path part;
  {
    auto held = locked(*this, key);
    if (!held) return std::unexpected(held.error());
    auto found = under_way(*held->user, upload);
    if (!found) return std::unexpected(found.error());
    stream = (*found)->stream;
    size = (*found)->size;
    part = (*found)->part;
  }
  // The bytes are written and hashed with the account's lock released, so
  // that the account's other uploads go on meanwhile.
  std::unique_lock writing(stream->mutex);
  const bool first = stream->received == 0;
  if (stream->ended) return std::unexpected(std::string("That backup is not under way."));
  if (offset != stream->received)
    return std::unexpected(std::string("A piece of the backup came out of order."));
  if (stream->received + bytes.size() > size)
    return std::unexpected(std::string("The file is larger than it was when the backup began."));
  const bool there = stream->file && !stream->file->gone();
  const bool taken = there && stream->file->append(bytes).has_value();
  if (!taken) {
    const std::string why = there ? "the part file did not take the bytes" : "the part file is gone";
    end_held(*stream);
    writing.unlock();
    remove_quietly(part);
    if (auto held = locked(*this, key)) {
      auto it = held->user->uploads.find(upload);
      if (it != held->user->uploads.end() && it->second.stream == stream) held->user->uploads.erase(it);
    }
    return std::unexpected("The backup could not be written: " + why);
  }
  stream->received += bytes.size();
  // Where the vault hashes behind, an upload with more pieces to come is
  // hashed behind the writing, so that the piece is answered while its
  // digest is brought up to date; one whose thread cannot start is hashed
  // here.
  if (first && !stream->behind && stream->received < size && hash_behind) {
    try {
      stream->behind = std::make_unique<hasher::TrailingSha256>(
          [this](std::vector<std::uint8_t> done) { piece_buffers_.give(std::move(done)); });
    } catch (const std::system_error&) {
    }
  }
  if (stream->behind) {
    stream->behind->add(std::move(bytes));
  } else {
    stream->digest.update(bytes);
  }
  // The disk starts on the bytes as they come, so that keeping the version
  // has little left to flush.
  stream->unflushed += bytes.size();
  if (stream->unflushed >= kWritebackEvery) {
    stream->file->start_writeback();
    stream->unflushed = 0;
  }
  return {};
}

std::expected<Kept, std::string> BackupVault::finish(std::string_view key, std::string_view upload,
                                                     std::string_view sha256) {
  Upload up;
  BackupVault::Account account;
  {
    auto held = locked(*this, key);
    if (!held) return std::unexpected(held.error());
    auto found = under_way(*held->user, upload);
    if (!found) return std::unexpected(found.error());
    up = std::move(**found);
    held->user->uploads.erase(std::string(upload));
    account = held->account;
  }
  const fs::path& folder = account.folder;
  // From here on the upload is gone whatever happens; its bytes are checked
  // and flushed with the account's lock released, once a piece being
  // written has gone in.
  std::unique_lock writing(up.stream->mutex);
  up.stream->ended = true;
  std::optional<platform::fs::AppendFile> file = std::move(up.stream->file);
  up.stream->file.reset();
  // The hashing behind the writing stops when this returns, if not before.
  std::unique_ptr<hasher::TrailingSha256> behind = std::move(up.stream->behind);
  const std::uint64_t received = up.stream->received;
  auto fail = [&](std::string why) -> std::expected<Kept, std::string> {
    remove_quietly(up.part);
    return std::unexpected(std::move(why));
  };
  if (received != up.size) return fail("The backup ended before all of the file arrived.");
  const std::string wanted = text::ascii_lower(sha256);
  // The digest of the bytes as they were written to the part file.
  if (!file || file->gone()) return fail("The backup could not be checked: the part file is gone");
  const std::string digest = behind ? behind->finish_hex() : up.stream->digest.finish_hex();
  behind.reset();
  writing.unlock();
  if (digest != wanted) return fail("The backup's bytes are not the file's: it was not kept.");

  // The version's number and its place in the limits, under the account's
  // lock; it counts as pending until its files are on the disk.
  KeptVersion record;
  DateTime now{};
  {
    auto held = locked(*this, key);
    if (!held) return fail(held.error());
    UserVault& user = *held->user;
    if (auto room = check_limits(user, up.size, false); !room) return fail(room.error());
    const std::uint32_t version = user.next_version(up.original_path);
    now = wall();
    const std::string now_text = now.to_rfc3339_offset();
    record = KeptVersion{new_uuid(),
                         up.original_path,
                         version,
                         up.size,
                         digest,
                         up.backed_up_at.value_or(now_text),
                         now_text,
                         up.mode,
                         up.modified_ns,
                         up.folder_mode,
                         up.folder_modified_ns,
                         up.tree_folders};
    user.add_pending(record);
  }
  // The record is written under its temporary name before the contents are
  // flushed, and the disk starts on both at once. Both are flushed in one
  // round shared with the versions being kept at the same time, before
  // either takes its name: a few flush their own two files, many take one
  // flush of the file system, a single wait of the disk for all their
  // contents and records. While other programs hold much for the disk, that
  // flush would write theirs too: then each version flushes its own two
  // files, beside the others', and no round waits for another. The bytes
  // take their name first, then the record, and the folder's flush (shared
  // too) makes both names durable before the version counts as kept. A crash
  // in between leaves contents without a record, or a record without
  // contents, which the next load removes; a record never names contents
  // that are not wholly on the disk.
  const fs::path contents = folder / (record.id + ".bak");
  auto stored = [&]() -> std::expected<void, std::string> {
    auto made = new_record_file(folder, record);
    if (!made) return std::unexpected(made.error());
    made->start_writeback();
    file->start_writeback();
    // The two files flushed at once, each a wait of the disk of its own
    // (the record's on a thread of its own; after the contents where none
    // can start).
    const SharedFlush::Flush own = [&]() -> std::expected<void, IoError> {
      std::future<std::expected<void, IoError>> record_flush;
      try {
        record_flush = std::async(std::launch::async, [&] { return made->flush_to_disk(); });
      } catch (const std::system_error&) {
      }
      auto flushed = file->flush_to_disk();
      auto record_flushed = record_flush.valid() ? record_flush.get() : made->flush_to_disk();
      if (!flushed) return flushed;
      return record_flushed;
    };
    const auto bound = bytes_bound_for_disk();
    const bool others_writing = bound && *bound > kWholeFlushBoundAtMost;
    if (auto synced = others_writing ? own()
                                     : account.contents_flush->flush(
                                           own, [&] { return platform::fs::sync_file_system(folder); });
        !synced)
      return std::unexpected("The backup could not be kept: " + synced.error().display());
    file.reset();
    std::error_code ec;
    fs::rename(up.part, contents, ec);
    if (ec) return std::unexpected("The backup could not be kept: " + IoError::from(ec).display());
    if (auto named = made->commit(platform::fs::NewFile::FolderFlush::ByCaller,
                                  platform::fs::NewFile::ContentsFlush::ByCaller);
        !named)
      return std::unexpected("The backup could not be kept: " + named.error().display());
    auto synced = account.folder_flush->flush([&] { return flush_folder(folder); });
    if (!synced) return std::unexpected("The backup could not be kept: " + synced.error().display());
    return {};
  }();
  if (!stored) {
    (void)delete_version_files(folder, record.id);
    remove_quietly(up.part);
  }

  auto held = locked(*this, key);
  if (!held) return fail(held.error());
  UserVault& user = *held->user;
  if (!stored) {
    user.drop_pending(record.id);
    return std::unexpected(stored.error());
  }
  user.keep_pending(record.id);
  std::optional<std::string> protected_id;
  if (up.restoring)
    if (const auto* guarded = backup::find_kept_version(user.kept, up.original_path, *up.restoring))
      protected_id = guarded->id;
  Kept kept{record, std::nullopt};
  // The keep policy's verdict changes only when a version turns old (the
  // new one is not), so until then there is nothing to pass over. A pass
  // that left a doomed version (the protected one, or one that could not be
  // deleted) is made again at the next keep.
  if (user.next_thinning && now >= *user.next_thinning) {
    bool doomed_left = false;
    const auto thinned = apply_keep_policy(folder, user.kept, now, protected_id, &doomed_left);
    for (const auto& gone : thinned) {
      if (gone.original_path != record.original_path) continue;
      if (!kept.removed || gone.version < *kept.removed) kept.removed = gone.version;
    }
    if (!thinned.empty()) user.recount();
    user.next_thinning = doomed_left ? std::optional<DateTime>(now) : next_turning_old(user.kept, now);
  } else {
    const DateTime old_at = turns_old_at(now);
    if (!user.next_thinning || old_at < *user.next_thinning) user.next_thinning = old_at;
  }
  return kept;
}

std::expected<void, std::string> BackupVault::abandon(std::string_view key, std::string_view upload) {
  Upload up;
  {
    auto held = locked(*this, key);
    if (!held) return std::unexpected(held.error());
    auto it = held->user->uploads.find(upload);
    if (it == held->user->uploads.end()) return {};
    up = std::move(it->second);
    held->user->uploads.erase(it);
  }
  drop_upload(up);
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> BackupVault::read(std::string_view key,
                                                                        std::string_view id,
                                                                        std::uint64_t offset,
                                                                        std::uint64_t len) {
  fs::path folder;
  {
    auto held = locked(*this, key);
    if (!held) return std::unexpected(held.error());
    if (!held->user->holds(id)) return std::unexpected(std::string("No such backup."));
    folder = held->account.folder;
  }
  // The bytes are read with the account's lock released.
  auto file = platform::fs::ReadFile::open(folder / (std::string(id) + ".bak"));
  if (!file) return std::unexpected("The backup could not be read: " + file.error().display());
  // No more room than the version has past the offset, so that a small
  // version's read makes (and clears) no 1 MiB buffer.
  const std::uint64_t size = file->facts().size;
  const std::uint64_t left = offset < size ? size - offset : 0;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(
      std::min<std::uint64_t>({len, kLargestRead, std::max<std::uint64_t>(left, 1)})));
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got =
        file->read_at(offset + filled, std::span<std::uint8_t>(out.data() + filled, out.size() - filled));
    if (!got) return std::unexpected("The backup could not be read: " + got.error().display());
    if (*got == 0) break;
    filled += *got;
  }
  out.resize(filled);
  return out;
}

std::expected<KeptVersion, std::string> BackupVault::remove(std::string_view key, std::string_view id) {
  auto held = locked(*this, key);
  if (!held) return std::unexpected(held.error());
  auto& kept = held->user->kept;
  auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptVersion& k) { return k.id == id; });
  if (it == kept.end()) return std::unexpected(std::string("No such backup."));
  if (auto gone = delete_version_files(held->account.folder, id); !gone) return std::unexpected(gone.error());
  KeptVersion record = *it;
  kept.erase(it);
  held->user->recount();
  return record;
}

namespace {
std::optional<DateTime> time_of(const std::string& text) {
  auto parsed = DateTime::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool is_old(const KeptVersion& v, DateTime now) {
  auto received = time_of(v.received_at);
  if (!received || *received > now) return false;
  return turns_old_at(*received) <= now;
}

// Whole weeks since the epoch (they begin on a Thursday), rounded down.
std::int64_t week_of(const DateTime& t) {
  return t.seconds >= 0 ? t.seconds / kKeepAllSeconds
                        : -((-t.seconds + kKeepAllSeconds - 1) / kKeepAllSeconds);
}
}  // namespace

std::optional<DateTime> next_turning_old(const std::vector<KeptVersion>& kept, DateTime now) {
  std::optional<DateTime> next;
  for (const auto& v : kept) {
    auto received = time_of(v.received_at);
    if (!received) continue;
    const DateTime old_at = turns_old_at(*received);
    if (old_at > now && (!next || old_at < *next)) next = old_at;
  }
  return next;
}

std::vector<KeptVersion> apply_keep_policy(const fs::path& folder, std::vector<KeptVersion>& kept,
                                           DateTime now, std::optional<std::string_view> protected_id,
                                           bool* doomed_left) {
  if (doomed_left) *doomed_left = false;
  std::map<std::string, std::vector<std::size_t>> old_by_path;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (is_old(kept[i], now)) old_by_path[kept[i].original_path].push_back(i);
  std::set<std::size_t> doomed;
  for (const auto& [path, group] : old_by_path) {
    std::set<std::size_t> keep;
    // The latest copies by copy time; unreadable times last, then the higher
    // version first.
    std::vector<std::size_t> by_copy = group;
    std::stable_sort(by_copy.begin(), by_copy.end(), [&](std::size_t a, std::size_t b) {
      const auto ta = time_of(kept[a].backed_up_at), tb = time_of(kept[b].backed_up_at);
      if (ta && tb && *ta != *tb) return *ta > *tb;
      if (ta.has_value() != tb.has_value()) return ta.has_value();
      return kept[a].version > kept[b].version;
    });
    for (std::size_t k = 0; k < by_copy.size() && k < kKeepLatestOld; ++k) keep.insert(by_copy[k]);
    // One per week: the latest received, the higher version on a tie, the
    // first met after that.
    std::map<std::int64_t, std::size_t> week_pick;
    for (const std::size_t i : group) {
      const DateTime received = *time_of(kept[i].received_at);
      const std::int64_t week = week_of(received);
      auto it = week_pick.find(week);
      if (it == week_pick.end()) {
        week_pick.emplace(week, i);
        continue;
      }
      const DateTime best = *time_of(kept[it->second].received_at);
      if (received > best || (received == best && kept[i].version > kept[it->second].version)) it->second = i;
    }
    std::size_t weeks = 0;
    for (auto it = week_pick.rbegin(); it != week_pick.rend() && weeks < kKeepWeeks; ++it, ++weeks)
      keep.insert(it->second);
    for (const std::size_t i : group) {
      if (keep.contains(i)) continue;
      if (protected_id && kept[i].id == *protected_id) {
        if (doomed_left) *doomed_left = true;
      } else {
        doomed.insert(i);
      }
    }
  }
  std::vector<KeptVersion> removed;
  if (doomed.empty()) return removed;
  std::vector<KeptVersion> stay;
  stay.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (doomed.contains(i) && delete_version_files(folder, kept[i].id)) {
      removed.push_back(std::move(kept[i]));
    } else {
      if (doomed.contains(i) && doomed_left) *doomed_left = true;
      stay.push_back(std::move(kept[i]));
    }
  }
  kept = std::move(stay);
  return removed;
}

}  // namespace app_lib::engine::backup_vault
