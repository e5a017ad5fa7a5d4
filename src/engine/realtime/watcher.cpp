#include "engine/realtime/watcher.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "base/shared.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/quarantine/quarantine.h"
#include "engine/realtime/realtime_log.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/paths.h"
#include "engine/scanner/walk.h"
#include "engine/vault/vault.h"
#include "net/api/client.h"
#include "platform/desktop/desktop_entries.h"
#include "platform/fs/file_care.h"
#include "platform/fs/fs.h"
#include "platform/process/thread.h"
#include "platform/system/paths.h"
#include "store/db/database.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::realtime {
namespace {

namespace cw = platform::change_watch;

void save_stats(const ScanThreadState& state) {
  if (!state.tools.stats || !state.tools.database) return;
  auto copy = state.tools.stats->with([](scanner::AppStats& s) { return s; });
  if (copy) (void)db::sqlite::save_app_stats(*state.tools.database, *copy);
}

// Writes the counts findings changed when they are due (or at once with
// `at_once`), outside the state's lock.
void save_finding_stats(ScanThreadState& state, bool at_once) {
  {
    std::lock_guard lock(state.mutex);
    if (!state.finding_stats_unsaved) return;
    const auto now = Clock::now();
    if (!at_once && now - state.finding_stats_saved < kFindingStatsEvery) return;
    state.finding_stats_unsaved = false;
    state.finding_stats_saved = now;
  }
  save_stats(state);
}

// The earliest of the settling findings' due times, under the state's lock.
std::optional<Clock::time_point> settle_deadline(const ScanThreadState& state) {
  std::optional<Clock::time_point> at;
  for (const auto& s : state.settling) at = std::min(at.value_or(s.due), s.due);
  return at;
}

void spawn_helper(const std::shared_ptr<ScanThreadState>& state);

// One round of the scan thread; false once the queue is stopped.
bool scan_round(const std::shared_ptr<ScanThreadState>& shared) {
  ScanThreadState& state = *shared;
  act_on_settled(state, Clock::now());
  const auto now = Clock::now();
  const bool priority = state.queue->has_priority();
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard lock(state.mutex);
    if (state.tools.lookup) send_batch(state.cloud, state.tools.lookup, *state.queue, priority, now);
    for (const auto& r : state.retries) deadline = std::min(deadline.value_or(r.due), r.due);
    if (!state.cloud.queue.empty() && state.tools.lookup) {
      auto at = next_send_time(state.cloud);
      if (auto blocked = prune_recent(state.cloud, Clock::now()); blocked && at) at = std::max(*at, *blocked);
      // Waiting for the local checks to go first ends 2 seconds after the oldest entry.
      if (at && priority) at = std::max(*at, state.cloud.queue.front().queued_at + kLocalFirst);
      if (at) deadline = std::min(deadline.value_or(*at), *at);
    }
    if (auto at = settle_deadline(state)) deadline = std::min(deadline.value_or(*at), *at);
    if (state.finding_stats_unsaved) {
      const auto at = state.finding_stats_saved + kFindingStatsEvery;
      deadline = std::min(deadline.value_or(at), at);
    }
  }
  auto next = state.queue->next(deadline);
  if (std::holds_alternative<WatchQueue::Stopped>(next)) return false;
  if (std::holds_alternative<WatchQueue::TimedOut>(next)) {
    save_finding_stats(state, false);
    const auto at = Clock::now();
    std::lock_guard lock(state.mutex);
    for (auto& r : state.retries) {
      if (r.due > at) continue;
      state.queue->push_front(r.path);
      r.due = at + std::chrono::seconds(120);
    }
    return true;
  }
  // A deep queue gets a helper, one more at each round while it stays deep.
  if (state.queue->size() >= kHelperDepth) {
    bool more = false;
    {
      std::lock_guard lock(state.mutex);
      if (state.helpers < state.max_helpers) {
        ++state.helpers;
        more = true;
      }
    }
    if (more) spawn_helper(shared);
  }
  check_file(state, std::get<std::filesystem::path>(next));
  return true;
}

// A helper's loop: it checks files from the queue until the queue has given
// it nothing for `kHelperIdle`; the cloud and the retries stay with the scan
// thread.
void help(ScanThreadState& state) {
  for (;;) {
    act_on_settled(state, Clock::now());
    std::optional<Clock::time_point> deadline = Clock::now() + kHelperIdle;
    {
      std::lock_guard lock(state.mutex);
      if (auto at = settle_deadline(state)) deadline = std::min(*deadline, *at);
    }
    auto next = state.queue->next(deadline);
    if (std::holds_alternative<WatchQueue::Stopped>(next)) break;
    if (std::holds_alternative<WatchQueue::TimedOut>(next)) {
      if (state.queue->size() != 0) continue;
      std::lock_guard lock(state.mutex);
      if (state.settling.empty()) break;
      continue;
    }
    check_file(state, std::get<std::filesystem::path>(next));
  }
  std::lock_guard lock(state.mutex);
  --state.helpers;
}

void spawn_helper(const std::shared_ptr<ScanThreadState>& state) {
  auto threads = state->threads;
  ++*threads;
  auto spawned = platform::thread::spawn_detached("realtime-help", [state, threads] {
    help(*state);
    --*threads;
  });
  if (spawned) return;
  --*threads;
  std::lock_guard lock(state->mutex);
  --state->helpers;
  // The scan thread goes on with the helpers it has and asks for no more.
  state->max_helpers = state->helpers;
  watcher_log()->warn("Real-time protection could not start a helper thread: {}", spawned.error().display());
}

// What a finding's check leads to: the quarantine (with its retries) or the
// threat log, the counts, and the check's report. `detected_at` is stamped
// here, when the finding is made, after any wait for a restore.
void act_on(ScanThreadState& state, const std::filesystem::path& path, scanner::FileCheckResult result) {
  auto& tools = state.tools;
  const auto shown = text::from_path(path);
  bool retry = false;
  bool quarantined = false;
  if (result.verdict != scanner::Verdict::Clean && result.threat) {
    scanner::ThreatInfo& threat = *result.threat;
    threat.detected_at = db::stored_time_now();
    const bool malicious = result.verdict == scanner::Verdict::Malicious;
    const bool same =
        tools.database && db::sqlite::is_reported_same(*tools.database, threat.path, threat.name);
    const bool in_windows = scanner::is_windows_path(threat.path);
    if (malicious && !in_windows && tools.database) {
      std::optional<std::string> sha;
      if (result.hashes) sha = result.hashes->sha256;
      quarantined = commands::quarantine::quarantine_finding(threat, sha, *tools.database, tools.vault.get(),
                                                             "realtime")
                        .has_value();
    }
    if (!quarantined && !same && tools.database) {
      if (auto written = db::sqlite::record_threat(*tools.database, threat, "realtime", "reported"); !written)
        watcher_log()->error("Failed to log real-time finding: {}", written.error().display());
    }
    if (tools.stats) {
      (void)tools.stats->with([&](scanner::AppStats& s) {
        if (quarantined) ++s.threats_blocked;
        if (malicious && !same) ++s.malware_detected;
      });
      {
        std::lock_guard lock(state.mutex);
        state.finding_stats_unsaved = true;
      }
      save_finding_stats(state, false);
    }
    watcher_log()->warn("Real-time protection: {} at {} — {}", threat.verdict, shown,
                        quarantined ? "quarantined" : "reported only");
    retry = malicious && !in_windows && !quarantined;
  }
  if (tools.stats) {
    (void)tools.stats->with([](scanner::AppStats& s) { ++s.files_monitored; });
    bool save = false;
    {
      std::lock_guard lock(state.mutex);
      if (Clock::now() - state.last_stats_save > std::chrono::seconds(59)) {
        save = true;
        state.last_stats_save = Clock::now();
      }
    }
    if (save) save_stats(state);
  }
  if (tools.on_checked) tools.on_checked(path, result, quarantined);
  std::lock_guard lock(state.mutex);
  update_retries(state.retries, path, retry, Clock::now());
}

// The path's check is over: a change that came meanwhile is queued again.
void end_check(ScanThreadState& state, const std::filesystem::path& path) {
  bool again = false;
  {
    std::lock_guard lock(state.mutex);
    state.in_check.erase(path);
    again = state.again.erase(path) != 0;
  }
  if (again) state.queue->push_front(path);
}

}  // namespace

HashLookup api_lookup(std::shared_ptr<const api::ApiClient> client) {
  if (!client) return {};
  return [client](std::span<const std::string> hashes) { return cloud::lookup_hashes(*client, hashes); };
}

std::vector<std::filesystem::path> watched_user_folders() {
  std::vector<std::filesystem::path> candidates;
  using platform::KnownFolder;
  for (auto kind : {KnownFolder::Downloads, KnownFolder::Desktop, KnownFolder::Documents}) {
    if (auto folder = platform::known_folder(kind)) candidates.push_back(*folder);
  }
  // The folder whose programs start with the session.
  if (auto autostart = platform::desktop_entries::places().autostart; !autostart.empty())
    candidates.push_back(autostart);
  if (auto profile = platform::env("USERPROFILE"); profile && !profile->empty()) {
    for (const char* name : {"Downloads", "Desktop", "Documents"})
      candidates.push_back(std::filesystem::path(*profile) / name);
  }
  // The temporary folder, where downloads and installers unpack: the one the
  // emulated TEMP names, else the person's own ($TMPDIR, else /tmp). Of a
  // folder that accounts share only the person's own files are checked.
  if (auto temp = platform::env("TEMP"); temp && !temp->empty())
    candidates.emplace_back(*temp);
  else
    candidates.push_back(platform::temp_folder());
  std::vector<std::filesystem::path> out;
  std::vector<std::string> seen;
  for (auto& given : candidates) {
    // The app reads with its own person's rights: a folder of theirs reached
    // through a link is watched where it really is (and named so).
    std::error_code ec;
    auto folder = std::filesystem::weakly_canonical(given, ec);
    if (ec) continue;
    auto key = text::lower_case(text::from_path(folder));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.push_back(std::move(folder));
  }
  return out;
}

void update_retries(std::vector<QuarantineRetry>& retries, const std::filesystem::path& path, bool retry,
                    Clock::time_point now) {
  auto it =
      std::find_if(retries.begin(), retries.end(), [&](const QuarantineRetry& r) { return r.path == path; });
  if (it != retries.end()) {
    const std::size_t tries = it->tries;
    retries.erase(it);
    if (!retry) return;
    if (tries >= kMaxQuarantineTries) {
      watcher_log()->warn("Real-time protection: gave up trying to quarantine {}: it stays reported",
                          text::from_path(path));
      return;
    }
    retries.push_back({path, tries + 1, now + kRetryDelays[tries]});
    return;
  }
  if (retry) retries.push_back({path, 1, now + kRetryDelays[0]});
}

bool is_partial_write(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  constexpr std::size_t kTail = 1 + 8 + 4;  // ".{8 hex}.new"
  if (name.size() < 1 + 1 + kTail || name.front() != '.' || !name.ends_with(".new")) return false;
  const std::size_t dot = name.size() - kTail;
  if (name[dot] != '.') return false;
  for (std::size_t i = dot + 1; i < dot + 9; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void check_file(ScanThreadState& state, const std::filesystem::path& path) {
  {
    std::lock_guard lock(state.mutex);
    if (!state.in_check.insert(path).second) {
      state.again.insert(path);
      return;
    }
  }
  // A link is never followed: what it points at may lie outside the watched
  // folders, and quarantining it would move a file nobody asked about.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  const auto shown = text::from_path(path);
  auto& tools = state.tools;
  if (ec || !std::filesystem::is_regular_file(status) || scanner::is_in_own_folder(path, false) ||
      is_partial_write(path) || platform::care::is_others_shared_temp_file(path, state.shared_temp)) {
    end_check(state, path);
    return;
  }
  watcher_log()->debug("Real-time: checking {}", shown);
  if (tools.vault && tools.vault->recently_restored(path)) {
    watcher_log()->debug("Skipping recently restored file: {}", shown);
    end_check(state, path);
    return;
  }
  auto result = scanner::check_file_for_watcher(path, tools.cache.get(), tools.database.get(),
                                                tools.rules.get(), tools.model.get());
  watcher_log()->debug("Real-time: scanned {}: {}, hashed: {}, read: {}", shown,
                       scanner::verdict_word(result.verdict), result.hashes.has_value(), !result.not_checked);
  {
    std::lock_guard lock(state.mutex);
    if (tools.lookup) result = handle_answer(state.cloud, path, std::move(result), Clock::now());
    // A restore writes the file back before it marks it restored: before a
    // finding is acted on, the restore is given a moment to say so, while
    // the files behind it are checked.
    if (result.verdict != scanner::Verdict::Clean && tools.vault) {
      state.settling.push_back({path, std::move(result), Clock::now() + kRestoreSettle});
      return;
    }
  }
  act_on(state, path, std::move(result));
  end_check(state, path);
}

void act_on_settled(ScanThreadState& state, Clock::time_point now) {
  std::vector<SettlingFinding> due;
  {
    std::lock_guard lock(state.mutex);
    auto split = std::stable_partition(state.settling.begin(), state.settling.end(),
                                       [&](const SettlingFinding& s) { return s.due > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(state.settling.end()));
    state.settling.erase(split, state.settling.end());
  }
  for (auto& s : due) {
    if (state.tools.vault && state.tools.vault->recently_restored(s.path)) {
      watcher_log()->debug("Skipping recently restored file: {}", text::from_path(s.path));
    } else {
      act_on(state, s.path, std::move(s.result));
    }
    end_check(state, s.path);
  }
}

std::vector<std::filesystem::path> catch_up_files(const std::vector<std::filesystem::path>& folders,
                                                  std::chrono::system_clock::time_point since,
                                                  const cache::FileHashCache* cache,
                                                  const WatchQueue* queue) {
  struct Found {
    std::chrono::system_clock::time_point changed;
    std::filesystem::path path;
  };
  std::vector<Found> found;
  for (const auto& folder : folders) {
    scanner::WalkCallbacks callbacks;
    callbacks.skip = [](const scanner::WalkEntry& entry) { return entry.is_symlink; };
    // Watched folders are named as they really are: one that leads through a
    // link is not looked at.
    callbacks.root.links = scanner::RootRule::Links::Refuse;
    callbacks.file = [&](const scanner::FileRef& file) {
      // The bound is on the files collected, not on those looked at.
      if ((queue && queue->is_stopped()) || found.size() >= kCatchUpCandidates) return false;
      const auto path = file.shown();
      if (!scanner::is_risky_extension(path)) return true;
      // The later of the content's and the entry's last change: a file
      // unpacked or copied with its old modification time kept has a fresh
      // entry time.
      auto facts = platform::fs::facts_of(path);
      if (!facts) return true;
      const auto changed = std::max(facts->modified, facts->changed);
      if (changed < std::chrono::time_point_cast<platform::fs::FileTime::duration>(since)) return true;
      if (cache && cache->lookup(path)) return true;
      found.push_back({std::chrono::time_point_cast<std::chrono::system_clock::duration>(changed), path});
      return true;
    };
    auto report = scanner::walk_files(folder, kCatchUpDepth, callbacks);
    if (report.stopped) break;
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.changed > b.changed; });
  if (found.size() > kCatchUpQueued) found.resize(kCatchUpQueued);
  std::vector<std::filesystem::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.path));
  return out;
}

bool queues_event(const cw::ChangeEvent& event) {
  switch (event.kind) {
    case cw::ChangeKind::Create:
    case cw::ChangeKind::Modify:
    case cw::ChangeKind::RenameFrom:
    case cw::ChangeKind::RenameTo:
    case cw::ChangeKind::Rename:
      return !event.is_folder;
    default:
      return false;
  }
}

RealtimeWatcher::RealtimeWatcher() = default;

RealtimeWatcher::~RealtimeWatcher() {
  stop();
}

std::expected<void, std::string> RealtimeWatcher::start(std::vector<std::filesystem::path> folders,
                                                        WatcherTools tools) {
  std::lock_guard lock(mutex_);
  if (running_->load()) return {};
  running_->store(true);
  auto queue = std::make_shared<WatchQueue>();
  queue_ = queue;
  cache_ = tools.cache;
  auto open_watch = tools.open_watch ? tools.open_watch : cw::system_factory(cw::Backend::PerFolder);

  // A failed start leaves nothing running, so the next start tries again.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    running_->store(false);
    queue->stop();
    queue_.reset();
    watch_.reset();
    last_error_ = text;
    return std::unexpected(std::move(text));
  };

  const auto recheck_every = tools.folder_recheck;
  wanted_source_ = tools.wanted_folders;
  auto state = std::make_shared<ScanThreadState>();
  state->tools = std::move(tools);
  state->queue = queue;
  state->threads = threads_;
  // Only a shared temporary folder that is itself watched (the person's app
  // watches its temporary folder) takes the owner rule: the service watches
  // people's own folders for them, wherever those lie.
  for (const auto& shared : platform::care::shared_temp_folders()) {
    // Named as the watched folders are, links on the way resolved.
    std::error_code named;
    auto real = std::filesystem::weakly_canonical(shared, named);
    if (named) real = shared;
    if (std::find(folders.begin(), folders.end(), real) != folders.end())
      state->shared_temp.push_back(std::move(real));
  }
  // The helpers and the scan thread together use the machine's processors.
  state->max_helpers = std::max(1u, std::thread::hardware_concurrency()) - 1;
  auto threads = threads_;
  ++*threads;
  auto spawned = platform::thread::spawn_detached("realtime-scan", [state, threads] {
    while (scan_round(state)) {
    }
    // Findings still waiting for a restore's word are acted on before the end,
    // each when its wait is over.
    for (;;) {
      std::optional<Clock::time_point> at;
      {
        std::lock_guard lock(state->mutex);
        at = settle_deadline(*state);
      }
      if (!at) break;
      std::this_thread::sleep_until(*at);
      act_on_settled(*state, Clock::now());
    }
    save_finding_stats(*state, true);
    --*threads;
  });
  if (!spawned) {
    --*threads;
    return fail("Failed to start the real-time scanner: " + spawned.error().display());
  }

  auto running = running_;
  auto handler = [running, weak = std::weak_ptr<WatchQueue>(queue)](const cw::ChangeEvent& event) {
    if (!running->load()) return;
    auto q = weak.lock();
    if (!q) return;
    if (event.kind == cw::ChangeKind::Overflow) {
      q->add_lost(1);
      return;
    }
    if (!queues_event(event)) return;
    for (const auto& path : event.paths) q->push_event(path);
  };
  auto watch = open_watch(handler);
  if (!watch) return fail("Failed to create file watcher: " + watch.error());
  watch_ = std::move(*watch);

  folders_.clear();
  identities_.clear();
  warned_.clear();
  wanted_.clear();
  for (auto& folder : folders) {
    if (scanner::is_in_own_folder(folder, true)) continue;
    if (std::find(wanted_.begin(), wanted_.end(), folder) == wanted_.end())
      wanted_.push_back(std::move(folder));
  }
  for (const auto& folder : wanted_) (void)watch_one(folder);
  started_at_ = std::chrono::system_clock::now();
  recheck_stop_ = false;
  try {
    recheck_ = std::thread([this, every = recheck_every] { recheck_loop(every); });
  } catch (const std::system_error& e) {
    watcher_log()->warn("Folders that appear later will not be watched: {}", e.what());
  }
  last_error_.reset();
  watcher_log()->info("Real-time file watcher started");
  return {};
}

bool RealtimeWatcher::watch_one(const std::filesystem::path& folder) {
  auto opened = platform::fs::Directory::open_no_links(folder);
  if (!opened && opened.error().os_code == ENOENT) return false;  // not there (yet): waits quietly
  std::string failure;
  std::optional<platform::fs::FileIdentity> identity;
  if (!opened) {
    failure = platform::fs::leads_through_link(opened.error()) ? "the folder leads through a link"
                                                               : opened.error().display();
  } else if (auto facts = opened->facts(); !facts) {
    failure = facts.error().display();
  } else if (auto watched = watch_->watch(folder); !watched) {
    failure = watched.error();
  } else {
    identity = facts->identity;
  }
  if (!identity) {
    if (std::find(warned_.begin(), warned_.end(), folder) == warned_.end()) {
      watcher_log()->warn("Failed to watch {}: {}", text::from_path(folder), failure);
      warned_.push_back(folder);
    }
    return false;
  }
  watcher_log()->info("Monitoring: {}", text::from_path(folder));
  std::erase(warned_, folder);
  folders_.push_back(folder);
  identities_[folder] = *identity;
  return true;
}

std::vector<std::filesystem::path> RealtimeWatcher::recheck_folders() {
  if (!watch_) return {};
  if (wanted_source_) {
    std::vector<std::filesystem::path> wanted;
    for (auto& folder : wanted_source_()) {
      if (scanner::is_in_own_folder(folder, true)) continue;
      if (std::find(wanted.begin(), wanted.end(), folder) == wanted.end())
        wanted.push_back(std::move(folder));
    }
    wanted_ = std::move(wanted);
  }
  // A watched folder that is gone, was replaced, or is no longer asked for
  // is let go.
  for (auto it = folders_.begin(); it != folders_.end();) {
    auto now = platform::fs::Directory::open_no_links(*it);
    auto facts =
        now ? now->facts() : std::expected<platform::fs::FileFacts, IoError>(std::unexpected(now.error()));
    const bool same = facts && facts->identity == identities_[*it];
    const bool asked = std::find(wanted_.begin(), wanted_.end(), *it) != wanted_.end();
    if (same && asked) {
      ++it;
      continue;
    }
    (void)watch_->unwatch(*it);
    if (asked)
      watcher_log()->info("No longer watching {}: the folder is gone or was replaced", text::from_path(*it));
    identities_.erase(*it);
    it = folders_.erase(it);
  }
  std::vector<std::filesystem::path> newly;
  for (const auto& folder : wanted_) {
    if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) continue;
    if (watch_one(folder)) newly.push_back(folder);
  }
  return newly;
}

void RealtimeWatcher::recheck_loop(std::chrono::milliseconds every) {
  std::unique_lock lock(mutex_);
  while (!recheck_stop_) {
    recheck_wake_.wait_for(lock, every, [this] { return recheck_stop_; });
    if (recheck_stop_) break;
    auto newly = recheck_folders();
    if (newly.empty()) continue;
    // What was put in a folder before it was watched is looked at too: what
    // changed since a while before the watcher started (file times run a
    // little behind the clock, and a folder moved in keeps its files' times).
    const auto since = started_at_ - std::chrono::minutes(10);
    lock.unlock();
    catch_up(std::move(newly), since);
    lock.lock();
  }
}

void RealtimeWatcher::stop() {
  std::unique_ptr<cw::ChangeWatch> watch;
  std::thread recheck;
  {
    std::lock_guard lock(mutex_);
    const bool was = running_->exchange(false);
    watch = std::move(watch_);
    if (queue_) queue_->stop();
    queue_.reset();
    folders_.clear();
    wanted_.clear();
    identities_.clear();
    wanted_source_ = nullptr;
    recheck_stop_ = true;
    recheck = std::move(recheck_);
    if (was) watcher_log()->info("Real-time file watcher stopped");
  }
  recheck_wake_.notify_all();
  if (recheck.joinable()) recheck.join();
  // Ending the subscription waits for its thread: outside the lock, since its
  // handler never takes it but a slow end should not hold the switches.
  watch.reset();
}

void RealtimeWatcher::catch_up(std::vector<std::filesystem::path> folders,
                               std::chrono::system_clock::time_point since) {
  std::shared_ptr<WatchQueue> queue;
  std::shared_ptr<const cache::FileHashCache> cache;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
    cache = cache_;
  }
  if (!queue) return;
  auto spawned = platform::thread::spawn_detached(
      "realtime-catch-up", [queue, cache, folders = std::move(folders), since] {
        auto files = catch_up_files(folders, since, cache.get(), queue.get());
        if (files.empty()) return;
        watcher_log()->info("Real-time protection: looking at {} program(s) changed before it was watching",
                            files.size());
        for (const auto& f : files) queue->push_back(f);
      });
  if (!spawned)
    watcher_log()->warn("Could not look at what changed while protection was down: {}",
                        spawned.error().display());
}

std::vector<std::filesystem::path> RealtimeWatcher::folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

std::vector<std::filesystem::path> RealtimeWatcher::wanted() const {
  std::lock_guard lock(mutex_);
  return wanted_;
}

std::optional<std::string> RealtimeWatcher::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

std::string RealtimeWatcher::backend() const {
  std::lock_guard lock(mutex_);
  return watch_ ? std::string(watch_->backend()) : std::string();
}

std::shared_ptr<WatchQueue> RealtimeWatcher::queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

}  // namespace app_lib::engine::realtime
