// The per-file check: what one file on disk is (not checked, clean, or a
// finding with a verdict). The engines run in a fixed order and the first that
// decides answers. The check never quarantines and never writes a finding; its
// only side effects are the file-hash cache and the record of a file that
// another security product would not let be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/records/scan.h"
#include "engine/bytescan/byte_scan.h"
#include "engine/cache/file_hashes.h"
#include "engine/cloud/lookup.h"
#include "engine/scanner/file_ref.h"

namespace app_lib::db {
class Database;
}
namespace app_lib::engine::cache {
class FileHashCache;
}
namespace app_lib::engine::yara {
class YaraEngine;
}
namespace app_lib::engine::ai {
struct AiEngine;
}

namespace app_lib::engine::scanner {

enum class Verdict : std::uint8_t { Clean = 0, Suspicious = 1, Malicious = 2 };
// "clean", "suspicious", "malicious".
std::string_view verdict_word(Verdict verdict);

struct FileCheckResult {
  // Hashes of zip members that no local engine judged and whose names have a
  // risky extension; only for a clean zip archive.
  std::vector<FileHashes> members_to_ask;
  // The zip archive was read to its end with every member looked into.
  bool archive_complete = false;
  std::optional<ThreatInfo> threat;
  std::optional<FileHashes> hashes;
  bool not_checked = false;
  Verdict verdict = Verdict::Clean;
};

// Files over this size are neither hashed nor checked.
inline constexpr std::uint64_t kMaxCheckedBytes = 104857600;
// Rules see at most this many first bytes of a file.
inline constexpr std::size_t kRuleBytes = 5242880;
// The SHA-256 of the standard anti-malware test file.
inline constexpr std::string_view kTestFileSha256 =
    "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";

// Every pointer may be null (that engine is left out). `from_cache` is set when
// the hashes came unchanged from the cache. The file is opened once, as its
// reference says, and every engine reads that one handle: its size and time
// as it was opened, and no more bytes than that size. The MD5 is computed
// only when something takes it: the cache (with a database to store in), an
// extra detector, or the caller's cloud look-up (`md5_for_cloud`); else the
// hashes carry an empty MD5.
FileCheckResult scan_file(const FileRef& file, cache::FileHashCache* cache, db::Database* database,
                          const yara::YaraEngine* rules, const ai::AiEngine* model,
                          const std::vector<std::shared_ptr<const cloud::Detector>>& detectors,
                          bool& from_cache, bool md5_for_cloud = true);

// The large buffers of first bytes that the lanes of a scan's workers freed,
// kept for their next files within one limit for all of them. The scan takes
// blocks of a mebibyte and more from the system and gives them back when they
// are freed (see `run_scan`); a buffer of up to 5 MiB for nearly every file of
// some size would then be faulted in afresh for each. Kept here, a freed one
// serves the next file of about its size on whichever worker it comes, as it
// is, never cleared, and all go with the shelf. Takes and gives are rare (one
// per file of a mebibyte and more) and brief: one lock serves every worker.
class BufferShelf {
 public:
  // Smaller buffers come from the heap, which keeps them itself.
  static constexpr std::size_t kShelvedBytes = 1u << 20;
  // The room the shelf keeps beyond the buffers in use: three buffers of the
  // rules' most and one more.
  static constexpr std::size_t kMostKept = 16u << 20;

  BufferShelf();
  ~BufferShelf();
  BufferShelf(const BufferShelf&) = delete;
  BufferShelf& operator=(const BufferShelf&) = delete;

  // A buffer of at least `room` bytes, and its room: the smallest kept one
  // that is large enough, else a new one.
  std::unique_ptr<std::uint8_t[]> take(std::size_t room, std::size_t& capacity);
  // Keeps the buffer for a later take while the rooms kept stay within
  // `kMostKept`, letting smaller ones go to make room for it; else it is let
  // go itself.
  void give(std::unique_ptr<std::uint8_t[]> data, std::size_t capacity);
  // The rooms kept in all.
  std::size_t kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  struct Held {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Held> held_;
  std::size_t kept_ = 0;
};

// Checks files side by side on one thread, each as `scan_file` does: the
// reads of the files in its lanes go a chunk of each in turn, every chunk is
// hashed while it is in the processor's cache, and the MD5s of all of them
// advance together in the vector lanes (one file's MD5 is one serial chain).
// A file's first bytes are kept from that read while the kept bytes of all
// the lanes stay within `kLaneKeptBytes` (else the rules and the model read
// them again after the digests), so a thread holds about what one file's
// check holds. The allowance is small: the kept bytes are held for as long as
// the lanes read their files, and a freed buffer of under a mebibyte stays in
// its thread's heap, so each worker's heap grows to what its lanes keep; the
// bytes read again come from the page cache the digests' read just filled.
class LaneChecks {
 public:
  // The lanes, the chunk each lane reads at a time, and the first bytes the
  // lanes may keep in all.
  static constexpr std::size_t kLanes = 16;
  static constexpr std::size_t kChunkBytes = 65536;
  static constexpr std::size_t kLaneKeptBytes = 1u << 20;
  using Done = std::function<void(const FileRef& file, FileCheckResult result, bool from_cache)>;

  // The lanes take their large buffers of first bytes from `shelf` and give
  // them back to it (one shared by every worker of a scan); without one they
  // keep a shelf of their own.
  LaneChecks(cache::FileHashCache* cache, db::Database* database, const yara::YaraEngine* rules,
             const ai::AiEngine* model, bool md5_for_cloud, Done done, BufferShelf* shelf = nullptr);
  ~LaneChecks();
  LaneChecks(const LaneChecks&) = delete;
  LaneChecks& operator=(const LaneChecks&) = delete;

  bool full() const;
  bool empty() const;
  // Begins the file's check with a fresh snapshot of the extra detectors;
  // one decided before any read is done at once.
  void add(const FileRef& file);
  // Reads and hashes one chunk of every file in the lanes; the checks of
  // those read to their end are finished and done.
  void step();

 private:
  struct Lane;
  void finish(Lane& lane, std::optional<FileCheckResult> failed);
  cache::FileHashCache* cache_;
  db::Database* database_;
  const yara::YaraEngine* rules_;
  const ai::AiEngine* model_;
  bool md5_for_cloud_;
  Done done_;
  // The shelf of large buffers of first bytes, its own when none was given;
  // it outlives the lanes' own.
  std::unique_ptr<BufferShelf> own_shelf_;
  BufferShelf* shelf_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::unique_ptr<std::uint8_t[]> buffers_;
  std::size_t busy_ = 0;
  std::size_t kept_ = 0;
};

// The not-checked result for a file whose metadata or content cannot be read;
// a read that another security product blocked is logged and recorded once a
// day as "blocked by Windows".
FileCheckResult unreadable_result(const std::filesystem::path& path, const IoError& error,
                                  db::Database* database);

// Walks the members of the zip archive in the open file within the walk's
// limits of entries, bytes, member size and time, judging each with the byte
// scan.
yara::ArchiveScan scan_zip_entries(const platform::fs::ReadFile& file, const yara::ByteScanContext& context);

// A new finding for `path` with a fresh id and the current time.
ThreatInfo make_finding(const std::filesystem::path& path, std::string name, std::string severity,
                        std::string threat_type, Verdict verdict);

}  // namespace app_lib::engine::scanner
