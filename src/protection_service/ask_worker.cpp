#include "protection_service/ask_worker.h"

#include <utility>

namespace app_lib::cli {

void ask_service_worker(AskChannel::Sender sender, update_pipe::Request request,
                        std::vector<std::uint8_t> payload, std::unique_ptr<update_pipe::Connection> pipe) {
  AskOutcome outcome = update_pipe::exchange(std::move(pipe), request, payload);
  // An asker that stopped waiting has already said that no answer came; the
  // outcome handed back is dropped here.
  (void)sender.send(std::move(outcome));
}

}  // namespace app_lib::cli
