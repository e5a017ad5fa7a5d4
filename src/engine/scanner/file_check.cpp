// The per-file check. The engines run in a fixed order: folder exclusions,
// placeholder and size tests, hashes (cache or one read of the file), hash
// exclusions, the known hash, extra detectors, the Windows folder, zip members,
// rules, the model. The file is opened once and every engine reads that handle,
// never the path again, and never past the size the file had when it was
// opened. It is read once where that is possible: the read that hashes it
// keeps the first bytes the rules and the model need, so a worker holds no more
// than that prefix of a large file. Only the model's features of an executable
// larger than the prefix need the whole image; such images are read one at a
// time across every worker of the process.
#include "engine/scanner/file_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <span>
#include <utility>
#include <variant>

#include "base/digest_lanes.h"
#include "base/log.h"
#include "engine/ai/classifier.h"
#include "engine/authenticode.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/hasher.h"
#include "engine/pe/features.h"
#include "engine/rules/engine.h"
#include "engine/scanner/paths.h"
#include "platform/fs/fs.h"
#include "store/db/database.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::scanner {
namespace {

constexpr std::string_view kLogTarget = "app_lib::engine::scanner";

// Offline, recall on open, recall on data access: the file's contents live in
// the cloud and opening it would fetch them.
constexpr std::uint32_t kPlaceholderMask = platform::fs::attr::offline | platform::fs::attr::recall_on_open |
                                           platform::fs::attr::recall_on_data_access;

// Windows' answers when another security product refused the read.
constexpr int kErrorVirusInfected = 225;
constexpr int kErrorVirusDeleted = 226;

FileCheckResult not_checked_result() {
  FileCheckResult result;
  result.not_checked = true;
  return result;
}

FileCheckResult clean_result(std::optional<FileHashes> hashes) {
  FileCheckResult result;
  result.hashes = std::move(hashes);
  return result;
}

FileCheckResult finding(const std::filesystem::path& path, std::string name, std::string severity,
                        std::string threat_type, Verdict verdict, const FileHashes& hashes) {
  FileCheckResult result;
  result.threat = make_finding(path, std::move(name), std::move(severity), std::move(threat_type), verdict);
  result.hashes = hashes;
  result.verdict = verdict;
  return result;
}

}  // namespace

BufferShelf::BufferShelf() = default;
BufferShelf::~BufferShelf() = default;

std::unique_ptr<std::uint8_t[]> BufferShelf::take(std::size_t room, std::size_t& capacity) {
  {
    std::lock_guard lock(mutex_);
    auto best = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->capacity >= room && (best == held_.end() || it->capacity < best->capacity)) best = it;
    }
    if (best != held_.end()) {
      capacity = best->capacity;
      auto data = std::move(best->data);
      kept_ -= capacity;
      held_.erase(best);
      return data;
    }
  }
  // Rooms of whole mebibytes, so that a buffer serves the next file of about
  // the same size and the rules' most (5 MiB) costs the shelf no more than
  // it holds; the pages of a room beyond what is read are never touched.
  capacity = (room + kShelvedBytes - 1) / kShelvedBytes * kShelvedBytes;
  return std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
}

void BufferShelf::give(std::unique_ptr<std::uint8_t[]> data, std::size_t capacity) {
  // The buffers let go are freed once the lock is released: giving a block
  // back to the system takes a while, and the other workers wait for none.
  std::vector<std::unique_ptr<std::uint8_t[]>> dropped;
  std::lock_guard lock(mutex_);
  // The largest are kept: the smaller ones cost less to take afresh.
  while (kept_ + capacity > kMostKept && !held_.empty()) {
    auto smallest = std::min_element(held_.begin(), held_.end(),
                                     [](const Held& a, const Held& b) { return a.capacity < b.capacity; });
    if (smallest->capacity >= capacity) break;
    kept_ -= smallest->capacity;
    dropped.push_back(std::move(smallest->data));
    held_.erase(smallest);
  }
  if (kept_ + capacity > kMostKept) {
    dropped.push_back(std::move(data));
    return;
  }
  kept_ += capacity;
  held_.push_back({std::move(data), capacity});
}

// Named, not anonymous: the lanes of `LaneChecks` hold these.
namespace check_parts {

// The first bytes of a file; `whole` when they are all of it. The buffer is
// left as it was allocated or last used (never cleared first): reads fill it.
// A large one comes from the shelf, when there is one, and goes back to it.
struct Prefix {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  bool whole = false;

  explicit Prefix(std::size_t room, BufferShelf* shelf = nullptr) {
    if (shelf && room >= BufferShelf::kShelvedBytes) {
      data = shelf->take(room, capacity_);
      shelf_ = shelf;
    } else {
      data = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    }
  }
  ~Prefix() {
    if (shelf_ && data) shelf_->give(std::move(data), capacity_);
  }
  Prefix(Prefix&& other) noexcept
      : data(std::move(other.data)),
        size(other.size),
        whole(other.whole),
        shelf_(std::exchange(other.shelf_, nullptr)),
        capacity_(other.capacity_) {}
  Prefix& operator=(Prefix&& other) noexcept {
    std::swap(data, other.data);
    std::swap(size, other.size);
    std::swap(whole, other.whole);
    std::swap(shelf_, other.shelf_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  Prefix(const Prefix&) = delete;
  Prefix& operator=(const Prefix&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }

 private:
  BufferShelf* shelf_ = nullptr;
  std::size_t capacity_ = 0;
};
}  // namespace check_parts
using check_parts::Prefix;

namespace {

struct HashedFile {
  FileHashes hashes;
  Prefix prefix;
};

// Reads the open file once, up to `size` (its size when it was opened),
// feeding both digests and reading its first `keep` bytes into the prefix.
std::expected<HashedFile, IoError> hash_and_keep(const platform::fs::ReadFile& file, std::uint64_t size,
                                                 std::size_t keep, hasher::Md5 md5) {
  Prefix prefix(keep);
  auto read = hasher::hash_open_file_keeping(file, size, {prefix.data.get(), keep}, md5);
  if (!read) return std::unexpected(read.error());
  prefix.size = read->kept;
  prefix.whole = read->total == read->kept;
  return HashedFile{std::move(read->digests), std::move(prefix)};
}

// Reads the first `keep` bytes of the open file (the hashes came from the
// cache, or the read that hashed it could not keep them) into a buffer of the
// shelf's when one is given; `size` is its size when it was opened. Nothing
// when it cannot be read.
std::optional<Prefix> read_prefix(const platform::fs::ReadFile& file, std::uint64_t size, std::size_t keep,
                                  BufferShelf* shelf) {
  Prefix prefix(keep, shelf);
  auto got = file.read_at(0, {prefix.data.get(), keep});
  if (!got) return std::nullopt;
  prefix.size = *got;
  prefix.whole = *got < keep || *got >= size;
  return prefix;
}

// The whole image, up to the size the file had when it was opened.
std::optional<std::vector<std::uint8_t>> read_whole(const platform::fs::ReadFile& file, std::uint64_t size) {
  if (size > pe_features::kMaxFileBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  auto got = file.read_at(0, bytes);
  if (!got) return std::nullopt;
  bytes.resize(*got);
  return bytes;
}

// Holds the one turn of the process to read a whole executable image.
class WholeImageTurn {
 public:
  WholeImageTurn() { turn().acquire(); }
  ~WholeImageTurn() { turn().release(); }
  WholeImageTurn(const WholeImageTurn&) = delete;
  WholeImageTurn& operator=(const WholeImageTurn&) = delete;

 private:
  static std::binary_semaphore& turn() {
    static std::binary_semaphore one(1);
    return one;
  }
};

bool starts_like_executable(const Prefix& prefix) {
  return prefix.size >= 2 && prefix.data[0] == 'M' && prefix.data[1] == 'Z';
}

// Whether the kept first bytes of an executable larger than them already show
// that no image can be read from it: the place its DOS header names for the
// PE signature lies within them and does not hold it, or lies so near the
// end of the file (of `size` bytes) that no file header fits after it. Its
// whole image then gives no features either, and is never read.
bool no_image_in(const Prefix& prefix, std::uint64_t size) {
  if (prefix.size < 64) return false;
  const std::uint64_t pe = static_cast<std::uint64_t>(prefix.data[0x3C]) |
                           static_cast<std::uint64_t>(prefix.data[0x3D]) << 8 |
                           static_cast<std::uint64_t>(prefix.data[0x3E]) << 16 |
                           static_cast<std::uint64_t>(prefix.data[0x3F]) << 24;
  if (pe + 24 > size) return true;
  if (pe + 4 > prefix.size) return false;
  static constexpr std::uint8_t kSignature[] = {'P', 'E', 0, 0};
  return !std::equal(std::begin(kSignature), std::end(kSignature), prefix.data.get() + pe);
}

Verdict verdict_of(yara::HitVerdict verdict) {
  return verdict == yara::HitVerdict::malicious ? Verdict::Malicious : Verdict::Suspicious;
}

}  // namespace

std::string_view verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::Clean:
      return "clean";
    case Verdict::Suspicious:
      return "suspicious";
    case Verdict::Malicious:
      return "malicious";
  }
  return "clean";
}

ThreatInfo make_finding(const std::filesystem::path& path, std::string name, std::string severity,
                        std::string threat_type, Verdict verdict) {
  return ThreatInfo{db::new_row_id(),
                    std::move(name),
                    path_to_string(path),
                    std::move(severity),
                    std::move(threat_type),
                    db::stored_time_now(),
                    std::string(verdict_word(verdict)),
                    bytes_lost_in_text(path)};
}

FileCheckResult unreadable_result(const std::filesystem::path& path, const IoError& error,
                                  db::Database* database) {
  if (error.os_code == kErrorVirusInfected || error.os_code == kErrorVirusDeleted) {
    const std::string path_text = path_to_string(path);
    auto logger = log::logger(kLogTarget);
    logger->info("The system would not let {} be read: a security product says it is a threat", path_text);
    if (database) {
      if (auto recorded = db::sqlite::was_blocked_by_windows(*database, path_text); !recorded) {
        logger->warn("Could not record that: {}", recorded.error().display());
      }
    }
  }
  return not_checked_result();
}

namespace check_parts {

// A file's check up to its read: opened, its size and stamp taken, its
// hashes from the cache when the cache has them.
struct OpenedCheck {
  std::filesystem::path path;
  std::string path_text;
  std::optional<platform::fs::ReadFile> handle;
  std::uint64_t size = 0;
  // How many first bytes the rules and the model read.
  std::size_t keep = 0;
  cache::FileStamp stamp;
  std::optional<FileHashes> hashes;
  bool from_cache = false;
  // Whether the read feeds MD5 beside SHA-256.
  bool md5_taken = false;
};
}  // namespace check_parts
using check_parts::OpenedCheck;

namespace {

// Steps 1 to 5 up to the read: a result when one of them decides.
std::variant<FileCheckResult, OpenedCheck> open_for_check(
    const FileRef& file, cache::FileHashCache* cache, db::Database* database, const yara::YaraEngine* rules,
    const ai::AiEngine* model, const std::vector<std::shared_ptr<const cloud::Detector>>& detectors,
    bool md5_for_cloud) {
  OpenedCheck check;
  check.path = file.shown();
  check.path_text = path_to_string(check.path);
  const std::filesystem::path& path = check.path;

  // 1. Exclusion by folder (a poisoned lock passes the test over).
  if (database) {
    if (auto guard = database->exclusion_index().read(); guard && (*guard)->folder_excludes(path)) {
      return clean_result(std::nullopt);
    }
  }

  // 2. Cloud placeholders are known by their attributes and never opened. A
  // file the walk found comes with the attributes of its own entry.
  std::optional<std::uint32_t> attributes = file.attributes;
  if (!attributes) {
    if (auto own = platform::fs::facts_of(path)) attributes = own->attributes;
  }
  if (attributes && (*attributes & kPlaceholderMask) != 0) return not_checked_result();

  // 3. The file, opened once (only a regular file, never waiting), and its
  // metadata from that handle. Every later step reads this handle.
  auto opened = file.open();
  if (!opened) return unreadable_result(path, opened.error(), database);
  check.handle.emplace(std::move(*opened));
  const std::uint64_t size = check.handle->facts().size;
  check.size = size;

  // 4. Size limit: exactly 100 MiB is still checked. No step reads past the
  // size seen here, so a file that grows meanwhile is read no further.
  if (size > kMaxCheckedBytes) return not_checked_result();

  // The first bytes the rules and the model read, kept by the hashing read.
  check.keep = (rules || model) ? static_cast<std::size_t>(std::min<std::uint64_t>(size, kRuleBytes)) : 0;

  // 5. Hashes: the cache's when the file is unchanged, else one read.
  check.stamp = cache::stamp_of(check.handle->facts());
  if (cache) {
    if (auto hit = cache->lookup(path, check.stamp)) {
      check.hashes = std::move(*hit);
      check.from_cache = true;
    }
  }
  // The cache keeps the MD5 with every entry it stores.
  check.md5_taken = md5_for_cloud || (cache && database) || !detectors.empty();
  return check;
}

// The read's digests are the file's: the cache keeps them for the next scan.
void hashed(OpenedCheck& check, FileHashes hashes, cache::FileHashCache* cache, db::Database* database) {
  check.hashes = std::move(hashes);
  if (cache && database) cache->store_later(check.path, *check.hashes, check.stamp, *database);
}

// Steps 6 to 13, once the file's hashes are known; `prefix` holds its first
// bytes when the read kept them.
FileCheckResult finish_check(OpenedCheck& check, std::optional<Prefix> prefix, db::Database* database,
                             const yara::YaraEngine* rules, const ai::AiEngine* model,
                             const std::vector<std::shared_ptr<const cloud::Detector>>& detectors,
                             BufferShelf* shelf = nullptr) {
  const std::filesystem::path& path = check.path;
  const std::string& path_text = check.path_text;
  const platform::fs::ReadFile& handle = *check.handle;
  const std::uint64_t size = check.size;
  const std::size_t keep = check.keep;
  const std::optional<FileHashes>& hashes = check.hashes;
  // 6. Exclusion by hash: the file takes no part in the cloud batch either.
  // A person's trust counts for that person's own files only; whose the file
  // is comes from the open handle.
  const auto file_owner = [&handle] { return handle.owner_sid(); };
  if (database) {
    if (auto guard = database->exclusion_index().read();
        guard && (*guard)->hash_excluded(hashes->sha256, file_owner)) {
      return clean_result(std::nullopt);
    }
  }

  // 7. The known hash.
  if (hashes->sha256.size() == 64 && hashes->sha256 == kTestFileSha256) {
    return finding(path, std::string(yara::kKnownSignatureName), "critical", "Malware", Verdict::Malicious,
                   *hashes);
  }

  // 8. Extra detectors, the first that answers wins.
  for (const auto& detector : detectors) {
    if (!detector) continue;
    if (auto detection = detector->check(path, *hashes)) {
      log::logger(kLogTarget)->warn("{} found {} in {}", detector->name(), detection->threat_name, path_text);
      return finding(path, detection->threat_name, detection->severity, detection->threat_type,
                     detection->malicious ? Verdict::Malicious : Verdict::Suspicious, *hashes);
    }
  }

  // 9. Files of the Windows folder are hashed and asked about, never matched.
  if (is_windows_path(path_text)) return clean_result(hashes);

  FileCheckResult clean = clean_result(hashes);

  // 10. Zip members, read from the same handle.
  if (is_zip_path(path)) {
    yara::ByteScanContext context;
    context.known_hashes = {std::string(kTestFileSha256)};
    context.exclusions = database ? &database->exclusion_index() : nullptr;
    context.file_owner_sid = file_owner;
    context.engine = rules;
    yara::ArchiveScan walk = scan_zip_entries(handle, context);
    if (walk.detection) {
      const yara::ArchiveHit& hit = *walk.detection;
      log::logger(kLogTarget)->warn("{} in {}, inside the ZIP {}", hit.threat_name, hit.name, path_text);
      return finding(path, hit.threat_name, hit.severity, hit.threat_type, verdict_of(hit.verdict), *hashes);
    }
    clean.members_to_ask = std::move(walk.members_to_ask);
    clean.archive_complete = walk.complete;
  }

  // 11. Rules over the first bytes (at most 5 MiB).
  if (rules) {
    if (!prefix) prefix = read_prefix(handle, size, keep, shelf);
    if (prefix) {
      const std::size_t judged = std::min({keep, prefix->size, kRuleBytes});
      const auto bytes = prefix->bytes().first(judged);
      if (auto match = yara::match_rules(*rules, path_text, bytes)) {
        return finding(path, "YARA." + match->name, match->severity, match->threat_type, Verdict::Suspicious,
                       *hashes);
      }
    }
  }

  // 12. The model over the executable's features.
  if (model) {
    if (!prefix) prefix = read_prefix(handle, size, keep, shelf);
    std::optional<pe_features::PeFeatures> features;
    if (prefix && prefix->whole) {
      features = pe_features::extract(prefix->bytes());
    } else if (!prefix || (starts_like_executable(*prefix) && !no_image_in(*prefix, size))) {
      // Larger than the kept prefix: the features need the whole image, which
      // waits for its turn so that workers never hold several at once.
      prefix.reset();
      WholeImageTurn turn;
      if (auto image = read_whole(handle, size)) features = pe_features::extract(*image);
    }
    prefix.reset();
    if (features) {
      if (auto verdict = ai::classify(*model, *features); verdict && verdict->name != ai::kClean) {
        const bool trained = verdict->malicious;
        const bool signed_packer =
            !trained && verdict->name == ai::kPackedSuspicious && authenticode::is_trusted(path);
        if (!signed_packer) {
          std::string severity = verdict->confidence >= 0.95f ? "critical" : trained ? "high" : "medium";
          return finding(path, verdict->name, std::move(severity), trained ? "AI.Malware" : "Heuristic",
                         Verdict::Suspicious, *hashes);
        }
      }
    }
  }

  // 13. Clean.
  return clean;
}

}  // namespace

FileCheckResult scan_file(const FileRef& file, cache::FileHashCache* cache, db::Database* database,
                          const yara::YaraEngine* rules, const ai::AiEngine* model,
                          const std::vector<std::shared_ptr<const cloud::Detector>>& detectors,
                          bool& from_cache, bool md5_for_cloud) {
  auto opened = open_for_check(file, cache, database, rules, model, detectors, md5_for_cloud);
  if (auto* decided = std::get_if<FileCheckResult>(&opened)) {
    from_cache = false;
    return std::move(*decided);
  }
  auto& check = std::get<OpenedCheck>(opened);
  from_cache = check.from_cache;
  std::optional<Prefix> prefix;
  if (!check.hashes) {
    auto read = hash_and_keep(*check.handle, check.size, check.keep,
                              check.md5_taken ? hasher::Md5::compute : hasher::Md5::skip);
    if (!read) return unreadable_result(check.path, read.error(), database);
    hashed(check, std::move(read->hashes), cache, database);
    prefix = std::move(read->prefix);
  }
  return finish_check(check, std::move(prefix), database, rules, model, detectors);
}

static_assert(LaneChecks::kLanes == digest::kDigestLanes);

struct LaneChecks::Lane {
  std::optional<FileRef> file;
  std::optional<OpenedCheck> check;
  std::vector<std::shared_ptr<const cloud::Detector>> detectors;
  digest::Sha256Stream sha256;
  digest::Md5Stream md5;
  std::optional<Prefix> prefix;
  std::uint64_t offset = 0;
  std::span<std::uint8_t> buffer;
  // The bytes of `prefix` counted against the lanes' allowance.
  std::size_t kept = 0;
  bool ended = false;
};

LaneChecks::LaneChecks(cache::FileHashCache* cache, db::Database* database, const yara::YaraEngine* rules,
                       const ai::AiEngine* model, bool md5_for_cloud, Done done, BufferShelf* shelf)
    : cache_(cache),
      database_(database),
      rules_(rules),
      model_(model),
      md5_for_cloud_(md5_for_cloud),
      done_(std::move(done)),
      own_shelf_(shelf ? nullptr : std::make_unique<BufferShelf>()),
      shelf_(shelf ? shelf : own_shelf_.get()),
      buffers_(std::make_unique_for_overwrite<std::uint8_t[]>(kLanes * kChunkBytes)) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    lanes_.push_back(std::make_unique<Lane>());
    lanes_.back()->buffer = {buffers_.get() + i * kChunkBytes, kChunkBytes};
  }
}

LaneChecks::~LaneChecks() = default;

bool LaneChecks::full() const {
  return busy_ == kLanes;
}
bool LaneChecks::empty() const {
  return busy_ == 0;
}

void LaneChecks::add(const FileRef& file) {
  auto detectors = cloud::detectors_snapshot();
  auto opened = open_for_check(file, cache_, database_, rules_, model_, detectors, md5_for_cloud_);
  if (auto* decided = std::get_if<FileCheckResult>(&opened)) {
    done_(file, std::move(*decided), false);
    return;
  }
  auto& check = std::get<OpenedCheck>(opened);
  if (check.hashes) {
    const bool from_cache = check.from_cache;
    done_(file, finish_check(check, std::nullopt, database_, rules_, model_, detectors, shelf_), from_cache);
    return;
  }
  Lane* lane = nullptr;
  for (auto& l : lanes_) {
    if (!l->check) {
      lane = l.get();
      break;
    }
  }
  lane->file = file;
  lane->check.emplace(std::move(check));
  lane->detectors = std::move(detectors);
  lane->sha256.restart();
  lane->md5.restart();
  lane->offset = 0;
  lane->ended = lane->check->size == 0;
  const std::size_t keep = lane->check->keep;
  if (keep != 0 && (keep <= kChunkBytes || kept_ + keep <= kLaneKeptBytes)) {
    lane->prefix.emplace(keep, shelf_);
    lane->kept = keep;
    kept_ += keep;
  }
  ++busy_;
  if (lane->ended) finish(*lane, std::nullopt);
}

void LaneChecks::step() {
  // The chunks of files that take both digests, and of those that take
  // SHA-256 alone.
  std::array<digest::Sha256Stream*, kLanes> both_sha256{};
  std::array<digest::Md5Stream*, kLanes> both_md5{};
  std::array<std::span<const std::uint8_t>, kLanes> both_chunks{};
  std::array<digest::Sha256Stream*, kLanes> sha256{};
  std::array<std::span<const std::uint8_t>, kLanes> chunks{};
  std::size_t both = 0;
  std::size_t fed = 0;
  for (auto& l : lanes_) {
    Lane& lane = *l;
    if (!lane.check || lane.ended) continue;
    const OpenedCheck& check = *lane.check;
    const bool into_prefix = lane.prefix && lane.offset < check.keep;
    const std::span<std::uint8_t> into =
        into_prefix ? std::span<std::uint8_t>(lane.prefix->data.get(), check.keep).subspan(lane.offset)
                    : lane.buffer;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>({into.size(), kChunkBytes, check.size - lane.offset}));
    auto got = check.handle->read_at(lane.offset, into.first(want));
    if (!got) {
      finish(lane, unreadable_result(check.path, got.error(), database_));
      continue;
    }
    if (into_prefix) lane.prefix->size += *got;
    lane.offset += *got;
    // A file that shrank while it was read ends where its bytes ended.
    lane.ended = *got == 0 || lane.offset >= check.size;
    const std::span<const std::uint8_t> chunk(into.data(), *got);
    if (check.md5_taken) {
      both_sha256[both] = &lane.sha256;
      both_md5[both] = &lane.md5;
      both_chunks[both] = chunk;
      ++both;
    } else {
      sha256[fed] = &lane.sha256;
      chunks[fed] = chunk;
      ++fed;
    }
  }
  // The digests over the chunks just read, while they are in the cache.
  digest::sha256_md5_update_lanes(std::span(both_sha256).first(both), std::span(both_md5).first(both),
                                  std::span(both_chunks).first(both));
  digest::sha256_update_lanes(std::span(sha256).first(fed), std::span(chunks).first(fed));
  for (auto& l : lanes_) {
    if (l->check && l->ended) finish(*l, std::nullopt);
  }
}

void LaneChecks::finish(Lane& lane, std::optional<FileCheckResult> failed) {
  OpenedCheck& check = *lane.check;
  std::optional<FileCheckResult> result = std::move(failed);
  if (!result) {
    hashed(check,
           FileHashes{lane.sha256.finish_hex(), check.md5_taken ? lane.md5.finish_hex() : std::string()},
           cache_, database_);
    if (lane.prefix) lane.prefix->whole = lane.prefix->size == lane.offset;
    result = finish_check(check, std::move(lane.prefix), database_, rules_, model_, lane.detectors, shelf_);
  }
  kept_ -= lane.kept;
  lane.kept = 0;
  const bool from_cache = check.from_cache;
  FileRef file = std::move(*lane.file);
  lane.file.reset();
  lane.check.reset();
  lane.prefix.reset();
  lane.detectors.clear();
  --busy_;
  done_(file, std::move(*result), from_cache);
}

}  // namespace app_lib::engine::scanner
