// The background reader of the findings behind a status answer (thread
// "status-findings"). A status request must answer at once, so the findings
// summary of each caller scope that asked lately is kept in a cache that this
// reader refreshes every 4 seconds, or at once when a request that may change
// findings raises the change signal. Scopes not asked for 10 minutes are
// dropped, so an idle computer reads nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/records/findings.h"
#include "service/protection/path_scope.h"

namespace app_lib::protection_service::host {

using SteadyClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kReaderCycle{4};
inline constexpr std::chrono::seconds kEntryLife{600};
inline constexpr std::chrono::seconds kSlowRead{2};
inline constexpr std::string_view kBackgroundPart = "reading the findings in the background";

// The signal by which request handling tells the reader that something
// changed: a flag under a mutex and the condition the reader waits on.
struct ChangeSignal {
  std::mutex mutex;
  std::condition_variable changed_cv;
  bool changed = false;

  // Sets the flag and wakes one waiter.
  void raise();
  // Waits until the flag is set or `duration` has passed, then clears it.
  void wait_for_change(std::chrono::milliseconds duration);
};

// A caller as the tables of a status know it: the account's SID, then
// whether it asks as an administrator.
struct FindingsKey {
  std::string sid;
  bool is_admin = false;
  auto operator<=>(const FindingsKey&) const = default;
};

struct FindingsEntry {
  SteadyClock::time_point last_asked;
  db::FindingSummary summary;
  bool stale = true;
  // The caller's scope when the entry was written; the reader reads with it.
  PathScope scope;
};

struct FindingsCache {
  std::mutex mutex;
  std::map<FindingsKey, FindingsEntry> entries;
  // Raised after every request that may change findings.
  std::atomic<std::uint64_t> generation{0};
  // True while the reader thread exists; while false, a status reads its
  // findings itself.
  std::atomic<bool> reader_running{false};
  // Notified after each refreshed entry and when the reader ends.
  std::condition_variable answered;

  // After a request that may have changed findings: a new generation, every
  // entry stale, and the reader woken through `wake`.
  void mark_changed(ChangeSignal& wake);
};

// Reads the findings summary of one caller within its scope; the error is a
// sentence.
using FindingsRead =
    std::function<std::expected<db::FindingSummary, std::string>(const FindingsKey& key, const PathScope& scope)>;

// What the reader works with; `now` is the monotonic clock unless a test
// gives its own.
struct ReaderParts {
  FindingsCache* cache = nullptr;
  ChangeSignal* wake = nullptr;
  const std::atomic<bool>* stopping = nullptr;
  FindingsRead read;
  std::function<SteadyClock::time_point()> now;
  std::chrono::milliseconds cycle = kReaderCycle;
};

// One pass over the cache: entries not asked for 600 seconds dropped, then
// every remaining key read again outside the lock and its entry updated (a
// failed read keeps the old summary and logs a warning; a read of 2 seconds or
// more is reported as a slow part). False when the cache could not be used
// and the reader must end.
bool reader_pass(const ReaderParts& parts);

// The reader's loop until `stopping`: wait (cycle or wake), pass. At its end
// it clears `reader_running` and wakes every status that waits for it.
void run_reader(const ReaderParts& parts);

}  // namespace app_lib::protection_service::host
