// Checks of a calling process that its connections made at the same time
// share. A check reads what the process is at the moment it runs, so one
// that began before a connection was made cannot answer for it (a library
// loaded since must still be found): a connection that finds a check of its
// process running takes the answer of the next one, which begins once the
// running one ends, after it came; the first to need that one runs it. So
// at most one check of a process runs at a time, and the connections that
// come while it runs share one more, instead of one each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace app_lib::platform::local_pipe {

// How many times, since this process started, a caller's code file has been
// judged by the file at its path rather than taken on an earlier verdict: a
// file judged to be the very one there is held, and judged again only once it
// has changed.
std::uint64_t code_files_judged();

template <class Key, class Result>
class SharedChecks {
 public:
  // The answer of a check of `key` that begins after this call: `check`'s,
  // run on this thread, or that of another caller's check begun later than
  // this call. `check(for_others)` is told whether its answer is shared with
  // callers that came after this one, so that it then reads nothing this
  // caller opened before they came. It must not throw.
  template <class Check>
  Result run(const Key& key, Check&& check) {
    std::unique_lock lock(mutex_);
    auto& of = checks_[key];
    std::shared_ptr<Run> mine;
    bool for_others = false;
    if (!of.running) {
      mine = std::make_shared<Run>();
      of.running = mine;
    } else if (of.next) {
      // Not begun yet: its answer will be one read after this caller came.
      const auto next = of.next;
      changed_.wait(lock, [&] { return next->result.has_value(); });
      return *next->result;
    } else {
      mine = std::make_shared<Run>();
      of.next = mine;
      for_others = true;
      // Begun when the running one ends, by this thread.
      changed_.wait(lock, [&] { return checks_.find(key)->second.running == mine; });
    }
    lock.unlock();
    Result result = check(for_others);
    lock.lock();
    mine->result = result;
    auto found = checks_.find(key);
    found->second.running = std::exchange(found->second.next, nullptr);
    if (!found->second.running) checks_.erase(found);
    lock.unlock();
    changed_.notify_all();
    return result;
  }

  // How many callers wait for the next check of `key`: those that will take
  // its answer and the one that will run it.
  std::size_t waiting(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto found = checks_.find(key);
    return found == checks_.end() || !found->second.next ? 0 : found->second.next.use_count() - 1;
  }

 private:
  struct Run {
    std::optional<Result> result;
  };
  struct OfKey {
    std::shared_ptr<Run> running;  // begun, or handed to its thread to begin
    std::shared_ptr<Run> next;     // waiting for the running one to end
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<Key, OfKey> checks_;
};

}  // namespace app_lib::platform::local_pipe
