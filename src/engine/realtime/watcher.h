// The real-time file watcher: files created or changed in the watched folders
// are queued by the change handler and checked by the thread "realtime-scan"
// (joined by helper threads while the queue is deep) with the scanner's
// per-file check and the batched cloud look-up. Malicious files are quarantined (with retries when the vault
// would not take them), everything else found is reported in the threat log.
//
// One watcher runs per process: the desktop app's while the protection
// service does not protect, the service's otherwise. A start that fails leaves
// the watcher stopped, so the next start tries again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/records/scan.h"
#include "engine/realtime/cloud_batch.h"
#include "engine/realtime/watch_queue.h"
#include "engine/scanner/file_check.h"
#include "platform/fs/change_watch.h"
#include "platform/fs/fs.h"

namespace app_lib::db {
class Database;
}
namespace app_lib::engine::vault {
class Vault;
}
namespace app_lib::api {
class ApiClient;
}

namespace app_lib::engine::realtime {

inline constexpr std::size_t kMaxQuarantineTries = 6;
inline constexpr std::array<std::chrono::seconds, 6> kRetryDelays = {
    std::chrono::seconds(2),  std::chrono::seconds(5),  std::chrono::seconds(15),
    std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120)};
inline constexpr std::size_t kCatchUpDepth = 8;
// How long a finding waits for a restore of the same file to mark it. The
// finding waits on its own: the files behind it are checked meanwhile.
inline constexpr std::chrono::milliseconds kRestoreSettle{250};
// How many files may wait before a helper thread joins the scan thread, and
// how long a helper with nothing to do stays.
inline constexpr std::size_t kHelperDepth = 4;
inline constexpr std::chrono::milliseconds kHelperIdle{1000};
// The counts a finding changes are written at most this often (a burst of
// findings would otherwise wait on one database write each), and when the
// queue goes quiet or the watcher stops.
inline constexpr std::chrono::milliseconds kFindingStatsEvery{1000};
inline constexpr std::size_t kCatchUpCandidates = 100000;
inline constexpr std::size_t kCatchUpQueued = 5000;

// What the scan thread works with; any engine may be absent.
struct WatcherTools {
  std::shared_ptr<db::Database> database;
  std::shared_ptr<vault::Vault> vault;
  std::shared_ptr<cache::FileHashCache> cache;
  std::shared_ptr<const yara::YaraEngine> rules;
  std::shared_ptr<const ai::AiEngine> model;
  std::shared_ptr<Guarded<scanner::AppStats>> stats;
  // The cloud look-up; none leaves the cloud out.
  HashLookup lookup;
  // How the change subscription is opened; the per-folder back end when empty.
  platform::change_watch::Factory open_watch;
  // After each file's check: the path, the final result and whether it was
  // quarantined. For the page's recent events and for tests.
  std::function<void(const std::filesystem::path&, const scanner::FileCheckResult&, bool quarantined)>
      on_checked;
  // How often the folders asked for are looked at again: one that has
  // appeared since (or came back) is watched, one that is gone or was
  // replaced is let go and waits for its return.
  std::chrono::milliseconds folder_recheck{std::chrono::seconds(10)};
  // Asked at each look for the folders to watch (a person's profile made
  // since, say); none keeps the folders the watcher was started with.
  std::function<std::vector<std::filesystem::path>()> wanted_folders;
};

// The cloud look-up through the API client.
HashLookup api_lookup(std::shared_ptr<const api::ApiClient> client);

// The folders the desktop app watches: the person's Downloads, Desktop and
// Documents (the system's user folders), the autostart folder, the same three
// below USERPROFILE when it is set, and TEMP when set; each once (compared
// lower-cased), each named as it really is (links on its way resolved), also
// those not made yet, which the watcher takes up when they appear.
std::vector<std::filesystem::path> watched_user_folders();

// One entry of the quarantine retry list.
struct QuarantineRetry {
  std::filesystem::path path;
  std::size_t tries = 1;
  Clock::time_point due;
};

// The retry list after a checked path: the entry of the path is taken out;
// when a retry is needed it comes back with one more try and its delay, and
// after the sixth try it is given up (logged). Pure, for the scan thread and
// tests.
void update_retries(std::vector<QuarantineRetry>& retries, const std::filesystem::path& path, bool retry,
                    Clock::time_point now);

// Whether the file is one this program writes in full before renaming it
// over its real name (".{name}.{8 hex digits}.new"): it is checked under
// that name, when the rename comes (a restored file is thus not found again
// half-way through its restore).
bool is_partial_write(const std::filesystem::path& path);

// A finding that waits `kRestoreSettle` for a restore to claim its file.
struct SettlingFinding {
  std::filesystem::path path;
  scanner::FileCheckResult result;
  Clock::time_point due;
};

// The state of one run, shared by the scan thread and its helpers. The mutex
// guards the cloud state, the retries, the settling findings and the paths
// being checked; no check runs under it.
struct ScanThreadState {
  WatcherTools tools;
  std::shared_ptr<WatchQueue> queue;
  std::mutex mutex;
  CloudState cloud;
  std::vector<QuarantineRetry> retries;
  std::vector<SettlingFinding> settling;
  // Paths a thread is checking now, and those changed again meanwhile (they
  // are queued again when that check ends, so one path is never checked by
  // two threads at once).
  std::set<std::filesystem::path> in_check;
  std::set<std::filesystem::path> again;
  Clock::time_point last_stats_save = Clock::now();
  // Findings whose counts are not written yet, and when they last were.
  bool finding_stats_unsaved = false;
  Clock::time_point finding_stats_saved{};
  // The threads that may help, and how many are helping now.
  std::size_t max_helpers = 0;
  std::size_t helpers = 0;
  // Counts the run's threads (the watcher's `scan_threads`).
  std::shared_ptr<std::atomic<int>> threads;
  // The watched folders that are temporary folders accounts share: of these
  // only the running account's own files are checked.
  std::vector<std::filesystem::path> shared_temp;
};

// The per-file check of one path taken from the queue: the local check, then
// (under the state's lock) the cloud's answer; a finding with a vault to
// hear from waits in `settling`, any other is acted on at once.
void check_file(ScanThreadState& state, const std::filesystem::path& path);

// Acts on the settling findings that are due: one whose file a restore has
// claimed meanwhile is let go.
void act_on_settled(ScanThreadState& state, Clock::time_point now);

// The files of a catch-up walk: risky files changed since `since` that the
// file-hash cache does not know, newest first, at most 5,000.
std::vector<std::filesystem::path> catch_up_files(const std::vector<std::filesystem::path>& folders,
                                                  std::chrono::system_clock::time_point since,
                                                  const cache::FileHashCache* cache, const WatchQueue* queue);

class RealtimeWatcher {
 public:
  RealtimeWatcher();
  ~RealtimeWatcher();

  // Starts watching the folders; success at once while it runs. Folders
  // inside the program's own folders are left out; one that is not there (or
  // cannot be watched) waits and is watched once a later look finds it.
  std::expected<void, std::string> start(std::vector<std::filesystem::path> folders, WatcherTools tools);
  void stop();
  bool running() const { return running_->load(); }
  // Queues the risky files changed since `since` on a thread of its own; does
  // nothing before the first start.
  void catch_up(std::vector<std::filesystem::path> folders, std::chrono::system_clock::time_point since);

  // The folders watched now (none while stopped).
  std::vector<std::filesystem::path> folders() const;
  // The folders asked for, watched or waiting.
  std::vector<std::filesystem::path> wanted() const;
  std::optional<std::string> last_error() const;
  // The back end of the running subscription, empty when stopped.
  std::string backend() const;
  // Scan threads that have not ended yet (one at most after a stop settles).
  int scan_threads() const { return threads_->load(); }
  std::shared_ptr<WatchQueue> queue() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<platform::change_watch::ChangeWatch> watch_;
  std::shared_ptr<WatchQueue> queue_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> threads_ = std::make_shared<std::atomic<int>>(0);
  // Watches the folder (under the lock); false when it is not there or
  // cannot be watched, which is said once per folder unless it is missing.
  bool watch_one(const std::filesystem::path& folder);
  // One look at the folders (under the lock); the ones newly watched.
  std::vector<std::filesystem::path> recheck_folders();
  void recheck_loop(std::chrono::milliseconds every);

  std::vector<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> wanted_;
  // The folder each watch was set on, to tell it from one made in its place.
  std::map<std::filesystem::path, platform::fs::FileIdentity> identities_;
  std::vector<std::filesystem::path> warned_;
  std::function<std::vector<std::filesystem::path>()> wanted_source_;
  std::chrono::system_clock::time_point started_at_;
  std::thread recheck_;
  std::condition_variable recheck_wake_;
  bool recheck_stop_ = false;
  std::optional<std::string> last_error_;
  std::shared_ptr<const cache::FileHashCache> cache_;
};

// Whether the queue should take an event, by kind: creations, writes and
// both names of a rename; removals, errors and folders are not files to check.
bool queues_event(const platform::change_watch::ChangeEvent& event);

}  // namespace app_lib::engine::realtime
