// The update service's answer when it will not take an update, and how
// refusals reach the service's log without one account filling it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/records/update_pipe.h"

namespace app_lib::update_service {

// The refusals of one pipe as its log gets them: the first refusal of an
// account is written at once, the ones of the same account within the next
// minute are only counted, and the first one after that minute is written
// with the count of those held back. So a person who connects and is refused
// as fast as they can adds one line a minute, and the log (which starts over
// at 1 MiB) keeps what happened before. A refusal of no known account is
// always written.
class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};
  // Accounts remembered at once; past it the one written longest ago is forgotten.
  static constexpr std::size_t kMostAccounts = 1024;

  explicit RefusalLog(std::chrono::milliseconds window = kWindow) : window_(window) {}

  // The line to write for this refusal now: `line`, with " ({n} more
  // refusals of uid {uid} in the minute after the last one logged)" when some
  // were held back; nothing when this one is only counted.
  std::optional<std::string> note(std::optional<std::uint32_t> uid, std::string_view line, Clock::time_point now);
  // `note` now, and the line, if any, to the service's log.
  void write(std::optional<std::uint32_t> uid, std::string_view line);

 private:
  struct Account {
    Clock::time_point logged;
    std::uint64_t held_back = 0;
  };
  std::chrono::milliseconds window_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Account> accounts_;
};

// Writes "refused: " and the reason to the update-service log and answers the
// reply that says so: neither accepted nor busy, with the reason unchanged.
update_pipe::Reply refuse(std::string reason);
// The same for a caller of this account, written through `log`.
update_pipe::Reply refuse(std::string reason, RefusalLog& log, std::optional<std::uint32_t> uid);

}  // namespace app_lib::update_service
