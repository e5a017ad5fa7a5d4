// The desktop process's side of the update pipe: hands one downloaded
// installer to the update service and says how the service answered. The
// pipe must be served by the running service's own process. A worker thread
// runs the one blocking exchange and hands its outcome back over a
// one-message channel; the asker waits a bounded time (150 seconds), and an
// outcome that comes after it stopped waiting is dropped. The ask blocks its
// thread for that wait: run it on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/one_message.h"
#include "base/records/update_pipe.h"

namespace app_lib::cli {

// How long the service may take to check and stage the installer.
inline constexpr std::chrono::seconds kAnswerWait{150};
// How long a busy pipe is tried again.
inline constexpr std::chrono::seconds kBusyWait{5};

struct Accepted {
  bool operator==(const Accepted&) const = default;
};
// Another install is under way.
struct Busy {
  bool operator==(const Busy&) const = default;
};
// The service looked at the installer and will not run it; the reason is
// empty when the service gave none.
struct Refused {
  std::string reason;
  bool operator==(const Refused&) const = default;
};
// The service could not be reached: it is not running, its pipe did not
// open, or the pipe is another process's.
struct Unavailable {
  std::string text;
  bool operator==(const Unavailable&) const = default;
};
// The service was reached and gave no answer in time, or the exchange broke.
struct NoAnswer {
  std::string text;
  bool operator==(const NoAnswer&) const = default;
};

using Answer = std::variant<Accepted, Busy, Refused, Unavailable, NoAnswer>;

// The service's reply, or the exchange's error text ("sending the update
// failed: ...", "no answer: ...").
using Outcome = std::expected<update_pipe::Reply, std::string>;
using OutcomeChannel = OneMessage<Outcome>;

// The body of one ask's worker thread. `pipe` is open to the update service's
// own process; the worker owns it and closes it on every path. Sends the one
// outcome (an asker that has gone loses it), then lets go of everything.
void ask_service_worker(OutcomeChannel::Sender sender, update_pipe::Request request,
                        std::vector<std::uint8_t> payload, std::unique_ptr<update_pipe::Connection> pipe);

// Sends the update request (version, signature, the installer's size and
// `in_the_tray`) and the installer's bytes to the service named after the
// product, and waits for its answer. Texts: "the {name} service is not
// running"; refused, "the {name} service serves only its own program: process
// {pid} is {this program}, not {the service's}" when the service runs from
// another program file than this copy; the pipe's opening failure ("{pipe} stayed busy for 5 seconds",
// "could not open {pipe}: {error}"), "the pipe is served by process {pid},
// not by the {name} service (process {pid})"; "no answer within {wait}
// seconds" or the exchange's own failure text.
Answer ask_service(std::string_view product_name, std::string_view version, std::string_view signature,
                   std::span<const std::uint8_t> installer, bool in_the_tray,
                   std::chrono::seconds wait = kAnswerWait);

}  // namespace app_lib::cli
