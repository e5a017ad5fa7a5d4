#include "net/pipe/update_client.h"

#include <utility>

#include <fmt/format.h>

#include "net/pipe/pipe_settings.h"
#include "net/pipe/transport.h"
#include "platform/service/local_pipe.h"
#include "platform/service/service_manager.h"
#include "platform/process/thread.h"

namespace app_lib::cli {
namespace {

namespace local_pipe = platform::local_pipe;

// The update pipe's connection over a local pipe stream.
class StreamConnection final : public update_pipe::Connection {
 public:
  explicit StreamConnection(std::unique_ptr<local_pipe::Stream> stream) : stream_(std::move(stream)) {}

  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    return stream_->write_all(bytes);
  }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    return stream_->read_exact(buffer);
  }

 private:
  std::unique_ptr<local_pipe::Stream> stream_;
};

}  // namespace

void ask_service_worker(OutcomeChannel::Sender sender, update_pipe::Request request,
                        std::vector<std::uint8_t> payload, std::unique_ptr<update_pipe::Connection> pipe) {
  Outcome outcome;
  try {
    outcome = update_pipe::exchange(std::move(pipe), request, payload);
  } catch (const std::exception& e) {
    outcome = std::unexpected(fmt::format("no answer: the exchange ended unexpectedly: {}", e.what()));
  }
  // An asker that stopped waiting has already said that no answer came; the
  // outcome handed back is dropped here.
  (void)sender.send(std::move(outcome));
}

Answer ask_service(std::string_view product_name, std::string_view version, std::string_view signature,
                   std::span<const std::uint8_t> installer, bool in_the_tray, std::chrono::seconds wait) {
  const auto settings = protection_service::pipe::pipe_settings(product_name);
  const auto service = platform::service_manager::service_process(settings.service_name);
  if (!service) {
    // A service that runs from another program file serves only its own: this
    // copy is refused, and is told so rather than that no service runs.
    if (auto refused = protection_service::client::refused_as_another_copy(service.error()))
      return Refused{fmt::format("the {} service serves only its own program: {}", settings.service_name,
                                 refused->reason)};
    return Unavailable{fmt::format("the {} service is not running", settings.service_name)};
  }
  auto opened = protection_service::client::open_pipe(settings.update_pipe, kBusyWait);
  if (!opened) return Unavailable{opened.error()};
  if (opened->server_pid != *service) {
    return Unavailable{fmt::format("the pipe is served by process {}, not by the {} service (process {})",
                                   protection_service::pipe::server_text(opened->server_pid),
                                   settings.service_name, *service)};
  }
  // The worker gives up by itself a moment after the asker, so a service that
  // never answers leaves no thread behind.
  opened->stream->set_time_limit(wait + std::chrono::seconds(1));

  // The thread owns its copies and the pipe; nobody joins it.
  struct Job {
    OutcomeChannel::Sender sender;
    update_pipe::Request request;
    std::vector<std::uint8_t> payload;
    std::unique_ptr<update_pipe::Connection> pipe;
  };
  auto [sender, receiver] = OutcomeChannel::make();
  auto job = std::make_shared<Job>(Job{std::move(sender),
                                       update_pipe::Request{std::string(version), std::string(signature),
                                                            installer.size(), in_the_tray},
                                       std::vector<std::uint8_t>(installer.begin(), installer.end()),
                                       std::make_unique<StreamConnection>(std::move(opened->stream))});
  auto started = platform::thread::spawn_detached("update-ask", [job] {
    ask_service_worker(std::move(job->sender), std::move(job->request), std::move(job->payload),
                       std::move(job->pipe));
  });
  if (!started) return Unavailable{started.error().display()};

  std::optional<Outcome> outcome = receiver.wait_for(wait);
  if (!outcome) return NoAnswer{fmt::format("no answer within {} seconds", wait.count())};
  if (!*outcome) return NoAnswer{std::move(outcome->error())};
  const update_pipe::Reply& reply = **outcome;
  if (reply.accepted) return Accepted{};
  if (reply.busy) return Busy{};
  return Refused{update_pipe::refusal_reason(reply)};
}

}  // namespace app_lib::cli
