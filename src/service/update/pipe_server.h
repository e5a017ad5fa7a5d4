// The update service's side of the update pipe. The signed-in person's app
// connects, sends one request (a framed JSON header, then the installer's
// bytes) and gets one framed answer: accepted, busy or refused. Before
// anything runs the service makes sure the caller is this same program in a
// signed-in user's session, checks the installer with the update key, writes
// the record of the attempt, stages the job and starts the update runner.
//
// The install operation is shared with the task that updates the program by
// itself; the installer check and the staging of the runner are handed in by
// the service's start-up, which owns them.
//
// Memory is bounded per caller and for the whole server: the header is at
// most 16384 bytes and is allocated only after its length is checked; only
// one installer is taken at a time (another caller that announces one is told
// busy before its bytes are read); the installer's buffer grows as its bytes
// arrive, never to the announced size up front; and at most `places`
// connections are served at once, a share of them for each account.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/records/update_files.h"
#include "base/records/update_pipe.h"
#include "platform/service/local_pipe.h"
#include "service/update/pipe_server_loop.h"
#include "service/update/refuse.h"

namespace app_lib::update_service {

// Set once when the service starts and read-only afterwards.
struct ServiceConfig {
  std::string product_name;  // may contain spaces
  std::string version;       // the program's own version
  std::string updater_public_key;
  bool operator==(const ServiceConfig&) const = default;
};

inline constexpr std::uint32_t kHeaderMost = 16384;
inline constexpr std::uint64_t kInstallerMost = 268435456;  // 256 MiB
inline constexpr std::string_view kBusyReason = "an update is already being installed";

// A started update runner, as the service keeps it.
class RunnerProcess {
 public:
  virtual ~RunnerProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // Without waiting: whether it has ended, or the text of a failed question.
  virtual std::expected<bool, std::string> has_ended() = 0;
};

// A started runner known by its process id, held open so that the id cannot
// pass to another process while the service keeps it. Error: "process
// {pid}: {error}".
std::expected<std::unique_ptr<RunnerProcess>, std::string> hold_runner(std::uint32_t pid);

// The runner of the last accepted install. Replacing it lets the one before go.
struct RunnerSlot {
  std::mutex mutex;
  std::unique_ptr<RunnerProcess> runner;
};

// What the service's start-up hands to the install operation.
struct InstallHooks {
  // The installer check with the update key: nothing when the installer may be
  // installed, else the check's text.
  std::function<std::expected<void, std::string>(const ServiceConfig& config, std::string_view version,
                                                 std::string_view signature,
                                                 std::span<const std::uint8_t> installer)>
      check_installer;
  // Stages the job with the installer and starts the runner on it.
  std::function<std::expected<std::unique_ptr<RunnerProcess>, std::string>(
      const Job& job, std::span<const std::uint8_t> installer)>
      start_job;
};

// The install operation, for a pipe caller ("session N") and for the task
// that updates by itself ("no app"): the installer check, the busy rule under
// the slot's lock, the outcome record beside `job.app_exe`, the staging and
// the runner. Its answer is accepted, busy or refused.
update_pipe::Reply install(const ServiceConfig& config, RunnerSlot& slot, const InstallHooks& hooks,
                           const Job& job, std::span<const std::uint8_t> installer,
                           std::string_view caller_name);

struct PipeLimits {
  // From the connection to the end of the install; a client that sends too
  // slowly is answered "the request took too long".
  std::chrono::milliseconds request{std::chrono::seconds(120)};
  // Within it, for the request's header (the program's client sends it at once).
  std::chrono::milliseconds header{std::chrono::seconds(10)};
  // For writing the answer to a client that does not read it.
  std::chrono::milliseconds reply_write{std::chrono::seconds(10)};
  // For the client to hang up after the answer, whatever it still sends.
  std::chrono::milliseconds drain{std::chrono::seconds(10)};
  // For writing a refusal given before the header was read; the connection
  // is then closed without a drain.
  std::chrono::milliseconds refusal_write{std::chrono::seconds(1)};
  // Connections served at once, in all and by account; past them the next
  // caller waits in the queue, or, past its account's share, is refused.
  PlaceLimits places;
  // An account's refusals after the one logged are counted for this long.
  std::chrono::milliseconds refusal_log_window{RefusalLog::kWindow};
};

// Who is calling on a served connection; by default what the system says.
using Identify = std::function<std::expected<platform::local_pipe::ClientProcess, std::string>(
    platform::local_pipe::ServedStream& stream)>;

struct PipeServerOptions {
  PipeLimits limits;
  Identify identify;
};

// What the connections of one server share.
struct PipeShared {
  ServiceConfig config;
  std::filesystem::path service_exe;
  std::shared_ptr<RunnerSlot> slot;
  InstallHooks hooks;
  PipeServerOptions options;
  // Set while one caller's installer is being received.
  std::mutex upload_mutex;
  bool uploading = false;
  std::unique_ptr<RefusalLog> refusals = std::make_unique<RefusalLog>();
};

// Reads and checks the caller and the request and runs the install. A passed
// time limit gives "the request took too long" without a log line. `place`,
// when given, is told once the header has come.
update_pipe::Reply read_request(platform::local_pipe::ServedStream& stream, PipeShared& shared,
                                Place* place = nullptr);

// One connection to its end: the answer, then whatever the client still sends
// thrown away until it hangs up (at most the drain limit). A caller refused
// before its header came is let go at once. `place`, when given, gives its
// account's share back as the answer goes out.
void serve_connection(std::unique_ptr<platform::local_pipe::ServedStream> stream, PipeShared& shared,
                      Place* place = nullptr);

// The running server; dropping it stops accepting and joins the accepting
// thread. Connections being served finish on their own.
class UpdatePipeServer {
 public:
  virtual ~UpdatePipeServer() = default;
  // Stops accepting; "stopping" is logged once. Safe from any thread.
  virtual void stop() = 0;
};

// Serves the update pipe of `config.product_name` and logs "{product}
// {version} ready on {pipe}". Failure: "could not open {pipe}: {error}".
std::expected<std::unique_ptr<UpdatePipeServer>, std::string> start_pipe_server(
    ServiceConfig config, std::filesystem::path service_exe, std::shared_ptr<RunnerSlot> slot,
    InstallHooks hooks, PipeServerOptions options = {});

}  // namespace app_lib::update_service
