// The time-limited ask of the update service: the installer goes to the
// service over the update pipe once the pipe is known to be the service's own.
// A worker thread runs the one blocking exchange and hands the outcome back
// over a one-message channel. The asker waits a bounded time and may have gone
// when the outcome is ready; the outcome is then dropped without a report.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/one_message.h"
#include "base/records/update_pipe.h"

namespace app_lib::update_ask {

// The update service's reply, or the exchange's error text ("sending the
// update failed: ..." or "no answer: ...").
using AskOutcome = std::expected<update_pipe::Reply, std::string>;
using AskChannel = OneMessage<AskOutcome>;

// The body of one ask's thread. `pipe` is already open to the update
// service's own process; the worker owns it and the exchange closes it on
// every path. Sends the one outcome, then releases everything it holds.
void ask_service_worker(AskChannel::Sender sender, update_pipe::Request request,
                        std::vector<std::uint8_t> payload, std::unique_ptr<update_pipe::Connection> pipe);

// How an ask ended.
struct Accepted {
  bool operator==(const Accepted&) const = default;
};
struct Busy {  // another update is being installed
  bool operator==(const Busy&) const = default;
};
struct Refused {
  std::optional<std::string> reason;  // none when the service gave none
  bool operator==(const Refused&) const = default;
};
struct NotAsked {  // nothing was sent
  std::string text;
  bool operator==(const NotAsked&) const = default;
};
struct NoAnswer {
  std::string text;
  bool operator==(const NoAnswer&) const = default;
};
using AskAnswer = std::variant<Accepted, Busy, Refused, NotAsked, NoAnswer>;

inline constexpr std::chrono::seconds kAskWait{150};

// Hands the installer to the update service of the product: the service must
// run, and the update pipe must be served by its process; then one worker
// thread runs the exchange while this call waits at most `wait` (150 seconds;
// tests shorten it) and answers "no answer within {n} seconds" when nothing
// came. Blocks: call it on the blocking pool.
AskAnswer ask_service(std::string_view product_name, const std::string& version, const std::string& signature,
                      std::span<const std::uint8_t> installer, bool in_the_tray,
                      std::chrono::seconds wait = kAskWait);

}  // namespace app_lib::update_ask
