// The client's side of the protection pipe: making sure the pipe belongs to
// the running service, one request and one reply per connection, the waits,
// and the approval step by which an administrator lets one request through.
//
// Everything here blocks, but never longer than its wait: the exchange runs
// on the caller's thread over a socket whose every read and write has the
// wait's deadline, so a service that stops answering leaves no thread behind.
// Asynchronous callers hand the calls to the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/protection_pipe.h"
#include "net/pipe/pipe_settings.h"
#include "platform/service/local_pipe.h"
#include "platform/service/service_manager.h"

namespace app_lib::protection_service {

// How long a client waits.
struct Waits {
  std::chrono::seconds busy{5};        // for a free instance of a busy pipe
  std::chrono::seconds status{5};      // for the answer to a status request
  std::chrono::seconds other{35};      // for any other answer
  std::chrono::seconds approval{300};  // for the elevated approving copy

  // The waits of this process: these defaults, with the status and other
  // waits shortened by CORVANTIS_PIPE_WAITS ("{status},{other}" in seconds,
  // for tests that make a service stall). Longer waits are not taken.
  static Waits for_this_process();
  bool operator==(const Waits&) const = default;
};

// Runs a program elevated and waits: its exit code or the error text
// (platform::elevation::run_elevated; tests give their own).
using Elevator = std::function<std::expected<std::int32_t, std::string>(const std::filesystem::path& program,
                                                                        const std::vector<std::string>& args,
                                                                        std::chrono::milliseconds wait)>;

// The protection pipe's transport, built once per process and shared by
// reference count: the Link, each command-line tool and the service hold one.
class PipeTransport {
 public:
  virtual ~PipeTransport() = default;
  // The decoded reply, or an error text in lower case without a final stop.
  virtual std::expected<Reply, std::string> send(const Request& request) const = 0;
  // Nothing when an administrator approved the request, or an error text.
  virtual std::expected<void, std::string> approve(const Request& request) const = 0;
};

// The settings of the protection pipe of the product: the Link and the tools
// build their transport from them.
pipe::PipeSettings protection_endpoint(std::string_view product_name);

// The transport over the pipe of these settings. Without an elevator the
// system's (pkexec) asks for the approval.
std::shared_ptr<const PipeTransport> pipe_transport(pipe::PipeSettings settings,
                                                    Waits waits = Waits::for_this_process(),
                                                    Elevator elevator = {});

namespace client {

// The running service's process id, as the system's service manager tells it;
// none when it is not running (stopped, starting, or not there at all).
std::optional<std::uint32_t> service_process_id(std::string_view service_name);

// The refusal the service gives a copy of the program other than its own,
// "process {pid} is {this program}, not {the service's program}", when the
// service's process could be seen to run another program file; nothing
// otherwise.
std::optional<reply::Refused> refused_as_another_copy(const platform::service_manager::NotRunning& seen);

// Opens the pipe, trying again every 15 ms while it is busy, for at most the
// busy wait. Errors: "{pipe} stayed busy for {seconds} seconds", "could not
// open {pipe}: {error}".
std::expected<platform::local_pipe::Opened, std::string> open_pipe(std::string_view pipe_name,
                                                                   std::chrono::seconds busy_wait);
// The same, with the first try already made.
std::expected<platform::local_pipe::Opened, std::string> open_pipe(
    std::string_view pipe_name, std::chrono::seconds busy_wait,
    std::expected<platform::local_pipe::Opened, IoError> first);

// One connection, one request, one reply, on a connection already tried
// (made before the service's process was looked up, so that the service checks
// the caller meanwhile): the pipe must be served by the service's own process,
// running as the system account; the answer is waited for `wait`.
std::expected<Reply, std::string> send_on_pipe(std::string_view pipe_name, std::uint32_t service_pid,
                                               const Request& request, const Waits& waits,
                                               std::expected<platform::local_pipe::Opened, IoError> first);

// Writes the line and closes the sending direction, reads the reply in pieces
// of at most 4096 bytes until it ends with a line feed, and decodes it; the
// stream is closed on every path.
// `wait` only names the limit in the time-out text.
std::expected<Reply, std::string> exchange(std::unique_ptr<platform::local_pipe::Stream> stream,
                                           std::string_view line, std::chrono::seconds wait);

}  // namespace client

}  // namespace app_lib::protection_service
