/*
 * Hands an installer to the running update service and turns whatever comes of it into one
 * AskAnswer. ask_service first matches the pipe's server against the service's process, then gives
 * a detached thread its own copy of everything and waits on a one-message channel. Failures before
 * the thread starts become NotAsked; later ones become NoAnswer, because bytes may already have
 * gone out.
 */
#include "service/protection/ask_worker.h"

#include <utility>

#include <fmt/format.h>

#include "net/pipe/pipe_settings.h"
#include "platform/local_pipe.h"
#include "platform/service_manager.h"
#include "platform/thread.h"

namespace app_lib::update_ask {
namespace {

// The update pipe's connection over the platform's pipe stream.
class PipeConnection final : public update_pipe::Connection {
 public:
  explicit PipeConnection(std::unique_ptr<platform::local_pipe::Stream> stream)
      : stream_(std::move(stream)) {}
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    return stream_->write_all(bytes);
  }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    return stream_->read_exact(buffer);
  }

 private:
  std::unique_ptr<platform::local_pipe::Stream> stream_;
};

}  // namespace

void ask_service_worker(AskChannel::Sender sender, update_pipe::Request request,
                        std::vector<std::uint8_t> payload, std::unique_ptr<update_pipe::Connection> pipe) {
  AskOutcome outcome = update_pipe::exchange(std::move(pipe), request, payload);
  // An asker that stopped waiting has already said that no answer came; the
  // outcome handed back is dropped here.
  (void)sender.send(std::move(outcome));
}

AskAnswer ask_service(std::string_view product_name, const std::string& version, const std::string& signature,
                      std::span<const std::uint8_t> installer, bool in_the_tray, std::chrono::seconds wait) {
  const protection_service::pipe::PipeSettings settings =
      protection_service::pipe::pipe_settings(product_name);
  const std::optional<std::uint32_t> service_pid =
      platform::service_manager::running_process_id(settings.service_name);
  if (!service_pid) return NotAsked{fmt::format("the {} service is not running", settings.service_name)};

  auto opened = platform::local_pipe::open(settings.update_pipe);
  if (!opened) return NotAsked{opened.error().display()};
  // Checked before a byte is written. If the service restarts between the two lookups, say from
  // process 400 to 512, the ids differ and the ask ends here.
  if (opened->server_pid != service_pid) {
    return NotAsked{fmt::format("the pipe is served by process {}, not by the {} service (process {})",
                                protection_service::pipe::server_text(opened->server_pid),
                                settings.service_name, *service_pid)};
  }

  update_pipe::Request request{
      .version = version, .signature = signature, .size = installer.size(), .in_the_tray = in_the_tray};
  // The worker gives up on its own once the asker has stopped waiting, so a
  // service that never answers leaves no thread behind.
  opened->stream->set_time_limit(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                 std::chrono::seconds(1));
  auto [sender, receiver] = AskChannel::make();
  // The thread owns its copies and the pipe; nobody joins it.
  struct Job {
    AskChannel::Sender sender;
    update_pipe::Request request;
    std::vector<std::uint8_t> payload;
    std::unique_ptr<update_pipe::Connection> pipe;
  };
  // The installer is copied because the caller's span may be gone while the worker still sends.
  // The shared_ptr lets the lambda be copied although Job, with its unique_ptr, cannot be. The
  // stream's time limit has to be set before this move, which leaves opened->stream empty.
  auto job = std::make_shared<Job>(Job{std::move(sender), std::move(request),
                                       std::vector<std::uint8_t>(installer.begin(), installer.end()),
                                       std::make_unique<PipeConnection>(std::move(opened->stream))});
  // The body moves the job's members out, so it can run just once.
  auto started = platform::thread::spawn_detached("update-ask", [job] {
    ask_service_worker(std::move(job->sender), std::move(job->request), std::move(job->payload),
                       std::move(job->pipe));
  });
  if (!started) return NotAsked{started.error().display()};

  // With the default wait of 150 seconds the stream's limit is 151,000 ms, so the asker gives up
  // first.
  std::optional<AskOutcome> outcome = receiver.wait_for(wait);
  if (!outcome) return NoAnswer{fmt::format("no answer within {} seconds", wait.count())};
  // Two layers: the optional tells whether a message came in time, the expected inside it whether
  // the exchange worked.
  if (!*outcome) return NoAnswer{std::move(outcome->error())};
  const update_pipe::Reply& reply = **outcome;
  // Accepted is tested first and so wins over busy. A reply with neither flag set counts as
  // Refused, with or without a reason.
  if (reply.accepted) return Accepted{};
  if (reply.busy) return Busy{};
  return Refused{reply.reason};
}

}  // namespace app_lib::update_ask
