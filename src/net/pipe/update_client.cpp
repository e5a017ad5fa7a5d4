#include "net/pipe/update_client.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/records/update_pipe.h"
#include "net/pipe/pipe_settings.h"
#include "net/pipe/transport.h"
#include "platform/local_pipe.h"
#include "platform/service_manager.h"

namespace app_lib::cli {
namespace {

namespace local_pipe = platform::local_pipe;

// The update pipe's connection over a local pipe stream; it notes whether a
// read or a write ran past the stream's time limit, which the exchange's own
// texts do not tell apart.
class StreamConnection final : public update_pipe::Connection {
 public:
  StreamConnection(std::unique_ptr<local_pipe::Stream> stream, bool& timed_out)
      : stream_(std::move(stream)), timed_out_(timed_out) {}

  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    return noted(stream_->write_all(bytes));
  }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    return noted(stream_->read_exact(buffer));
  }

 private:
  std::expected<void, IoError> noted(std::expected<void, IoError> done) {
    if (!done && local_pipe::is_time_out(done.error())) timed_out_ = true;
    return done;
  }

  std::unique_ptr<local_pipe::Stream> stream_;
  bool& timed_out_;
};

}  // namespace

Answer ask_service(std::string_view product_name, std::string_view version, std::string_view signature,
                   std::span<const std::uint8_t> installer, bool in_the_tray, std::chrono::seconds wait) {
  const auto settings = protection_service::pipe::pipe_settings(product_name);
  const auto service = platform::service_manager::running_process_id(settings.service_name);
  if (!service) return Unavailable{fmt::format("the {} service is not running", settings.service_name)};
  auto opened = protection_service::client::open_pipe(settings.update_pipe, kBusyWait);
  if (!opened) return Unavailable{opened.error()};
  if (opened->server_pid != *service) {
    return Unavailable{fmt::format("the pipe is served by process {}, not by the {} service (process {})",
                                   protection_service::pipe::server_text(opened->server_pid),
                                   settings.service_name, *service)};
  }
  opened->stream->set_time_limit(wait);
  const update_pipe::Request request{std::string(version), std::string(signature), installer.size(),
                                     in_the_tray};
  bool timed_out = false;
  auto reply = update_pipe::exchange(std::make_unique<StreamConnection>(std::move(opened->stream), timed_out),
                                     request, installer);
  if (!reply) {
    if (timed_out) return NoAnswer{fmt::format("no answer within {} seconds", wait.count())};
    return NoAnswer{reply.error()};
  }
  if (reply->accepted) return Accepted{};
  if (reply->busy) return Busy{};
  return Refused{reply->reason.value_or(std::string())};
}

}  // namespace app_lib::cli
