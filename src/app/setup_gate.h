// The window's commands while the set-up runs. The set-up registers the shared
// objects the commands use one step after another, so a command asked before
// its object is there would fail with the shell's missing-state text, or
// answer from half-made state. While the set-up is under way such a call is
// kept (no thread waits for it) and served as soon as the set-up ends; a call
// still kept after the time limit is answered with `kStillStartingText`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib {

inline constexpr std::string_view kStillStartingText = "Corvantis is still starting. Try again in a moment.";
// The answer of a kept call when the set-up failed; {} is its error.
inline constexpr std::string_view kCouldNotStartText = "Corvantis could not start: {}";

class SetupGate : public std::enable_shared_from_this<SetupGate> {
 public:
  // Called once for a kept call when the set-up ended: the error when it
  // failed, none when it succeeded.
  using Resume = std::function<void(const std::optional<std::string>& failure)>;
  // Called once instead, when the call waited out the time limit.
  using Expire = std::function<void()>;

  static constexpr std::chrono::milliseconds kDefaultLimit = std::chrono::seconds(20);

  explicit SetupGate(std::chrono::milliseconds limit = kDefaultLimit) : limit_(limit) {}

  // The set-up is under way from now on.
  void begin();
  // Whether the set-up is under way: begun and not ended.
  bool starting() const;
  // Keeps a call until the set-up ends or the time limit passes. False, and
  // nothing kept, when the set-up is not under way: the caller serves it now.
  bool keep(Resume resume, Expire expire);
  // The set-up ended (with its error when it failed): every kept call is
  // resumed, and calls are no longer kept.
  void end(std::optional<std::string> failure);
  // How long a call may be kept (tests make it short).
  void set_limit(std::chrono::milliseconds limit);

 private:
  enum class Phase { NotBegun, Starting, Ended };
  struct Kept {
    std::chrono::steady_clock::time_point deadline;
    Resume resume;
    Expire expire;
  };
  // The body of the one "setup-wait" thread: sleeps until the earliest
  // deadline and answers the calls that reached theirs.
  void wait_for_deadlines();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Phase phase_ = Phase::NotBegun;
  std::list<Kept> kept_;
  bool waiting_ = false;
  std::chrono::milliseconds limit_;
};

}  // namespace app_lib
