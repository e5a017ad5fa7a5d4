// The real-time watcher's cloud look-up: hashes of risky files that the local
// engines found clean are gathered and asked about in batches, without
// flooding the service, and a known-bad answer becomes a finding at the
// file's next check. The state belongs to the watcher's scan thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cloud/lookup.h"
#include "engine/scanner/file_check.h"

namespace app_lib::engine::realtime {

class WatchQueue;

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kCloudQueueMax = 20000;
inline constexpr std::size_t kCloudBatchFiles = 250;
inline constexpr std::size_t kRequestsPerMinute = 20;
inline constexpr std::size_t kBusyRequests = 5;
inline constexpr std::chrono::milliseconds kQuietWait{150};
inline constexpr std::chrono::milliseconds kBusyWait{4000};
inline constexpr std::chrono::seconds kLocalFirst{2};
inline constexpr std::chrono::seconds kAnswerLife{21600};

struct PendingHashLookup {
  std::filesystem::path path;
  std::string sha256;
  std::string md5;
  Clock::time_point queued_at;
};

struct CachedAnswer {
  Clock::time_point answered_at;
  std::optional<api::ThreatLookupResult> result;
};

struct CloudState {
  std::deque<Clock::time_point> recent;
  std::deque<PendingHashLookup> queue;
  std::optional<Clock::time_point> retry_after;
  std::uint32_t failures = 0;
  std::map<std::string, CachedAnswer> answers;
  std::set<std::pair<std::string, std::string>> waiting;
};

// Asks the service about hash texts; the scan thread's look-up.
using HashLookup = std::function<std::expected<cloud::LookupResult, std::string>(std::span<const std::string>)>;

// Applies what the cloud knows to a local check's result: a cached known
// answer gives a cloud finding (verdict and threat replaced); an unknown hash
// is queued for a look-up. Results with a verdict, unread files, files that
// are not risky and files without hashes pass unchanged.
scanner::FileCheckResult handle_answer(CloudState& state, const std::filesystem::path& path,
                                       scanner::FileCheckResult outcome, Clock::time_point now);

// Drops request times a minute old; the time until which sending is blocked,
// none when it is not.
std::optional<Clock::time_point> prune_recent(CloudState& state, Clock::time_point now);
// When the next batch may go; none with an empty queue.
std::optional<Clock::time_point> next_send_time(const CloudState& state);
// Sends at most one request when the rules allow; known answers put their
// files back at the front of the watcher's queue. True when a request went.
bool send_batch(CloudState& state, const HashLookup& lookup, WatchQueue& watch_queue,
                bool priority_waiting, Clock::time_point now);

}  // namespace app_lib::engine::realtime
