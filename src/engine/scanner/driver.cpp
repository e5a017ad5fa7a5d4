#include "engine/scanner/driver.h"
#include "base/shared.h"
#include "engine/scanner/scanner_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/datetime.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/cloud/lookup.h"
#include "engine/scanner/paths.h"
#include "engine/scanner/scan_thread.h"
#include "engine/scanner/walk.h"
#include "engine/scanner/worker_pool.h"
#include "engine/state.h"
#include "platform/fs/drives.h"
#include "platform/fs/fs.h"
#include "platform/process/heap.h"
#include "platform/process/thread.h"
#include "store/db/database.h"
#include "store/db/findings.h"
#include "store/db/scan_history.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::scanner {

namespace {

constexpr std::string_view kAlreadyRunning =
    "A scan is already running. Wait for it to finish, or stop it first.";
constexpr std::string_view kStoppedUnexpectedly = "The scan stopped unexpectedly";
constexpr std::size_t kCloudBatch = 500;
// Cloud batches that wait for the cloud task at most; past that the workers
// that fill batches wait too, so a slow look-up never piles up memory.
constexpr std::size_t kCloudBatchesWaiting = 8;
// Findings that wait for the finding handler at most; past that the workers
// that found them wait too.
constexpr std::size_t kFindingsWaiting = 1024;
constexpr std::uint64_t kWalkTextEvery = 1000;
constexpr std::uint64_t kWorkerWriteEvery = 32;
constexpr auto kPausePoll = std::chrono::milliseconds(200);

auto commands_log() {
  return log::logger("app_lib::commands::scan");
}

// A failure of the driver itself (a poisoned lock it must take); the scan
// thread turns it into a cancelled scan.
class ScanFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `f` on the state under its lock; a poisoned lock is a fault.
template <class F>
auto must_lock(Guarded<ScanState>& state, F&& f) {
  auto done = state.with(std::forward<F>(f));
  if (!done) throw ScanFault(done.error());
  if constexpr (!std::is_void_v<typename decltype(done)::value_type>) return std::move(*done);
}

double progress_of(std::uint64_t scanned, std::uint64_t total) {
  if (total == 0) return 99.0;
  const double percent = static_cast<double>(scanned) / static_cast<double>(total) * 100.0;
  return percent < 99.0 ? percent : 99.0;
}

// What one kind of scan walks, how deep, and which files it keeps.
// A quick scan keeps only risky kinds of file, except in start-up places,
// where every file is checked.
struct ScanRoot {
  std::filesystem::path path;
  bool risky_only = false;
};

struct ScanPlan {
  std::vector<ScanRoot> roots;
  std::size_t depth = 20;
  // The person named these starting folders: when none of them can be read
  // the scan ends cancelled with the reason, instead of completing with
  // nothing checked.
  bool chosen = false;
};

std::vector<ScanRoot> every_file_roots(const std::vector<std::filesystem::path>& paths) {
  std::vector<ScanRoot> out;
  for (const auto& path : paths) out.push_back({path, false});
  return out;
}

// The roots of a quick scan: each keeps only risky files unless it is a
// start-up place.
std::vector<ScanRoot> quick_roots(const std::vector<platform::QuickScanRoot>& roots) {
  std::vector<ScanRoot> out;
  for (const auto& root : roots) out.push_back({root.path, !root.every_file});
  return out;
}

std::vector<platform::QuickScanRoot> given_quick_roots(const std::vector<std::filesystem::path>& paths) {
  std::vector<platform::QuickScanRoot> out;
  for (const auto& path : paths) out.push_back({path, platform::is_start_up_folder(path)});
  return out;
}

std::vector<std::filesystem::path> as_paths(const std::optional<std::vector<std::string>>& paths) {
  std::vector<std::filesystem::path> out;
  if (paths) {
    // Each text is a path's own bytes (a path that is valid UTF-8 is its
    // text), so a re-check reaches a file whose name is not.
    for (const auto& p : *paths) out.push_back(platform::fs::path_of_bytes(p));
  }
  return out;
}

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

ScanPlan plan_for(const std::string& kind, const std::optional<std::vector<std::string>>& paths) {
  ScanPlan plan;
  if (kind == "full") {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      auto root = platform::drive_root(letter);
      if (root && metadata_readable(*root)) plan.roots.push_back({*root, false});
    }
    plan.depth = 20;
  } else if (kind == "quick") {
    plan.roots = quick_roots(paths ? given_quick_roots(dedupe_paths(as_paths(paths))) : quick_scan_folders());
    plan.depth = 4;
  } else if (kind == "custom" || kind == "recheck") {
    plan.roots = every_file_roots(as_paths(paths));
    plan.depth = 20;
    plan.chosen = kind == "custom";
  } else {
    for (const auto& root : quick_scan_folders()) plan.roots.push_back({root.path, false});
    plan.depth = 6;
  }
  return plan;
}

// Why a starting path cannot be read: its metadata, or for a folder its
// listing; none when it can.
std::optional<std::string> unreadable_because(const std::filesystem::path& root) {
  std::error_code ec;
  const auto status = std::filesystem::status(root, ec);
  if (ec) return ec.message();
  if (!std::filesystem::exists(status))
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
  if (!std::filesystem::is_directory(status)) return std::nullopt;
  std::filesystem::directory_iterator listing(root, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

bool is_cancelled(Guarded<ScanState>& state) {
  return must_lock(state, [](ScanState& s) { return s.status == ScanStatus::Cancelled; });
}

RecheckBook open_findings(db::Database* database) {
  RecheckBook book;
  if (database == nullptr) return book;
  auto findings = db::sqlite::findings(*database);
  if (!findings) return book;
  for (const auto& finding : *findings) {
    if (finding.state == db::sqlite::finding_state_word(db::FindingState::NeedsAction)) {
      book.open.emplace(finding.path, finding.path);
    }
  }
  return book;
}

// One entry for the file itself, then one for each archive member it listed.
void add_lookups(std::vector<PendingLookup>& pending, CloudRecord record) {
  const std::string container = record.hashes.sha256;
  pending.push_back(PendingLookup{record.path, std::move(record.hashes), std::nullopt});
  for (auto& member : record.members)
    pending.push_back(PendingLookup{record.path, std::move(member), container});
}

void close_rechecked(db::Database* database, const RecheckBook& book) {
  if (book.closing.empty() || database == nullptr) return;
  auto closed = db::sqlite::clear_reported_path(*database, book.closing);
  if (closed) {
    scanner_log()->info("{} earlier finding(s) checked again and found clean", *closed);
  } else {
    scanner_log()->warn("Could not close re-checked findings: {}", closed.error().display());
  }
}

void add_statistics(const std::string& kind, Guarded<AppStats>& stats, db::Database* database,
                    std::uint64_t quarantined, const std::vector<ThreatInfo>& threats) {
  const auto malicious = static_cast<std::uint64_t>(std::count_if(
      threats.begin(), threats.end(), [](const ThreatInfo& t) { return t.verdict == "malicious"; }));
  const bool counts_as_scan = kind != "recheck";
  auto change = [&](AppStats& s) {
    s.threats_blocked += quarantined;
    if (counts_as_scan) {
      s.scans_completed += 1;
      s.malware_detected += malicious;
    }
  };
  auto guard = stats.lock();
  if (!guard) throw ScanFault(guard.error());
  change(**guard);
  // The stored totals change in one transaction of their own, so that another
  // writer's update in between is never lost; a failure is left for the next.
  if (database != nullptr) (void)db::sqlite::update_app_stats(*database, change);
}

bool is_running(ScanStatus status) {
  return status == ScanStatus::Scanning || status == ScanStatus::Paused;
}

// The scan threads of each scan state that have not ended yet.
class RunningScans {
 public:
  void started(const void* key) {
    std::lock_guard lock(mutex_);
    ++running_[key];
  }
  void ended(const void* key) {
    {
      std::lock_guard lock(mutex_);
      auto it = running_.find(key);
      if (it != running_.end() && --it->second == 0) running_.erase(it);
    }
    changed_.notify_all();
  }
  std::size_t count(const void* key) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(key);
    return it == running_.end() ? 0 : it->second;
  }
  // False when a thread still runs after `limit`.
  bool wait_until_none(const void* key, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !running_.contains(key); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<const void*, std::size_t> running_;
};

// Scan threads are never joined and may outlive every static object, so the
// registry is never destroyed.
RunningScans& running_scans() {
  static auto* scans = new RunningScans;
  return *scans;
}

// How long a new scan waits for a cancelled one to reach its next check.
constexpr auto kWindDownLimit = std::chrono::milliseconds(30000);

// The mark that a scan thread of a state has not ended. The thread ends it
// when its body returns; a body that never runs (a start that failed, or a
// starter that dropped it) ends it when the last copy of the body goes.
class RunMark {
 public:
  explicit RunMark(const void* key) : key_(key) { running_scans().started(key_); }
  ~RunMark() { end(); }
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;
  void end() {
    if (!ended_.exchange(true)) running_scans().ended(key_);
  }

 private:
  const void* key_;
  std::atomic<bool> ended_{false};
};

// A driver that ends by a fault leaves a cancelled scan behind, never one that
// shows as running for ever.
void stopped_unexpectedly(Guarded<ScanState>& state, std::string_view why) {
  scanner_log()->error("The scan stopped by a fault: {}", why);
  (void)state.with([](ScanState& s) {
    if (is_running(s.status)) {
      s.status = ScanStatus::Cancelled;
      s.current_file = std::string(kStoppedUnexpectedly);
    }
  });
}

// The weight of a file found and not yet begun: its reference and the text of
// its path.
std::size_t queued_bytes(const FileRef& file) {
  return sizeof(FileRef) + file.path.native().capacity() * sizeof(std::filesystem::path::value_type);
}

// The folder handles a walk needs for itself at least (see walk.h).
constexpr std::size_t kWalkOwnFolders = 4;
// How often a walk that waits for folder handles looks again.
constexpr auto kFolderRoomPoll = std::chrono::milliseconds(5);

// One scan's check of files. The walk, on the driver's thread, hands each file
// it finds to a bounded queue; the workers take them from it one at a time,
// each as soon as it is done with its last, and fill the cloud batches, which
// a task of their own sends. Findings, local and cloud, go to the finding
// handler one at a time.
class ScanRun {
 public:
  ScanRun(Guarded<ScanState>& state, const ScanTools& tools, std::string label, RecheckBook book)
      : book(std::move(book)),
        state_(state),
        tools_(tools),
        label_(std::move(label)),
        files_(tools.walk_ahead_bytes, queued_bytes),
        batches_(kCloudBatchesWaiting),
        findings_(kFindingsWaiting) {}
  ScanRun(const ScanRun&) = delete;
  ScanRun& operator=(const ScanRun&) = delete;

  ScanCounters counters;
  Guarded<std::vector<ThreatInfo>> run_threats;
  RecheckBook book;  // the cloud task's while it runs
  std::uint64_t skipped_folders = 0;

  // Walks the plan's starting folders and checks every file found, with the
  // cloud batches, the last one included; false when the scan was cancelled
  // (then nothing more is to be written).
  bool check_files(const ScanPlan& plan) {
    // The finding handler's task, started first so that it ends last: every
    // finding found is handed over, also when the scan is cancelled.
    WorkerPool handler(1, [this] { hand_over(); });
    handler_task_ = handler.width() == 1;
    WorkerPool workers(scan_workers(tools_.database.get()), [this] { work(); });
    std::optional<WorkerPool> cloud;
    if (tools_.api) {
      cloud.emplace(1, [this] { send_batches(); });
      cloud_task_ = cloud->width() == 1;
    }
    // Without a single worker thread the walk's thread checks each file as it
    // finds it.
    inline_ = workers.width() == 0;
    // However this ends, no thread is left waiting at a queue (this runs
    // before the pools wait for their threads).
    struct Release {
      ScanRun& run;
      ~Release() {
        run.stop();
        run.findings_.close();
      }
    } release{*this};

    const bool walked = walk(plan);
    if (walked) {
      files_.close();
    } else {
      stop();
    }
    workers.join();
    const bool completed = walked && !stopped_;
    if (completed && tools_.api) {
      // The last batch, however short.
      std::vector<PendingLookup> last;
      {
        std::lock_guard lock(pending_mutex_);
        last.swap(pending_);
      }
      send_later(std::move(last));
      batches_.close();
    }
    if (cloud) cloud->join();
    findings_.close();
    handler.join();
    return completed;
  }

 private:
  std::optional<std::uint64_t> total() const {
    const std::uint64_t t = total_.load();
    if (t == kUnknown) return std::nullopt;
    return t;
  }

  // Ends the check of files: every queue lets its waiters go and hands out
  // nothing more.
  void stop() {
    stopped_ = true;
    files_.abandon();
    batches_.abandon();
  }

  // Whether the scan is paused now: a look, never a wait.
  bool paused() {
    return must_lock(state_, [](ScanState& s) { return s.status == ScanStatus::Paused; });
  }

  // Whether a worker may begin a file now: it waits while the scan is paused
  // (showing how far the scan came) and may not once it is cancelled.
  bool may_begin() {
    for (;;) {
      if (stopped_) return false;
      const ScanStatus status = must_lock(state_, [&](ScanState& s) {
        if (s.status == ScanStatus::Paused) show_count(s);
        return s.status;
      });
      if (status == ScanStatus::Cancelled) return false;
      if (status != ScanStatus::Paused) return true;
      std::this_thread::sleep_for(kPausePoll);
    }
  }

  // The count of files begun so far, never lower than what is shown.
  void show_count(ScanState& s) const {
    const std::uint64_t scanned = counters.scanned.load();
    if (s.files_scanned >= scanned) return;
    s.files_scanned = scanned;
    if (const auto t = total()) s.progress = std::max(s.progress, progress_of(scanned, *t));
  }

  void check_one(const FileRef& file) {
    handle(scan_one_parallel(file, counters, state_, total(), tools_.cache.get(), tools_.database.get(),
                             tools_.rules.get(), tools_.model.get(), tools_.api != nullptr));
  }

  void work() {
    try {
      // Without an MD5 to compute the files go one at a time: the lanes
      // would share nothing.
      const bool md5_taken = tools_.api != nullptr || (tools_.cache && tools_.database);
      if (!md5_taken) {
        while (auto file = files_.pop()) {
          if (!may_begin()) {
            stop();
            return;
          }
          check_one(*file);
        }
        return;
      }
      LaneChecks lanes(
          tools_.cache.get(), tools_.database.get(), tools_.rules.get(), tools_.model.get(),
          tools_.api != nullptr,
          [this](const FileRef& file, FileCheckResult result, bool from_cache) {
            handle(outcome_of(file.shown(), std::move(result), from_cache, counters));
          },
          &shelf_);
      // The lanes take the files that are queued; a thread with none waits
      // for the next, one with some goes on reading them.
      bool open = true;
      while (open || !lanes.empty()) {
        while (open && !lanes.full()) {
          // Paused: the files in the lanes are read to their end before the
          // thread waits, and no other is taken meanwhile.
          if (!lanes.empty() && paused()) break;
          auto file = lanes.empty() ? files_.pop() : files_.try_pop();
          if (!file) {
            // Only the waiting take says the queue is closed.
            if (lanes.empty()) open = false;
            break;
          }
          if (!may_begin()) {
            stop();
            return;
          }
          begin_one(*file, counters, state_, total());
          lanes.add(*file);
        }
        if (!lanes.empty()) lanes.step();
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  void handle(ScanOutcome outcome) {
    if (auto* finding = std::get_if<ReportedFinding>(&outcome)) {
      persist(std::move(*finding));
      return;
    }
    auto* record = std::get_if<CloudRecord>(&outcome);
    if (record == nullptr) return;
    if (!tools_.api) {
      // Without a client nothing is ever looked up: the whole file counts as
      // not checked by the cloud (its members do not).
      ++counters.cloud_unchecked;
      return;
    }
    std::vector<PendingLookup> full;
    {
      std::lock_guard lock(pending_mutex_);
      add_lookups(pending_, std::move(*record));
      if (pending_.size() >= kCloudBatch) full.swap(pending_);
    }
    if (!full.empty()) send_later(std::move(full));
  }

  // Hands a batch to the cloud task; without one (its thread could not be
  // started) the caller sends it itself.
  void send_later(std::vector<PendingLookup> batch) {
    if (batch.empty()) return;
    if (cloud_task_) {
      (void)batches_.push(std::move(batch));  // refused once the scan stopped
      return;
    }
    std::lock_guard lock(inline_cloud_mutex_);
    send(batch);
  }

  void send(std::vector<PendingLookup>& batch) {
    const auto unchecked_before = counters.cloud_unchecked.load();
    for (auto& finding : cloud_verdict(*tools_.api, batch, counters.cloud_unchecked, book))
      persist(std::move(finding));
    // A look-up that could not be made shows on the progress at once, not
    // only when the scan ends.
    if (counters.cloud_unchecked.load() != unchecked_before) {
      must_lock(state_, [&](ScanState& s) { s.cloud_unchecked = counters.cloud_unchecked.load(); });
    }
  }

  void send_batches() {
    try {
      while (auto batch = batches_.pop()) send(*batch);
    } catch (...) {
      stop();
      throw;
    }
  }

  // Hands a finding to the handler's task; without one (its thread could
  // not be started) the caller hands it over itself.
  void persist(ReportedFinding finding) {
    if (handler_task_) {
      // Refused only once the handler's task failed, which fails the scan.
      (void)findings_.push(std::move(finding));
      return;
    }
    persist_now(finding);
  }

  void hand_over() {
    try {
      while (auto finding = findings_.pop()) persist_now(*finding);
    } catch (...) {
      // Nothing waits for a handler that is gone.
      findings_.abandon();
      stop();
      throw;
    }
  }

  void persist_now(const ReportedFinding& finding) {
    std::lock_guard lock(handler_mutex_);
    // The finding belongs to whoever asked for the scan.
    ReportedFinding owned = finding;
    owned.threat.owner_sid = tools_.owner_sid;
    persist_reported_threat(owned, state_, run_threats, counters.quarantined, tools_.database.get(),
                            tools_.vault.get(), label_, tools_.root_rule.person.get());
  }

  // A file the walk found: queued for the workers (false once the scan
  // stopped), or checked at once when there are none.
  bool take(const FileRef& file) {
    if (!inline_) return files_.push(file);
    if (!may_begin()) return false;
    check_one(file);
    return true;
  }

  // Every 1000 files found: the count shown, a pause waited out; false when
  // the scan was cancelled.
  bool walk_checkpoint(std::uint64_t found) {
    for (;;) {
      if (stopped_) return false;
      const ScanStatus status = must_lock(state_, [&](ScanState& s) {
        if (s.status == ScanStatus::Scanning)
          s.current_file = fmt::format("Finding files to scan... {} found", found);
        return s.status;
      });
      if (status == ScanStatus::Cancelled) return false;
      if (status != ScanStatus::Paused) return true;
      std::this_thread::sleep_for(kPausePoll);
    }
  }

  // The folder handles that earlier starting folders still hold (each stays
  // open while files found below it wait or are being checked), once they
  // leave the next walk the handles it needs; none when the scan stopped
  // meanwhile.
  std::optional<std::size_t> folder_room(std::vector<std::weak_ptr<const AnchorFolder>>& anchors) const {
    for (;;) {
      std::erase_if(anchors, [](const auto& anchor) { return anchor.expired(); });
      if (anchors.size() + kWalkOwnFolders <= kMaxOpenFolders) return anchors.size();
      if (stopped_) return std::nullopt;
      std::this_thread::sleep_for(kFolderRoomPoll);
    }
  }

  // The walk of every starting folder; false when the scan was cancelled or
  // stopped during it.
  bool walk(const ScanPlan& plan) {
    std::uint64_t found = 0;
    bool refused = false;
    WalkCallbacks callbacks;
    callbacks.skip = [&](const WalkEntry& entry) { return is_skipped_system_folder(entry, skipped_folders); };
    bool risky_only = false;
    callbacks.file = [&](const FileRef& file) {
      if (risky_only && !is_risky_extension(file.path)) return true;
      refused = !take(file);
      if (refused) return false;
      if (++found % kWalkTextEvery != 0) return true;
      refused = !walk_checkpoint(found);
      return !refused;
    };
    callbacks.root.links = tools_.root_rule.links;
    callbacks.root.person = tools_.root_rule.person;
    callbacks.root.allowed = [this](const std::filesystem::path& real) {
      return !is_in_own_folder(real, true) && (!tools_.root_rule.allowed || tools_.root_rule.allowed(real));
    };
    std::vector<std::weak_ptr<const AnchorFolder>> anchors;
    std::optional<std::string> unread;
    std::size_t readable = 0;
    for (const auto& [root, root_risky_only] : plan.roots) {
      if (plan.chosen) {
        if (auto why = unreadable_because(root)) {
          if (!unread) unread = fmt::format("The folder {} could not be read: {}", path_to_string(root), *why);
          continue;
        }
        ++readable;
      }
      const auto held = folder_room(anchors);
      if (!held) return false;
      risky_only = root_risky_only;
      WalkReport walked = walk_files(root, plan.depth, callbacks, kMaxOpenFolders - *held);
      if (walked.refusal == RootRefusal::LinkInPath)
        scanner_log()->warn("Not scanned: {} leads through a link", path_to_string(root));
      if (walked.anchor) anchors.emplace_back(walked.anchor);
      if (refused || stopped_ || is_cancelled(state_)) return false;
    }
    if (plan.chosen && readable == 0 && unread) {
      // What the person chose went away (or shut its door) after the scan
      // began: nothing was checked, so nothing is recorded as a scan.
      scanner_log()->warn("{}", *unread);
      must_lock(state_, [&](ScanState& s) {
        s.status = ScanStatus::Cancelled;
        s.current_file = *unread;
      });
      return false;
    }
    // The count is final: shown until the workers show the files they check,
    // which they do from now on.
    return must_lock(state_, [&](ScanState& s) {
      if (s.status == ScanStatus::Cancelled) return false;
      s.current_file = fmt::format("Finding files to scan... {} found", found);
      total_ = found;
      return true;
    });
  }

  static constexpr std::uint64_t kUnknown = static_cast<std::uint64_t>(-1);

  Guarded<ScanState>& state_;
  const ScanTools& tools_;
  const std::string label_;
  BoundedQueue<FileRef> files_;
  BoundedQueue<std::vector<PendingLookup>> batches_;
  BoundedQueue<ReportedFinding> findings_;
  bool cloud_task_ = false;
  bool handler_task_ = false;
  bool inline_ = false;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> total_{kUnknown};
  std::mutex pending_mutex_;
  std::vector<PendingLookup> pending_;
  std::mutex inline_cloud_mutex_;
  std::mutex handler_mutex_;
  // The large buffers of first bytes every worker's lanes freed, within one
  // limit for the scan.
  BufferShelf shelf_;
};
}  // namespace

void begin_one(const FileRef& file, ScanCounters& counters, Guarded<ScanState>& state,
               std::optional<std::uint64_t> total) {
  const std::uint64_t n = counters.scanned.fetch_add(1);
  if (n % kWorkerWriteEvery != kWorkerWriteEvery - 1) return;
  (void)state.with([&](ScanState& s) {
    // A worker that took a later file may have written first; the figures
    // the page shows never go back.
    if (s.files_scanned > n + 1) return;
    s.files_scanned = n + 1;
    // Until the walk has ended its text stays, and the share done is not
    // known yet.
    if (!total) return;
    s.current_file = path_to_string(file.shown());
    s.progress = std::max(s.progress, progress_of(n + 1, *total));
  });
}

ScanOutcome outcome_of(const std::filesystem::path& path, FileCheckResult result, bool from_cache,
                       ScanCounters& counters) {
  if (from_cache) ++counters.unchanged;
  if (result.not_checked) {
    ++counters.not_checked;
  } else if (result.verdict == Verdict::Clean && is_archive_extension(path) && !result.archive_complete) {
    ++counters.not_checked;
  }
  if (result.verdict != Verdict::Clean) {
    if (!result.threat) return std::monostate{};
    ReportedFinding finding{std::move(*result.threat), result.verdict, std::nullopt};
    if (result.hashes) finding.expected_sha256 = result.hashes->sha256;
    return finding;
  }
  if (result.hashes)
    return CloudRecord{path_to_string(path), std::move(*result.hashes), std::move(result.members_to_ask)};
  return std::monostate{};
}

ScanOutcome scan_one_parallel(const FileRef& file, ScanCounters& counters, Guarded<ScanState>& state,
                              std::optional<std::uint64_t> total, cache::FileHashCache* cache,
                              db::Database* database, const yara::YaraEngine* rules,
                              const ai::AiEngine* model, bool md5_for_cloud) {
  begin_one(file, counters, state, total);
  const auto detectors = cloud::detectors_snapshot();
  bool from_cache = false;
  FileCheckResult result =
      scan_file(file, cache, database, rules, model, detectors, from_cache, md5_for_cloud);
  return outcome_of(file.shown(), std::move(result), from_cache, counters);
}

FileCheckResult check_file_for_watcher(const std::filesystem::path& path, cache::FileHashCache* cache,
                                       db::Database* database, const yara::YaraEngine* rules,
                                       const ai::AiEngine* model) {
  const auto detectors = cloud::detectors_snapshot();
  bool from_cache = false;
  // The change named the file under its folder's real path: the folder is
  // opened with no link on its way and the file read below it, so a folder
  // swapped for a link since cannot lead the read elsewhere.
  const std::string name = text::path_bytes(path.filename());
  auto folder = AnchorFolder::open(path.parent_path(), RootRule{RootRule::Links::Refuse, nullptr});
  if (!folder || name.empty() || name == "." || name == "..") {
    FileCheckResult unread;
    unread.not_checked = true;
    return unread;
  }
  auto result =
      scan_file(FileRef{*folder, name, std::nullopt}, cache, database, rules, model, detectors, from_cache);
  // One file at a time: its cache row is written at once.
  if (cache && database) cache->write_pending(*database);
  return result;
}

void run_scan(const std::string& kind, const std::optional<std::vector<std::string>>& paths,
              const SharedScanState& state_ptr, const SharedStats& stats, const ScanTools& tools) {
  Guarded<ScanState>& state = *state_ptr;
  // Every worker takes and frees blocks of up to 5 MiB for nearly every file
  // of some size (its first bytes, a script's code text). Left to the heap's
  // own bound, the first such block freed raises it, and from then on they
  // all come from the workers' heaps, each of which keeps up to twice the
  // largest of them free at its top: some 70 MB more at 8 workers than they
  // ever hold at once. Taken from the system, they go back as each file is
  // done (the service fixes this bound as it starts; the app's first scan
  // does it here).
  platform::return_large_blocks_at_once();
  // The cache rows that still wait are written however the scan ends.
  struct WritePending {
    cache::FileHashCache* cache;
    db::Database* database;
    ~WritePending() {
      if (cache && database) cache->write_pending(*database);
    }
  } write_pending{tools.cache.get(), tools.database.get()};
  const ScanPlan plan = plan_for(kind, paths);
  const DateTime started_at = DateTime::now();
  const auto started = std::chrono::steady_clock::now();

  must_lock(state, [](ScanState& s) { s.current_file = "Finding files to scan..."; });
  must_lock(state, [](ScanState& s) { s.skipped_folders = 0; });

  // The files are checked while the walk goes on: the check's figures start
  // now.
  must_lock(state, [](ScanState& s) {
    s.cloud_unchecked = 0;
    s.not_checked = 0;
    s.unchanged = 0;
  });
  ScanRun run(state, tools, "scan:" + kind, open_findings(tools.database.get()));
  if (!run.check_files(plan)) return;
  ScanCounters& counters = run.counters;
  const std::uint64_t skipped_folders = run.skipped_folders;

  auto threats = run.run_threats.with([](std::vector<ThreatInfo>& list) { return list; });
  if (!threats) throw ScanFault(threats.error());

  close_rechecked(tools.database.get(), run.book);

  const std::uint64_t scanned = counters.scanned.load();
  add_statistics(kind, *stats, tools.database.get(), counters.quarantined.load(), *threats);

  const auto seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  if (kind != "recheck" && tools.database) {
    const DateTime completed_at = DateTime::now();
    ScanHistoryEntry entry;
    entry.scan_type = kind;
    entry.started_at = db::stored_time(started_at.seconds, started_at.nanos);
    entry.completed_at = db::stored_time(completed_at.seconds, completed_at.nanos);
    entry.files_scanned = scanned;
    entry.threats_found = static_cast<std::uint32_t>(threats->size());
    entry.duration = seconds;
    entry.not_checked = counters.not_checked.load();
    entry.unchanged = counters.unchanged.load();
    entry.skipped_folders = skipped_folders;
    entry.status = "completed";
    entry.owner_sid = tools.owner_sid;
    (void)db::sqlite::add_scan(*tools.database, entry, "completed");
  }

  must_lock(state, [&](ScanState& s) {
    s.cloud_unchecked = counters.cloud_unchecked.load();
    s.not_checked = counters.not_checked.load();
    s.unchanged = counters.unchanged.load();
    s.skipped_folders = skipped_folders;
    s.status = ScanStatus::Completed;
    s.progress = 100.0;
    s.files_scanned = scanned;
    s.duration = seconds;
    s.current_file = "Scan complete";
  });
  scanner_log()->info("Scan completed: {} files scanned, {} threats found", scanned, threats->size());
}

std::expected<void, std::string> begin_scan_with(const ThreadStarter& start, std::string scan_type,
                                                 std::optional<std::vector<std::string>> paths,
                                                 const state::AppState& app_state, ScanTools tools) {
  SharedScanState state = app_state.scan;
  SharedStats stats = app_state.stats;
  const std::string kind = std::move(scan_type);
  auto refused = state->with([](ScanState& s) { return is_running(s.status); });
  if (!refused) return std::unexpected(refused.error());
  if (*refused) return std::unexpected(std::string(kAlreadyRunning));
  // A cancelled scan stops at its next check; until its thread has ended, a
  // new scan would share the state with it (and the old one, seeing "scanning"
  // again, would go on). Wait for it, with the state still showing the cancel.
  if (!running_scans().wait_until_none(state.get(), kWindDownLimit)) {
    return std::unexpected(std::string(kAlreadyRunning));
  }
  // A custom scan of something that is not there (gone, never there) fails
  // with a sentence instead of completing with no file checked.
  if (kind == "custom" && paths) {
    for (const auto& path : *paths) {
      if (!metadata_readable(platform::fs::path_of_bytes(path)))
        return std::unexpected(fmt::format("{} is not a folder that can be scanned.", path));
    }
  }
  ScanState before;
  std::shared_ptr<RunMark> mark;
  {
    auto guard = state->lock();
    if (!guard) return std::unexpected(guard.error());
    ScanState& s = **guard;
    if (is_running(s.status) || running_scans().count(state.get()) != 0) {
      return std::unexpected(std::string(kAlreadyRunning));
    }
    before = s;
    s.status = ScanStatus::Scanning;
    s.scan_type = kind;
    s.duration = 0;
    s.progress = 0;
    s.files_scanned = 0;
    s.current_file = "Initializing scan...";
    s.threats.clear();
    s.quarantined_ids.clear();
    s.reviewable_ids.clear();
    mark = std::make_shared<RunMark>(state.get());
  }

  auto body = [kind, paths = std::move(paths), state, stats, tools = std::move(tools), mark]() {
    try {
      run_scan(kind, paths, state, stats, tools);
    } catch (const std::exception& e) {
      stopped_unexpectedly(*state, e.what());
    } catch (...) {
      stopped_unexpectedly(*state, "unknown fault");
    }
    // A full scan's queues, batches and buffers are gone now; their pages go
    // back to the system rather than staying with the idle program.
    platform::give_back_free_memory();
    mark->end();
  };
  if (auto started = start("scan", std::move(body)); !started) {
    // Nothing runs: the page must not show a scan that never started.
    (void)state->with([&](ScanState& s) { s = before; });
    const std::string error = fmt::format("failed to spawn thread: {}", started.error().display());
    commands_log()->error("{}", error);
    return std::unexpected(error);
  }
  commands_log()->info("Started {} scan", kind);
  return {};
}

std::expected<void, std::string> begin_scan(std::string scan_type,
                                            std::optional<std::vector<std::string>> paths,
                                            const state::AppState& app_state, ScanTools tools) {
  return begin_scan_with(platform::thread::spawn_detached, std::move(scan_type), std::move(paths), app_state,
                         std::move(tools));
}

std::expected<void, std::string> pause_scan_state(Guarded<ScanState>& state) {
  return state.with([](ScanState& s) {
    if (s.status != ScanStatus::Scanning) return;
    s.status = ScanStatus::Paused;
    commands_log()->info("Scan paused at {:.1f}%", s.progress);
  });
}

std::expected<void, std::string> resume_scan_state(Guarded<ScanState>& state) {
  return state.with([](ScanState& s) {
    if (s.status != ScanStatus::Paused) return;
    s.status = ScanStatus::Scanning;
    commands_log()->info("Scan resumed");
  });
}

std::expected<void, std::string> cancel_scan_state(Guarded<ScanState>& state) {
  return state.with([](ScanState& s) {
    s.status = ScanStatus::Cancelled;
    commands_log()->info("Scan cancelled");
  });
}

std::expected<ScanProgress, std::string> progress_snapshot(Guarded<ScanState>& state) {
  return state.with([](ScanState& s) {
    ScanProgress p;
    p.duration = s.duration;
    p.status = std::string(scan_status_word(s.status));
    p.scan_type = s.scan_type;
    p.progress = s.progress;
    p.files_scanned = s.files_scanned;
    p.current_file = s.current_file;
    p.threats_found = static_cast<std::uint32_t>(s.threats.size());
    p.threats = s.threats;
    p.quarantined_ids.assign(s.quarantined_ids.begin(), s.quarantined_ids.end());
    for (const auto& [id, sha256] : s.reviewable_ids) p.reviewable_ids.push_back(id);
    for (const auto& threat : s.threats) {
      if (!s.quarantined_ids.contains(threat.id) && !s.reviewable_ids.contains(threat.id) &&
          is_windows_path(threat.path))
        p.system_ids.push_back(threat.id);
    }
    p.cloud_unchecked = s.cloud_unchecked;
    p.not_checked = s.not_checked;
    p.unchanged = s.unchanged;
    p.skipped_folders = s.skipped_folders;
    return p;
  });
}

std::expected<std::string, std::string> custom_scan_folder(std::string_view path) {
  const std::filesystem::path folder{std::string(path)};
  std::error_code ec;
  if (!path.empty() && std::filesystem::is_directory(folder, ec) && !ec) return path_to_string(folder);
  return std::unexpected(fmt::format("{} is not a folder that can be scanned.", path));
}

}  // namespace app_lib::engine::scanner
