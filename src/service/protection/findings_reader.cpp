/*
 * Keeps cached findings summaries fresh in a loop meant for its own thread. run_reader waits on
 * the ChangeSignal, then reader_pass copies the keys out of the FindingsCache, reads each without
 * holding the lock and writes the result back. Request handling reaches this loop through
 * mark_changed, which moves the generation, marks entries stale and raises the signal.
 */
#include "service/protection/findings_reader.h"

#include <vector>

#include "base/log.h"
#include "net/error_report/sources.h"

namespace app_lib::protection_service::host {
namespace {

constexpr std::string_view kReaderTarget = "app_lib::protection_service::host";

SteadyClock::time_point reader_now(const ReaderParts& parts) {
  return parts.now ? parts.now() : SteadyClock::now();
}

}  // namespace

void ChangeSignal::raise() {
  {
    std::lock_guard lock(mutex);
    changed = true;
  }
  // Notified after the lock is released, so the woken waiter does not run straight into a held
  // mutex.
  changed_cv.notify_one();
}

void ChangeSignal::wait_for_change(std::chrono::milliseconds duration) {
  // Fixed once, so spurious wake-ups do not lengthen the wait. A flag raised before the call ends
  // it at once, and several raises before the waiter runs count as one.
  const auto deadline = SteadyClock::now() + duration;
  std::unique_lock lock(mutex);
  while (!changed) {
    if (changed_cv.wait_until(lock, deadline) == std::cv_status::timeout && !changed) break;
  }
  changed = false;
}

void FindingsCache::mark_changed(ChangeSignal& wake) {
  // Must move before the entries are marked: otherwise a reader finishing in between would see the
  // old generation and clear the stale mark just set.
  generation.fetch_add(1);
  {
    std::lock_guard lock(mutex);
    for (auto& [key, entry] : entries) entry.stale = true;
  }
  wake.raise();
}

bool reader_pass(const ReaderParts& parts) {
  auto& cache = *parts.cache;
  // Taken once, before the first read. If a change moves it from 7 to 8 during the pass, entries
  // written from then on stay stale, even those read after the change, until a later pass.
  const std::uint64_t generation = cache.generation.load();
  std::vector<std::pair<FindingsKey, PathScope>> keys;
  {
    std::lock_guard lock(cache.mutex);
    const auto now = reader_now(parts);
    std::erase_if(cache.entries,
                  [&](const auto& item) { return now - item.second.last_asked >= kEntryLife; });
    keys.reserve(cache.entries.size());
    for (const auto& [key, entry] : cache.entries) keys.emplace_back(key, entry.scope);
  }
  for (const auto& [key, scope] : keys) {
    const auto began = reader_now(parts);
    auto summary = parts.read ? parts.read(key, scope)
                              : std::expected<db::FindingSummary, std::string>(
                                    std::unexpected(std::string("no findings reader is set")));
    // Whole seconds, cut off: 1.9 seconds gives 1 and is not reported, 2.4 gives 2 and is.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(reader_now(parts) - began).count();
    if (seconds >= kSlowRead.count())
      error_report::report_slow_part(kBackgroundPart, static_cast<std::uint64_t>(seconds));
    {
      std::lock_guard lock(cache.mutex);
      // Looked up again because the map may have changed while the lock was free; an entry that is
      // gone is not brought back.
      const auto found = cache.entries.find(key);
      if (found != cache.entries.end()) {
        if (!summary) {
          log::logger(kReaderTarget)
              ->warn("The findings behind a status could not be read again: {}", summary.error());
        } else {
          found->second.summary = *summary;
          // A request that changed findings during the read leaves it stale.
          found->second.stale = cache.generation.load() != generation;
        }
      }
    }
    // Sent after each key, failed reads included, so a waiter need not sit through the remaining
    // reads.
    cache.answered.notify_all();
  }
  return true;
}

void run_reader(const ReaderParts& parts) {
  while (!parts.stopping->load()) {
    parts.wake->wait_for_change(parts.cycle);
    // Stopping may have been set during the wait, and without this check another full pass would
    // run. Setting it does not end the wait; that takes a raise of the signal or the end of the
    // cycle.
    if (parts.stopping->load()) break;
    if (!reader_pass(parts)) break;
  }
  parts.cache->reader_running.store(false);
  {
    // Taken so that a status between its check of the flag and its wait
    // cannot miss this wake-up.
    std::lock_guard lock(parts.cache->mutex);
  }
  parts.cache->answered.notify_all();
}

}  // namespace app_lib::protection_service::host
