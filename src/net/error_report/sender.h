// Sending the stored problems to the maker's service: one background task per
// process takes a batch of one program version from the store, posts it to
// "/api/v1/desktop/errors", and drops it when it was delivered or refused for
// good, or gives it back when the service could not be reached. First attempt
// 30 seconds after the start, then every 60 seconds; after a failed upload the
// next one comes 300 seconds later.
//
// The task waits on the runtime's timers and does its work (the file writes
// and the request) on the blocking pool; no command thread ever waits on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/problem.h"

namespace app_lib {
class Runtime;
namespace api {
class ApiClient;
}
}  // namespace app_lib

namespace app_lib::error_report {

inline constexpr std::string_view kDesktopApp = "desktop_app";
inline constexpr std::string_view kDesktopService = "desktop_service";
inline constexpr std::string_view kUploadPath = "/api/v1/desktop/errors";

inline constexpr std::chrono::seconds kFirstWait{30};
inline constexpr std::chrono::seconds kNextWait{60};
inline constexpr std::chrono::seconds kWaitAfterFailure{300};
// The most problems one upload carries.
inline constexpr std::size_t kUploadProblems = 30;

// The body of one upload (compact JSON, keys in this order).
struct ProblemUpload {
  std::string source;
  std::optional<std::string> app_version;  // left out when absent
  std::optional<std::string> os_version;   // left out when absent
  std::vector<Problem> errors;
  std::uint64_t suppressed = 0;
  bool operator==(const ProblemUpload&) const = default;
};

enum class UploadResult { Sent, Refused, Failed };

// "name (build)", cut to 80 characters; the name alone without a build, the
// build alone without a name, nothing without either. The name is cut to 60
// and the build to 120 characters first.
std::optional<std::string> os_version_text(const std::optional<std::string>& name,
                                           const std::optional<std::string>& build);
// That text for this computer.
std::optional<std::string> os_version();

// One request: POST of the batch with the token (when there is one) as a
// bearer token. 200 to 299: sent; 413 and 422: refused; any other status or no
// answer: failed. The answer's body is not read.
UploadResult upload(const ProblemBatch& batch, const std::optional<std::string>& token,
                    std::string_view source, const api::ApiClient& client);

// How the task waits: calls `then` once `delay` has passed, never on the
// caller's stack.
using Wait = std::function<void(std::chrono::seconds delay, std::function<void()> then)>;

// Waits on the runtime's timers and runs `then` on its blocking pool. Holds
// the runtime weakly: once it is gone, nothing more runs.
Wait runtime_wait(const std::shared_ptr<Runtime>& runtime);

struct Sender {
  std::string source;  // kDesktopApp or kDesktopService
  std::shared_ptr<const api::ApiClient> client;
  // The token to sign with: the signed-in person's (desktop app) or the
  // computer's fleet device token (service); none sends without one.
  std::function<std::optional<std::string>()> token;
  Wait wait;
};

// The desktop app's sender: source "desktop_app", the app's API client, which
// also holds the token it signs with (the signed-in person's; none when nobody
// is signed in or the token's lock is broken), waiting on `runtime`.
Sender desktop_sender(std::shared_ptr<const api::ApiClient> client, const std::shared_ptr<Runtime>& runtime);

// One round: takes a batch (nothing to do when the store is empty), uploads
// at most 30 of its problems, and gives back the whole batch when the upload
// failed, else what it split off. The next wait: 300 seconds after a failure,
// else 60.
std::chrono::seconds send_round(const Sender& sender);

// Starts the sending task: its first round after 30 seconds, each next one
// after the wait the round before gave. Runs for the life of the process (of
// what `wait` runs on).
void send_report(Sender sender);

}  // namespace app_lib::error_report
