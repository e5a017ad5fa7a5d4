// One desktop app per person: the first start holds a lock file in the
// person's runtime folder and listens on a local socket beside it; a later
// start finds the lock held, hands its arguments and working folder to the
// first through the socket and ends. Only a peer of the same account is heard.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::single_instance {

// A second start's hand-over.
struct Launch {
  std::vector<std::string> args;
  std::filesystem::path working_folder;
};

// The largest hand-over read from the socket.
inline constexpr std::size_t kLaunchLimit = 64 * 1024;

class Primary {
 public:
  virtual ~Primary() = default;
  // Starts serving second starts on a thread of its own; each hand-over goes
  // to `on_launch` there.
  virtual void serve(std::function<void(Launch)> on_launch) = 0;
  // Stops serving and gives the lock up.
  virtual void stop() = 0;
};

struct Outcome {
  // Set when this process is the first; null when it handed its launch over.
  std::unique_ptr<Primary> primary;
};

// Takes the lock "{name}.lock" in `folder` (created, private to the account),
// or hands `launch` to the app that holds it. The error text when neither
// works (the running app does not answer within a few seconds).
std::expected<Outcome, std::string> acquire(const std::filesystem::path& folder, std::string_view name,
                                            const Launch& launch);

}  // namespace app_lib::platform::single_instance
