/*
 * Serves the update pipe from the listening end to the started runner. The connection loop hands
 * each accepted stream to serve_connection, which gets its reply from read_request and ends the
 * connection with it; read_and_install checks the caller, reads the framed header and the
 * installer, and calls install. A stop on the way travels back as a ReadStop, which read_request
 * turns into an answer. Connections share one PipeShared: uploading, under its own mutex, admits
 * one upload, and the RunnerSlot's mutex guards the last runner. The two mutexes are not held
 * together here.
 */
#include "service/update/pipe_server.h"

#include "platform/system/paths.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "net/pipe/pipe_settings.h"
#include "platform/service/service_log.h"
#include "platform/process/session_processes.h"
#include "service/update/pipe_server_loop.h"
#include "service/update/state.h"

namespace app_lib::update_service {
namespace {

namespace local_pipe = platform::local_pipe;

// The installer arrives in pieces of this size; its buffer grows with them.
constexpr std::size_t kUploadPiece = 65536;

update_pipe::Reply busy_reply() {
  update_pipe::Reply reply;
  reply.busy = true;
  reply.reason = std::string(kBusyReason);
  return reply;
}

update_pipe::Reply accepted_reply() {
  update_pipe::Reply reply;
  reply.accepted = true;
  return reply;
}

update_pipe::Reply took_too_long() {
  update_pipe::Reply reply;
  reply.reason = "the request took too long";
  return reply;
}

// Whether a runner of an earlier install still runs. A question that fails
// counts as ended, so a broken handle never blocks the next install.
bool runner_running(RunnerSlot& slot) {
  // The caller holds slot.mutex, since install replaces the runner under it. An empty slot, as
  // before the first install, counts as not running.
  if (!slot.runner) return false;
  auto ended = slot.runner->has_ended();
  return ended && !*ended;
}

// The one installer received at a time: holding it marks the upload as taken.
class UploadTurn {
 public:
  // Does not wait for a turn: a second caller gets nullopt at once and can be answered busy while
  // the first upload goes on.
  static std::optional<UploadTurn> take(PipeShared& shared) {
    std::lock_guard lock(shared.upload_mutex);
    if (shared.uploading) return std::nullopt;
    shared.uploading = true;
    return UploadTurn(shared);
  }
  // Needed to return the turn inside an optional. The source is set to null because its destructor
  // runs while take still holds upload_mutex: with the pointer kept, it would lock the same mutex
  // again and clear the flag of a turn still in use.
  UploadTurn(UploadTurn&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  UploadTurn(const UploadTurn&) = delete;
  UploadTurn& operator=(const UploadTurn&) = delete;
  UploadTurn& operator=(UploadTurn&&) = delete;
  ~UploadTurn() {
    if (!shared_) return;
    std::lock_guard lock(shared_->upload_mutex);
    shared_->uploading = false;
  }

 private:
  explicit UploadTurn(PipeShared& shared) : shared_(&shared) {}
  // Not owned: the PipeShared must outlive the turn. Null after a move, which makes the destructor
  // do nothing.
  PipeShared* shared_;
};

// Why a connection stopped before an install: a passed time limit, or the
// refusal's reason.
struct ReadStop {
  bool timed_out = false;
  std::string reason;
};

std::expected<void, ReadStop> read_exactly(local_pipe::Stream& stream, std::span<std::uint8_t> buffer,
                                           std::string_view what) {
  if (auto read = stream.read_exact(buffer); !read) {
    // The reason stays empty here because read_request answers a time-out with its own fixed text.
    if (local_pipe::is_time_out(read.error())) return std::unexpected(ReadStop{true, {}});
    return std::unexpected(ReadStop{false, std::string(what) + read.error().display()});
  }
  return {};
}

// The installer's bytes, received into a buffer that grows as they arrive.
std::expected<std::vector<std::uint8_t>, ReadStop> read_installer(local_pipe::Stream& stream,
                                                                  std::uint64_t size) {
  std::vector<std::uint8_t> installer;
  // With a size of 150000 the rounds read 65536, 65536 and 18928 bytes. A client that announces
  // much and sends little therefore costs one piece more than it sent, not the announced size.
  while (installer.size() < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kUploadPiece, size - installer.size()));
    // The old size is where the new piece begins, so it is taken before the resize. The span is
    // made anew in each round because a resize may move the buffer.
    const std::size_t at = installer.size();
    installer.resize(at + want);
    if (auto read = read_exactly(stream, std::span(installer).subspan(at, want), "the installer was cut short: ");
        !read)
      return std::unexpected(std::move(read.error()));
  }
  return installer;
}

ReadStop stop_with(std::string reason) {
  return ReadStop{false, std::move(reason)};
}

std::expected<update_pipe::Reply, ReadStop> read_and_install(local_pipe::ServedStream& stream,
                                                             PipeShared& shared, Place* place) {
  // The identify option replaces the system's answer when it is set. Either way an error's text
  // becomes the reason of the refusal.
  auto client = shared.options.identify ? shared.options.identify(stream) : stream.client();
  if (!client) return std::unexpected(stop_with(client.error()));
  // Session 0 is turned away like a missing session: on Windows it belongs to services, not to a
  // signed-in user. Past this check the session can be dereferenced, as is done below.
  if (!client->session || *client->session == 0)
    return std::unexpected(stop_with(fmt::format("process {} is not in a signed-in user's session", client->pid)));
  if (!client->runs_this_program)
    return std::unexpected(stop_with(
        fmt::format("process {} is {}, not {}", client->pid, client->image_path, shared.service_exe.string())));
  if (client->foreign_code)
    return std::unexpected(
        stop_with(fmt::format("process {} runs code from outside this program's and the system's folders: {}",
                              client->pid, *client->foreign_code)));
  const std::string caller_name = fmt::format("session {}", *client->session);

  // The header comes at once from the program's own client; the installer
  // after it has the rest of the request's time.
  const auto deadline = std::chrono::steady_clock::now() + shared.options.limits.request;
  // The smaller limit wins, so the header cannot get more time than the whole request: with the
  // defaults it has 10 of the 120 seconds, with a request limit of 5 seconds it has 5.
  stream.set_time_limit(std::min(shared.options.limits.request, shared.options.limits.header));
  std::array<std::uint8_t, 4> head{};
  if (auto read = read_exactly(stream, head, "no request: "); !read) return std::unexpected(read.error());
  const std::uint32_t header_length = update_pipe::frame_length(head);
  // The length comes from the client, so it is checked before the buffer is made: 1 to 16384 pass,
  // 0 and 16385 are refused.
  if (header_length < 1 || header_length > kHeaderMost)
    return std::unexpected(stop_with(fmt::format("a request header of {} bytes", header_length)));
  std::vector<std::uint8_t> header(header_length);
  if (auto read = read_exactly(stream, header, "the request was cut short: "); !read)
    return std::unexpected(read.error());
  // From here the connection no longer counts as reading, so the loop can serve another caller of
  // the account while this one uploads.
  if (place) place->line_received();
  // What the header left of the request's time: after 4 of 120 seconds, 116 remain. Rounding up
  // and the floor of 1 ms keep the limit positive even when the deadline has just passed.
  stream.set_time_limit(std::max(std::chrono::milliseconds(1),
                                 std::chrono::ceil<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now())));
  auto request = codec::from_text<update_pipe::Request>(
      std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  if (!request) return std::unexpected(stop_with("an unreadable request: " + request.error().display()));
  if (request->size < 1 || request->size > kInstallerMost)
    return std::unexpected(stop_with(fmt::format("an installer of {} bytes", request->size)));

  // One installer at a time, and none while a runner works: a second caller
  // is told busy before its bytes take any room.
  auto turn = UploadTurn::take(shared);
  // The slot is asked once the turn is held, and its lock ends with the block, so a long upload
  // does not keep the updating task from the slot.
  bool running = false;
  if (turn) {
    std::lock_guard lock(shared.slot->mutex);
    running = runner_running(*shared.slot);
  }
  if (!turn || running) {
    log_line(fmt::format("{} from {}: {}", request->version, caller_name, kBusyReason));
    // Busy is returned as a reply, not as a ReadStop, so read_request passes it on without adding
    // it to the refusals.
    return busy_reply();
  }
  auto installer = read_installer(stream, request->size);
  if (!installer) return std::unexpected(std::move(installer.error()));

  const Job job{request->version, request->signature, shared.service_exe.string(), client->pid,
                *client->session, request->in_the_tray};
  // The turn lives until this returns. After an accepted install the slot already holds the new
  // runner by then, so the next caller meets either the taken turn or the runner.
  return install(shared.config, *shared.slot, shared.hooks, job, *installer, caller_name);
}

class HeldRunner final : public RunnerProcess {
 public:
  HeldRunner(platform::processes::Held held, std::uint32_t pid) : held_(std::move(held)), pid_(pid) {}
  std::uint32_t pid() const override { return pid_; }
  // A wait of 0 asks without blocking, which matters because runner_running calls this under the
  // slot's lock.
  std::expected<bool, std::string> has_ended() override { return held_.wait_for_exit(0); }

 private:
  platform::processes::Held held_;
  std::uint32_t pid_;
};

}  // namespace

std::expected<std::unique_ptr<RunnerProcess>, std::string> hold_runner(std::uint32_t pid) {
  auto held = platform::processes::Held::open(pid);
  if (!held) return std::unexpected(fmt::format("process {}: {}", pid, held.error()));
  return std::make_unique<HeldRunner>(std::move(*held), pid);
}

update_pipe::Reply install(const ServiceConfig& config, RunnerSlot& slot, const InstallHooks& hooks,
                           const Job& job, std::span<const std::uint8_t> installer,
                           std::string_view caller_name) {
  // Calling an empty std::function throws, so both hooks are tested before either is used.
  if (!hooks.check_installer || !hooks.start_job)
    return refuse(job.version + ": could not start the install: the service cannot install updates");
  // Runs before the slot is locked, so a long check holds up no other user of the slot. The same
  // bytes then go to start_job.
  if (auto checked = hooks.check_installer(config, job.version, job.signature, installer); !checked)
    return refuse(fmt::format("{} from {}: {}", job.version, caller_name, checked.error()));

  // Held to the end, so that the busy check, the start and the new runner in the slot are one
  // step. The runner is asked about again because the updating task may have started one during
  // the upload.
  std::lock_guard lock(slot.mutex);
  if (runner_running(slot)) {
    log_line(fmt::format("{} from {}: {}", job.version, caller_name, kBusyReason));
    return busy_reply();
  }
  const std::filesystem::path folder = platform::program_state_folder(job.app_exe);
  // Written before the start and taken back if the start fails, so that a job that never ran
  // leaves no attempt behind. With no state folder the install goes on without a record.
  if (!folder.empty()) write_outcome(new_outcome(job.version, config.version, job.in_the_tray), folder);
  auto started = hooks.start_job(job, installer);
  if (!started) {
    if (!folder.empty()) remove_outcome_in(folder);
    return refuse(fmt::format("{}: could not start the install: {}", job.version, started.error()));
  }
  // The pid is read before the next statement moves the pointer out; afterwards it would be null.
  log_line(fmt::format("installing {} for {} (runner {})", job.version, caller_name, (*started)->pid()));
  slot.runner = std::move(*started);
  return accepted_reply();
}

update_pipe::Reply read_request(local_pipe::ServedStream& stream, PipeShared& shared, Place* place) {
  auto reply = read_and_install(stream, shared, place);
  if (reply) return std::move(*reply);
  if (reply.error().timed_out) return took_too_long();
  return refuse(std::move(reply.error().reason), *shared.refusals, stream.peer_uid());
}

void serve_connection(std::unique_ptr<local_pipe::ServedStream> stream, PipeShared& shared, Place* place) {
  const update_pipe::Reply reply = read_request(*stream, shared, place);
  const auto& limits = shared.options.limits;
  // One refused before its request came is let go at once.
  end_connection(*stream, update_pipe::write_frame(reply), !place || place->has_line(),
                 {limits.reply_write, limits.refusal_write, limits.drain, kUpdateDrainPiece}, place);
}

namespace {

// Ties the connection loop to the shared state. The callbacks hold the shared_ptr by value, so a
// connection that is still being served when the server is dropped keeps its PipeShared alive.
class Server final : public UpdatePipeServer {
 public:
  Server(std::unique_ptr<local_pipe::Server> listener, const std::shared_ptr<PipeShared>& shared)
      : loop_(std::move(listener), shared->options.limits.places, "update-pipe",
              [shared](std::unique_ptr<local_pipe::ServedStream> stream, Place& place) {
                serve_connection(std::move(stream), *shared, &place);
              },
              [shared](std::unique_ptr<local_pipe::ServedStream> stream, std::optional<std::uint32_t> uid) {
                // The loop calls this on the accepting thread, so the answer gets its own write
                // limit and no drain: a slow client would otherwise delay the next accept.
                answer_and_close(*stream,
                                 update_pipe::write_frame(
                                     refuse(std::string(kTooManyFromAccount), *shared->refusals, uid)),
                                 kRefuseNowWrite);
              },
              [](const std::string& error) { log_line("a connection failed: " + error); }) {}
  ~Server() override { stop(); }

  void stop() override {
    // The loop's stop returns true on the first call alone, so an explicit stop followed by the
    // destructor logs one line.
    if (loop_.stop()) log_line("stopping");
  }

 private:
  ConnectionLoop loop_;
};

}  // namespace

std::expected<std::unique_ptr<UpdatePipeServer>, std::string> start_pipe_server(
    ServiceConfig config, std::filesystem::path service_exe, std::shared_ptr<RunnerSlot> slot,
    InstallHooks hooks, PipeServerOptions options) {
  // Taken before config is moved into the shared state below.
  const std::string pipe_name = protection_service::pipe::pipe_settings(config.product_name).update_pipe;
  auto listener = protection_service::pipe::open_server_end(pipe_name);
  if (!listener) return std::unexpected(listener.error());
  auto shared = std::make_shared<PipeShared>();
  shared->config = std::move(config);
  shared->service_exe = std::move(service_exe);
  // A caller that passes its slot shares the busy rule with whoever else installs through it;
  // without one the server gets a slot of its own.
  shared->slot = slot ? std::move(slot) : std::make_shared<RunnerSlot>();
  shared->hooks = std::move(hooks);
  shared->options = std::move(options);
  // Replaces the default log, and comes after the options are in place because the window is read
  // from them.
  shared->refusals = std::make_unique<RefusalLog>(shared->options.limits.refusal_log_window);
  log_line(fmt::format("{} {} ready on {}", shared->config.product_name, shared->config.version, pipe_name));
  // Comes last because the loop's constructor starts the accepting thread, and a connection may
  // use any field of the shared state from then on.
  return std::unique_ptr<UpdatePipeServer>(std::make_unique<Server>(std::move(*listener), shared));
}

}  // namespace app_lib::update_service
