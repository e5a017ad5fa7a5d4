// The engine behind the large-file and duplicate-file finders and their delete
// action. The finder only lists; the delete action re-checks every file with
// `check_before_delete` before anything is removed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/error.h"
#include "base/records/file_tools.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::files {

// True for a path in a protected location (Windows, the program folders, the
// program's own folders), which the finder never walks and never deletes from.
using ProtectedTest = std::function<bool(const std::filesystem::path&)>;

// Called after each folder: the folder's text, the phase word ("looking") and
// the number of files seen so far.
using WalkProgress =
    std::function<void(const std::string& folder, std::string_view phase, std::uint64_t files)>;

// Called with the byte count of each chunk read.
using ReadProgress = std::function<void(std::uint64_t bytes)>;

inline constexpr std::string_view kPhaseLooking = "looking";
inline constexpr std::string_view kPhaseComparing = "comparing";
inline constexpr std::string_view kPhaseReading = "reading";
inline constexpr std::size_t kFingerprintBytes = 65536;
inline constexpr std::size_t kFullHashChunkBytes = 1048576;

// Walks the tree under `root` depth first and keeps the `keep` largest files of
// at least `min_size` bytes. Links, reparse points, offline and recall-on-access
// entries, entries both hidden and system, and special files (fifos, devices,
// sockets) are left out; protected sub-folders are passed over.
LargeFiles look_for_large_files(const std::filesystem::path& root, std::uint64_t min_size, std::size_t keep,
                                const ProtectedTest& is_protected, const std::atomic<bool>& stop,
                                const WalkProgress& progress);

// The record of one found file.
FoundFile found_file(const std::filesystem::path& path, std::uint64_t size,
                     std::optional<platform::fs::FileTime> modified);

struct Fingerprint {
  // SHA-256 of at most the first `kFingerprintBytes` bytes, 64 hex digits.
  std::string digest;
  // Which file was read; absent when the system could not tell.
  std::optional<platform::fs::FileIdentity> identity;
};

// Nothing when the file cannot be opened or read.
std::optional<Fingerprint> quick_fingerprint(const std::filesystem::path& path);

// SHA-256 of the whole file, read in chunks of `kFullHashChunkBytes`. `stop` is
// checked before each chunk; a set flag or a read error gives nothing.
std::optional<std::string> full_sha256(const std::filesystem::path& path, const std::atomic<bool>& stop,
                                       const ReadProgress& progress);

// Reduces chosen folders to the outermost ones, in the order they were chosen.
// Paths compare as lower-case text without trailing "\" and "/".
std::vector<std::filesystem::path> outermost_roots(const std::vector<std::filesystem::path>& list);

// True for a plain file: kind file, not both hidden and system, none of the
// directory, reparse-point, offline and recall attributes, not a name
// surrogate.
bool is_plain_file(const platform::fs::FileFacts& facts);

// The last check before a found file is deleted: the path to delete, or the
// sentence that says why it is not deleted.
std::expected<std::filesystem::path, std::string> check_before_delete(const FoundFile& found,
                                                                      const ProtectedTest& is_protected);

// What the delete of the large-file and duplicate pages did.
struct RecycleOutcome {
  std::vector<FoundFile> moved;                            // in the order chosen
  std::uint64_t bytes_freed = 0;                           // the sizes of the moved files
  std::vector<std::pair<FoundFile, std::string>> refused;  // with the reason
};

// Moves one file to the Recycle Bin; the refusal text when it does not.
using RecycleBin = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Checks every chosen file with `check_before_delete`, the protected locations
// of protected_paths.h (the Windows and program folders, the running
// program's folder, any folder named after this program) as its test, and
// moves the allowed ones to the Recycle Bin. A refusal that ends with
// " Quarantine it instead." loses that sentence: these pages offer no
// quarantine.
RecycleOutcome recycle_found_files(std::vector<FoundFile> chosen, const RecycleBin& move_to_bin);

// ---- largest-files heap -------------------------------------------------------

// One file the large-file search keeps.
struct LargestEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::optional<platform::fs::FileTime> modified;
  friend bool operator==(const LargestEntry&, const LargestEntry&) = default;
};

// The heap's order: by size, then path (component by component), then
// modification time (absent before present, older before newer).
bool smaller_entry(const LargestEntry& a, const LargestEntry& b);

// A heap whose top (front) is the smallest entry, so that popping the top
// whenever it holds more than N entries keeps the N largest.
using LargestHeap = std::vector<LargestEntry>;
void largest_files_push(LargestHeap& heap, LargestEntry entry);
// Removes and gives the top; nothing when the heap is empty.
std::optional<LargestEntry> largest_files_pop(LargestHeap& heap);

// ---- progress of a file search --------------------------------------------------

inline constexpr std::string_view kProgressEvent = "files://progress";
inline constexpr std::chrono::milliseconds kProgressGap{150};

// Where the emitter's events go: the event name and its payload (the app's
// `emit` in the program, a recorder in tests).
using EventSink = std::function<void(std::string_view event, const json::Value& payload)>;

// Sends "files://progress" with the tool's name and a `FileProgress`. An event
// of the same phase as the last one sent is dropped when less than
// `kProgressGap` has passed since that one; any other event is sent and
// becomes the last one.
class ProgressEmitter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  ProgressEmitter(std::string tool, EventSink sink, Now now = Clock::now);

  // True when the event was sent.
  bool send(const FileProgress& progress);
  const std::string& tool() const { return tool_; }

 private:
  std::string tool_;
  EventSink sink_;
  Now now_;
  std::optional<std::string> last_phase_;
  Clock::time_point last_sent_{};
};

// ---- duplicate search --------------------------------------------------------

// The bounds of one duplicate search.
struct DuplicateLimits {
  // The walk ends with `cut` when this many candidates are held and another
  // one is found.
  std::size_t max_candidates = 300000;
  // Groups beyond this many are only counted in `more_groups`.
  std::size_t max_groups = 500;
};

// Finds files of equal content under the roots: files of equal size at or
// above `min_bytes` (at least 1 byte) are compared by their first 64 KiB, then
// those whose first blocks match and that are larger by their whole content.
// A second name of a file already seen (a hard link) is never its duplicate.
// Nothing it cannot read makes it fail: it is counted. `stop` ends it in any
// phase with `stopped` and no groups.
Duplicates find_duplicates(const std::vector<std::filesystem::path>& roots, std::uint64_t min_bytes,
                           const ProtectedTest& is_protected, const std::atomic<bool>& stop,
                           ProgressEmitter& progress, const DuplicateLimits& limits = {});

}  // namespace app_lib::engine::files
