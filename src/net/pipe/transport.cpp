#include "net/pipe/transport.h"

#include <array>
#include <atomic>
#include <charconv>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "net/pipe/request_digest.h"
#include "platform/security/elevation.h"
#include "platform/system/paths.h"
#include "platform/service/service_manager.h"
#include "platform/process/session_processes.h"

namespace app_lib::protection_service {
namespace {

namespace local_pipe = platform::local_pipe;

constexpr std::size_t kPiece = 4096;
constexpr auto kBusyRetry = std::chrono::milliseconds(15);

std::optional<std::chrono::seconds> seconds_of(std::string_view text) {
  unsigned n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return std::chrono::seconds(n);
}

class PipeClient final : public PipeTransport {
 public:
  PipeClient(pipe::PipeSettings settings, Waits waits, Elevator elevator)
      : settings_(std::move(settings)),
        waits_(waits),
        elevator_(std::move(elevator)),
        service_(std::make_unique<platform::service_manager::WatchedService>(settings_.service_name)) {
    if (!elevator_) elevator_ = platform::elevation::run_elevated;
  }

  std::expected<Reply, std::string> send(const Request& request) const override {
    // Connected first, so that the service checks this caller while this
    // process finds out which process the service is; nothing is sent
    // before the pipe is known to be the service's.
    auto first = local_pipe::open(settings_.protection_pipe);
    const auto service = service_->process();
    if (!service) {
      if (auto refused = client::refused_as_another_copy(service.error())) return Reply(std::move(*refused));
      return std::unexpected(fmt::format("the {} service is not running", settings_.service_name));
    }
    return client::send_on_pipe(settings_.protection_pipe, *service, request, waits_, std::move(first));
  }

  std::expected<void, std::string> approve(const Request& request) const override {
    const std::string digest = request_digest(request);
    auto program = platform::executable_path();
    if (!program) return std::unexpected(program.error());
    // The kind picks the approval's action, whose message says which change
    // the administrator approves.
    auto code = elevator_(*program, {"--protection-approve=" + std::string(approval_kind(request)), digest},
                          std::chrono::duration_cast<std::chrono::milliseconds>(waits_.approval));
    if (!code) return std::unexpected(code.error());
    if (*code != 0) return std::unexpected(fmt::format("the service did not accept it (code {})", *code));
    return {};
  }

 private:
  pipe::PipeSettings settings_;
  Waits waits_;
  Elevator elevator_;
  // Which process is the service, watched between requests; the pipe's
  // own checks of the process that serves it are made on every request.
  std::unique_ptr<platform::service_manager::WatchedService> service_;
};

// How long the only exchange under way looks for its answer before it sleeps.
constexpr std::chrono::microseconds kLookForAnswer{100};

// Counts the exchanges of this process under way while it is held.
class UnderWay {
 public:
  UnderWay() : count_(++under_way()) {}
  ~UnderWay() { --under_way(); }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  // Those under way when this one began, itself included.
  int value() const { return count_; }

 private:
  static std::atomic<int>& under_way() {
    static std::atomic<int> count{0};
    return count;
  }
  int count_;
};

std::string no_answer(std::chrono::seconds wait) {
  return fmt::format("no answer within {} seconds", wait.count());
}

}  // namespace

Waits Waits::for_this_process() {
  Waits waits;
  const auto text = platform::env("CORVANTIS_PIPE_WAITS");
  if (!text) return waits;
  const auto comma = text->find(',');
  if (comma == std::string::npos) return waits;
  const auto status = seconds_of(std::string_view(*text).substr(0, comma));
  const auto other = seconds_of(std::string_view(*text).substr(comma + 1));
  if (status && *status < waits.status) waits.status = *status;
  if (other && *other < waits.other) waits.other = *other;
  return waits;
}

pipe::PipeSettings protection_endpoint(std::string_view product_name) {
  return pipe::pipe_settings(product_name);
}

std::shared_ptr<const PipeTransport> pipe_transport(pipe::PipeSettings settings, Waits waits,
                                                    Elevator elevator) {
  return std::make_shared<const PipeClient>(std::move(settings), waits, std::move(elevator));
}

namespace client {

std::optional<std::uint32_t> service_process_id(std::string_view service_name) {
  return platform::service_manager::running_process_id(service_name);
}

std::optional<reply::Refused> refused_as_another_copy(const platform::service_manager::NotRunning& seen) {
  if (!seen.other_program) return std::nullopt;
  // The service serves only callers that run its own program file and
  // refuses any other copy; this copy can tell that from here (as an
  // administrator may look at the service's process), so it says so in the
  // service's own words rather than that no service runs.
  const auto own = platform::executable_path();
  if (!own) return std::nullopt;
  return reply::Refused{fmt::format("process {} is {}, not {}", platform::processes::current_pid(),
                                    own->string(), seen.other_program->string())};
}

std::expected<local_pipe::Opened, std::string> open_pipe(std::string_view pipe_name,
                                                         std::chrono::seconds busy_wait) {
  return open_pipe(pipe_name, busy_wait, local_pipe::open(pipe_name));
}

std::expected<local_pipe::Opened, std::string> open_pipe(std::string_view pipe_name,
                                                         std::chrono::seconds busy_wait,
                                                         std::expected<local_pipe::Opened, IoError> first) {
  const auto deadline = std::chrono::steady_clock::now() + busy_wait;
  for (auto opened = std::move(first);; opened = local_pipe::open(pipe_name)) {
    if (opened) return std::move(*opened);
    if (!local_pipe::is_busy(opened.error()))
      return std::unexpected(fmt::format("could not open {}: {}", pipe_name, opened.error().display()));
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(fmt::format("{} stayed busy for {} seconds", pipe_name, busy_wait.count()));
    std::this_thread::sleep_for(kBusyRetry);
  }
}

std::expected<Reply, std::string> send_on_pipe(std::string_view pipe_name, std::uint32_t service_pid,
                                               const Request& request, const Waits& waits,
                                               std::expected<local_pipe::Opened, IoError> first) {
  auto opened = open_pipe(pipe_name, waits.busy, std::move(first));
  if (!opened) return std::unexpected(opened.error());
  // The service runs as the system account; a pipe put up by any other
  // process, or by a process that has ended, is not the service's.
  if (opened->server_pid != service_pid) {
    return std::unexpected(fmt::format("the pipe is served by process {}, not by the service (process {})",
                                       pipe::server_text(opened->server_pid), service_pid));
  }
  if (opened->server_uid != 0u) {
    // The service's own process, seen under another account: from inside a
    // user namespace the system's account is not mapped.
    return std::unexpected(fmt::format(
        "the pipe is served by process {} as account {}, not as the system's account the service runs as",
        service_pid, opened->server_uid ? std::to_string(*opened->server_uid) : std::string("unknown")));
  }
  const auto wait = request.is<ops::Status>() ? waits.status : waits.other;
  opened->stream->set_time_limit(wait);
  return exchange(std::move(opened->stream), encode_request_line(request), wait);
}

std::expected<Reply, std::string> exchange(std::unique_ptr<local_pipe::Stream> stream, std::string_view line,
                                           std::chrono::seconds wait) {
  auto failed = [&](std::string_view doing, const IoError& error) -> std::expected<Reply, std::string> {
    if (local_pipe::is_time_out(error)) return std::unexpected(no_answer(wait));
    return std::unexpected(fmt::format("{}: {}", doing, error.display()));
  };
  const UnderWay exchanges_under_way;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  // A service that refuses a caller before reading its request answers and
  // hangs up at once, so the request's write may fail after the refusal is
  // already waiting to be read: read it before the write's failure counts.
  std::optional<IoError> send_failed;
  if (auto sent = stream->write_all({bytes, line.size()}); !sent) {
    if (local_pipe::is_time_out(sent.error())) return failed("sending the request", sent.error());
    send_failed = sent.error();
  } else {
    // Nothing more is sent: the service, which reads whatever a caller still
    // sends until it hangs up before it lets the connection go, finds the
    // end at once after its answer instead of waiting to be woken by the
    // close.
    stream->finish_writing();
    // The only exchange of this process under way looks for its answer a
    // little while before it sleeps: a thread asleep takes far longer to be
    // woken on another processor than the service takes to answer a quick
    // request. Exchanges under way together sleep at once, as their looks
    // would take the processors from the service.
    if (exchanges_under_way.value() == 1) stream->look_for_input(kLookForAnswer);
  }
  std::string received;
  std::array<std::uint8_t, kPiece> piece{};
  for (;;) {
    auto n = stream->read_some(piece);
    if (send_failed && (!n || *n == 0)) return failed("sending the request", *send_failed);
    if (!n) return failed("reading the answer", n.error());
    if (*n == 0) return std::unexpected(std::string("the service hung up without answering"));
    received.append(reinterpret_cast<const char*>(piece.data()), *n);
    if (received.size() > kReplyLimit)
      return std::unexpected(fmt::format("an answer over the {}-byte limit", kReplyLimit));
    if (received.back() == '\n') break;
  }
  stream.reset();
  return decode_reply_line(received, kReplyLimit);
}

}  // namespace client

}  // namespace app_lib::protection_service
