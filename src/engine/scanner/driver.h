// One on-demand scan from the first folder to the last figure, and the state
// operations that start, pause, resume, cancel and read it. The desktop app and
// the protection service each run these on their own scan state.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/records/scan.h"
#include "engine/scanner/file_check.h"  // also declares Database, FileHashCache, YaraEngine, AiEngine
#include "engine/scanner/file_ref.h"
#include "engine/scanner/reported.h"
#include "engine/scanner/scan_state.h"

namespace app_lib::api {
class ApiClient;
}
namespace app_lib::engine::vault {
class Vault;
}
namespace app_lib::state {
struct AppState;
}

namespace app_lib::engine::scanner {

// How far the walk may run ahead of the workers: the files found and not yet
// begun take at most this many bytes (about half a million files). Most walks
// end long before the checks; the total, and so the percentage, is known
// from then on.
inline constexpr std::size_t kWalkAheadBytes = std::size_t{64} << 20;

// Everything a scan needs besides its state, shared so that the scan thread
// keeps its own references after the command that started it has returned.
// Any member may be null: that engine (or the cloud look-up) is left out.
struct ScanTools {
  std::shared_ptr<db::Database> database;
  std::shared_ptr<vault::Vault> vault;
  std::shared_ptr<cache::FileHashCache> cache;
  std::shared_ptr<const yara::YaraEngine> rules;
  std::shared_ptr<const ai::AiEngine> model;
  std::shared_ptr<const api::ApiClient> api;
  std::size_t walk_ahead_bytes = kWalkAheadBytes;
  // How each starting folder is reached and which real paths may be walked
  // (the program's own folders never are).
  RootRule root_rule;
  std::optional<std::string> owner_sid;  // the person whose request the scan is; none: the machine's
};

using SharedScanState = std::shared_ptr<Guarded<ScanState>>;
using SharedStats = std::shared_ptr<Guarded<AppStats>>;

// Starts a scan of `scan_type` on a thread of its own and returns at once.
// Refused while a scan runs or is paused.
std::expected<void, std::string> begin_scan(std::string scan_type,
                                            std::optional<std::vector<std::string>> paths,
                                            const state::AppState& app_state, ScanTools tools);

std::expected<void, std::string> pause_scan_state(Guarded<ScanState>& state);
std::expected<void, std::string> resume_scan_state(Guarded<ScanState>& state);
std::expected<void, std::string> cancel_scan_state(Guarded<ScanState>& state);
std::expected<ScanProgress, std::string> progress_snapshot(Guarded<ScanState>& state);

// The path as display text when it names an existing folder (links followed),
// else "{path} is not a folder that can be scanned."
std::expected<std::string, std::string> custom_scan_folder(std::string_view path);

// Runs one whole scan; everything it has to say ends up in the scan state, the
// database and the log. The calling thread walks the starting folders while
// the workers (as many as `scan_workers` says) check the files already found,
// each taking the next file as soon as it is done with its last; pause and
// cancel are seen by each worker before it begins a file. A thread of its own
// sends the cloud batches. Findings reach the finding handler one at a time,
// in the order their checks end.
void run_scan(const std::string& kind, const std::optional<std::vector<std::string>>& paths,
              const SharedScanState& state, const SharedStats& stats, const ScanTools& tools);

// The counters that the workers of one scan share.
struct ScanCounters {
  std::atomic<std::uint64_t> scanned{0};
  std::atomic<std::uint64_t> quarantined{0};
  std::atomic<std::uint64_t> cloud_unchecked{0};
  std::atomic<std::uint64_t> unchanged{0};
  std::atomic<std::uint64_t> not_checked{0};
};

// A clean, hashed file for the cloud batch, with the archive members that the
// check listed for it.
struct CloudRecord {
  std::string path;
  FileHashes hashes;
  std::vector<FileHashes> members;
  bool operator==(const CloudRecord&) const = default;
};

// What the worker step gives for one file: nothing, a finding (its expected
// hash is the file's SHA-256 when known) or a cloud look-up record.
using ScanOutcome = std::variant<std::monostate, ReportedFinding, CloudRecord>;

// The worker step: counts the file, writes the scan state every 32nd file,
// runs the per-file check with a fresh snapshot of the extra detectors and
// sorts its answer. `total` is none while the walk still runs: the write then
// gives the count alone, leaving the walk's text and the percentage as they
// are. The figures written never go back.
// The worker step's two ends around the check, for checks that run side by
// side: the count and the state's write when a file begins, and the answer
// sorted (and counted) when its check is done.
void begin_one(const FileRef& file, ScanCounters& counters, Guarded<ScanState>& state,
               std::optional<std::uint64_t> total);
ScanOutcome outcome_of(const std::filesystem::path& path, FileCheckResult result, bool from_cache,
                       ScanCounters& counters);

ScanOutcome scan_one_parallel(const FileRef& file, ScanCounters& counters, Guarded<ScanState>& state,
                              std::optional<std::uint64_t> total, cache::FileHashCache* cache,
                              db::Database* database, const yara::YaraEngine* rules,
                              const ai::AiEngine* model, bool md5_for_cloud = true);

// The per-file check for the real-time watcher, outside any scan. The file's
// folder must be reached with no link on its way.
FileCheckResult check_file_for_watcher(const std::filesystem::path& path, cache::FileHashCache* cache,
                                       db::Database* database, const yara::YaraEngine* rules,
                                       const ai::AiEngine* model);

}  // namespace app_lib::engine::scanner
