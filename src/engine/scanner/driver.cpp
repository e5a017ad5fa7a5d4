#include "engine/scanner/driver.h"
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

#include "db/database.h"
#include "db/findings.h"
#include "db/scan_history.h"
#include "db/stats.h"
#include "db/threat_log.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/cloud/lookup.h"
#include "engine/scanner/paths.h"
#include "engine/scanner/scan_thread.h"
#include "engine/scanner/walk.h"
#include "engine/scanner/worker_pool.h"
#include "lib/log.h"
#include "lib/state.h"
#include "platform/drives.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "records/datetime.h"

namespace app_lib::engine::scanner {

namespace {

constexpr std::string_view kAlreadyRunning =
    "A scan is already running. Wait for it to finish, or stop it first.";
constexpr std::string_view kStoppedUnexpectedly = "The scan stopped unexpectedly";
constexpr std::size_t kGroupSize = 64;
constexpr std::size_t kCloudBatch = 500;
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
struct ScanPlan {
  std::vector<std::filesystem::path> roots;
  std::size_t depth = 20;
  bool risky_only = false;
};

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
      if (root && metadata_readable(*root)) plan.roots.push_back(*root);
    }
    plan.depth = 20;
  } else if (kind == "quick") {
    plan.roots = paths ? dedupe_paths(as_paths(paths)) : quick_scan_folders();
    plan.depth = 4;
    plan.risky_only = true;
  } else if (kind == "custom" || kind == "recheck") {
    plan.roots = as_paths(paths);
    plan.depth = 20;
  } else {
    plan.roots = quick_scan_folders();
    plan.depth = 6;
  }
  return plan;
}

bool is_cancelled(Guarded<ScanState>& state) {
  return must_lock(state, [](ScanState& s) { return s.status == ScanStatus::Cancelled; });
}

// Waits out a pause; false when the scan was cancelled.
bool wait_while_paused(Guarded<ScanState>& state) {
  for (;;) {
    const auto status = must_lock(state, [](ScanState& s) { return s.status; });
    if (status == ScanStatus::Cancelled) return false;
    if (status != ScanStatus::Paused) return true;
    std::this_thread::sleep_for(kPausePoll);
  }
}

// Starting folders whose handles stay open while the scan runs; the files of
// any later one open it again by path, checked to be the same folder.
constexpr std::size_t kHeldStartingFolders = 4;

// The walk of every starting folder into one list of files; none when the
// scan was cancelled during it.
std::optional<std::vector<FileRef>> find_files(const ScanPlan& plan, Guarded<ScanState>& state,
                                               std::uint64_t& skipped_folders) {
  std::vector<FileRef> files;
  WalkCallbacks callbacks;
  callbacks.skip = [&](const WalkEntry& entry) { return is_skipped_system_folder(entry, skipped_folders); };
  bool cancelled = false;
  callbacks.file = [&](const FileRef& file) {
    if (plan.risky_only && !is_risky_extension(file.path)) return true;
    files.push_back(file);
    if (files.size() % kWalkTextEvery != 0) return true;
    const auto found = files.size();
    cancelled = must_lock(state, [&](ScanState& s) {
      if (s.status == ScanStatus::Cancelled) return true;
      s.current_file = fmt::format("Finding files to scan... {} found", found);
      return false;
    });
    return !cancelled;
  };
  std::size_t held = 0;
  for (const auto& root : plan.roots) {
    if (!metadata_readable(root) || is_in_own_folder(root, true)) continue;
    // The folders held for earlier starting folders count toward this walk's
    // budget of open folder handles.
    const WalkReport walked = walk_files(root, plan.depth, callbacks, kMaxOpenFolders - held);
    if (walked.anchor) {
      if (held < kHeldStartingFolders) {
        ++held;
      } else {
        walked.anchor->let_go();
      }
    }
    if (cancelled || is_cancelled(state)) return std::nullopt;
  }
  return files;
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

std::uint64_t whole_files(const std::vector<PendingLookup>& pending) {
  return static_cast<std::uint64_t>(std::count_if(
      pending.begin(), pending.end(), [](const PendingLookup& e) { return !e.container_sha256; }));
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

}  // namespace

ScanOutcome scan_one_parallel(const FileRef& file, ScanCounters& counters, Guarded<ScanState>& state,
                              std::uint64_t total, cache::FileHashCache* cache, db::Database* database,
                              const yara::YaraEngine* rules, const ai::AiEngine* model) {
  const std::filesystem::path path = file.shown();
  const std::uint64_t n = counters.scanned.fetch_add(1);
  if (n % kWorkerWriteEvery == kWorkerWriteEvery - 1) {
    (void)state.with([&](ScanState& s) {
      // A worker that took a later file may have written first; the figures
      // the page shows never go back.
      if (s.files_scanned > n + 1) return;
      s.files_scanned = n + 1;
      s.current_file = path_to_string(path);
      s.progress = progress_of(n + 1, total);
    });
  }
  const auto detectors = cloud::detectors_snapshot();
  bool from_cache = false;
  FileCheckResult result = scan_file(file, cache, database, rules, model, detectors, from_cache);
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

FileCheckResult check_file_for_watcher(const std::filesystem::path& path, cache::FileHashCache* cache,
                                       db::Database* database, const yara::YaraEngine* rules,
                                       const ai::AiEngine* model) {
  const auto detectors = cloud::detectors_snapshot();
  bool from_cache = false;
  auto result = scan_file(path, cache, database, rules, model, detectors, from_cache);
  // One file at a time: its cache row is written at once.
  if (cache && database) cache->write_pending(*database);
  return result;
}

void run_scan(const std::string& kind, const std::optional<std::vector<std::string>>& paths,
              const SharedScanState& state_ptr, const SharedStats& stats, const ScanTools& tools) {
  Guarded<ScanState>& state = *state_ptr;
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

  std::uint64_t skipped_folders = 0;
  auto found = find_files(plan, state, skipped_folders);
  if (!found) return;
  const std::vector<FileRef> files = std::move(*found);
  const std::uint64_t total = files.size();

  ScanCounters counters;
  must_lock(state, [](ScanState& s) {
    s.cloud_unchecked = 0;
    s.not_checked = 0;
    s.unchanged = 0;
  });
  Guarded<std::vector<ThreatInfo>> run_threats;
  RecheckBook book = open_findings(tools.database.get());
  const std::string label = "scan:" + kind;
  std::vector<PendingLookup> pending;

  auto persist = [&](const std::vector<ReportedFinding>& findings) {
    for (const auto& finding : findings) {
      persist_reported_threat(finding, state, run_threats, counters.quarantined, tools.database.get(),
                              tools.vault.get(), label);
    }
  };

  {
    WorkerPool pool(scan_width());
    std::vector<ScanOutcome> outcomes;
    for (std::size_t offset = 0; offset < files.size(); offset += kGroupSize) {
      if (!wait_while_paused(state)) return;
      const std::size_t count = std::min(kGroupSize, files.size() - offset);
      outcomes.assign(count, std::monostate{});
      pool.run(count, [&](std::size_t i) {
        outcomes[i] = scan_one_parallel(files[offset + i], counters, state, total, tools.cache.get(),
                                        tools.database.get(), tools.rules.get(), tools.model.get());
      });

      std::vector<ReportedFinding> findings;
      for (auto& outcome : outcomes) {
        if (auto* finding = std::get_if<ReportedFinding>(&outcome)) {
          findings.push_back(std::move(*finding));
        } else if (auto* record = std::get_if<CloudRecord>(&outcome)) {
          add_lookups(pending, std::move(*record));
        }
      }
      if (!tools.api) {
        // Without a client nothing is ever looked up: the group's whole files
        // count as not checked by the cloud.
        counters.cloud_unchecked += whole_files(pending);
        pending.clear();
      } else if (pending.size() >= kCloudBatch) {
        auto known = cloud_verdict(*tools.api, pending, counters.cloud_unchecked, book);
        findings.insert(findings.end(), std::make_move_iterator(known.begin()),
                        std::make_move_iterator(known.end()));
      }
      persist(findings);

      const std::uint64_t scanned = counters.scanned.load();
      (void)state.with([&](ScanState& s) {
        s.files_scanned = scanned;
        s.progress = progress_of(scanned, total);
      });
    }
  }

  if (tools.api) persist(cloud_verdict(*tools.api, pending, counters.cloud_unchecked, book));

  auto threats = run_threats.with([](std::vector<ThreatInfo>& list) { return list; });
  if (!threats) throw ScanFault(threats.error());

  close_rechecked(tools.database.get(), book);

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
