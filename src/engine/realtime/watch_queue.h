// The queue between the real-time watcher's change handler and its scan
// thread: risky files first, each path once while it waits, and a bound on
// how many wait. A change that finds the queue full is counted, and the count
// is reported by the scan thread at its next take, so no change is dropped
// without a word.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <variant>

namespace app_lib::engine::realtime {

inline constexpr std::size_t kMaxPending = 100000;

class WatchQueue {
 public:
  using Clock = std::chrono::steady_clock;
  struct Stopped {};
  struct TimedOut {};
  using Next = std::variant<std::filesystem::path, TimedOut, Stopped>;

  explicit WatchQueue(std::size_t max_pending = kMaxPending) : max_pending_(max_pending) {}

  // A live change: risky paths go to the priority queue. Full: counted in
  // `dropped`.
  void push_event(const std::filesystem::path& path);
  // A catch-up file: always to the normal queue; full: left out uncounted.
  void push_back(const std::filesystem::path& path);
  // A re-check: ahead of everything, whatever the bound.
  void push_front(const std::filesystem::path& path);
  // Changes the system itself lost (its own queue overflowed): counted with
  // the dropped ones.
  void add_lost(std::uint64_t count);

  // The next path, priority first; waits without a deadline, or until it.
  Next next(std::optional<Clock::time_point> deadline);

  void stop();
  bool is_stopped() const;
  bool has_priority() const;
  std::size_t size() const;
  // Changes not queued since the last report.
  std::uint64_t dropped() const;
  // Since the queue was made: changes not queued because it was full, and
  // the times the system said it lost changes.
  std::uint64_t dropped_total() const;
  std::uint64_t lost_total() const;

 private:
  std::size_t max_pending_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::filesystem::path> priority_;
  std::deque<std::filesystem::path> normal_;
  std::unordered_set<std::filesystem::path::string_type> pending_;
  std::uint64_t dropped_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t dropped_total_ = 0;
  std::uint64_t lost_total_ = 0;
  bool stopped_ = false;
};

}  // namespace app_lib::engine::realtime
