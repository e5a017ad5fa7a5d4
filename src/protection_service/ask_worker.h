// The worker thread behind the time-limited ask of the update service: it runs
// the one blocking exchange on the pipe it was given and hands the outcome back
// over a one-message channel. The asker waits a bounded time and may have gone
// when the outcome is ready; the outcome is then dropped without a report.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "lib/one_message.h"
#include "records/update_pipe.h"

namespace app_lib::cli {

// The update service's reply, or the exchange's error text ("sending the
// update failed: ..." or "no answer: ...").
using AskOutcome = std::expected<update_pipe::Reply, std::string>;
using AskChannel = OneMessage<AskOutcome>;

// The body of one ask's thread. `pipe` is already open to the update
// service's own process; the worker owns it and the exchange closes it on
// every path. Sends the one outcome, then releases everything it holds.
void ask_service_worker(AskChannel::Sender sender, update_pipe::Request request,
                        std::vector<std::uint8_t> payload, std::unique_ptr<update_pipe::Connection> pipe);

}  // namespace app_lib::cli
