#include "service/protection/pipe_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/one_message.h"
#include "net/error_report/sources.h"
#include "net/error_report/store.h"
#include "net/pipe/pipe_settings.h"
#include "net/pipe/request_digest.h"
#include "platform/system/paths.h"
#include "platform/service/service_log.h"
#include "platform/process/session_processes.h"
#include "platform/process/thread.h"
#include "service/update/pipe_server_loop.h"

namespace app_lib::protection_service::pipe {
namespace {

namespace local_pipe = platform::local_pipe;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 4096;
constexpr std::string_view kNeedsAdmin = "that needs an administrator";

// Whether the op needs an administrator, whatever its fields hold.
bool always_needs_admin(const Request& request) {
  return request.is<ops::ReportedExclude>() || request.is<ops::ExcludeFolder>() ||
         request.is<ops::UsbTrust>() || request.is<ops::UninstallLockSet>() ||
         request.is<ops::UninstallLockRemove>() || request.is<ops::UninstallLockReset>() ||
         request.is<ops::ImportExclusions>() || request.is<ops::BackupDelete>() ||
         request.is<ops::LeftoversRemove>() || request.is<ops::LeftoversUndo>() ||
         request.is<ops::WatchersRemove>() || request.is<ops::NetworkCutoffTrial>() ||
         request.is<ops::FirewallChange>() ||
         // Taking a computer into a company, or out of it, hands it to a
         // console that can cut off its network and lock uninstalling.
         request.is<ops::FleetEnroll>() || request.is<ops::FleetLeave>();
}

// Whether this request needs an administrator, field values counted.
bool needs_admin(const Request& request) {
  if (const auto* module = std::get_if<ops::Module>(&request.value)) return !module->enabled;
  if (const auto* memory = std::get_if<ops::MemoryTest>(&request.value)) return memory->schedule.has_value();
  if (const auto* web = std::get_if<ops::WebProtection>(&request.value)) return web->mode.has_value();
  if (const auto* allow = std::get_if<ops::WebAllow>(&request.value)) return allow->allow;
  return always_needs_admin(request);
}

// The time left, rounded up, so that a wait of it ends at the deadline or after.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Reading the request: the line, or the refusal (a passed time limit is told
// apart, as it is answered as the whole handling's time-out).
struct ReadFailure {
  bool timed_out = false;
  std::string reason;
};

std::expected<std::string, ReadFailure> read_request(local_pipe::Stream& stream) {
  std::string received;
  std::array<std::uint8_t, kPiece> piece{};
  for (;;) {
    auto n = stream.read_some(piece);
    if (!n) {
      if (local_pipe::is_time_out(n.error())) return std::unexpected(ReadFailure{true, {}});
      return std::unexpected(ReadFailure{false, "reading the request: " + n.error().display()});
    }
    if (*n == 0) return std::unexpected(ReadFailure{false, "the caller hung up without asking anything"});
    received.append(reinterpret_cast<const char*>(piece.data()), *n);
    if (received.size() > kRequestLimit)
      return std::unexpected(
          ReadFailure{false, fmt::format("a request over the {}-byte limit", kRequestLimit)});
    if (received.back() == '\n') return received;
  }
}

// Writes the timed-out handling's problem report; the refusal is the caller's.
std::string took_too_long(const ConnectionLimits& limits) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.handling).count();
  error_report::record_problem(error_report::Problem::create(
      error_report::ProblemLevel::Error, "service_timeout",
      fmt::format("A request to the protection service took over {} seconds and was refused", seconds)));
  return "the request took too long";
}

using Answer = std::expected<Reply, std::string>;

// Where requests run when the server is given no pool of its own: threads
// kept for the next request. The bound is far past the connections served at
// once, so that requests whose work stalls never hold up a later one.
platform::thread::Pool& request_threads() {
  static auto* pool = new platform::thread::Pool("protection-req", 4096);
  return *pool;
}

// A request answered on its connection's own thread, and who answers its
// caller: the connection once the dispatcher returns, or the watch once the
// handling's time is up.
struct Watched {
  static constexpr int kRunning = 0, kAnswered = 1, kTimedOut = 2;
  std::atomic<int> state{kRunning};
  Clock::time_point deadline;
  // Answers the caller that the request took too long; runs on a thread of
  // its own while the dispatcher goes on.
  std::function<void()> time_out;
  std::mutex mutex;
  std::condition_variable changed;
  bool timed_out = false;  // `time_out` has run

  void wait_timed_out() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return timed_out; });
  }
};

// One thread that watches the handling deadlines of the requests answered
// on their connections' threads, so that a request needs no second thread
// for its answer. While none is watched it wakes only now and then, so that
// watching the next one seldom has to wake it.
class Watch {
 public:
  static Watch& shared() {
    static auto* watch = new Watch();
    return *watch;
  }

  // False when the watching thread cannot be started; the request is not watched then.
  bool add(const std::shared_ptr<Watched>& watched) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      if (!platform::thread::spawn_detached("protection-time", [this] { run(); })) return false;
      started_ = true;
    }
    watched_.emplace(watched->deadline, watched);
    if (watched->deadline < wakes_at_) changed_.notify_one();
    return true;
  }

  void remove(const std::shared_ptr<Watched>& watched) {
    std::lock_guard lock(mutex_);
    auto [from, to] = watched_.equal_range(watched->deadline);
    for (auto at = from; at != to; ++at) {
      if (at->second == watched) {
        watched_.erase(at);
        return;
      }
    }
  }

 private:
  static constexpr std::chrono::seconds kIdleWake{30};

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto now = Clock::now();
      std::vector<std::shared_ptr<Watched>> due;
      while (!watched_.empty() && watched_.begin()->first <= now) {
        due.push_back(std::move(watched_.begin()->second));
        watched_.erase(watched_.begin());
      }
      if (!due.empty()) {
        lock.unlock();
        for (auto& watched : due) time_out(std::move(watched));
        lock.lock();
        continue;
      }
      wakes_at_ = watched_.empty() ? now + kIdleWake : watched_.begin()->first;
      changed_.wait_until(lock, wakes_at_);
    }
  }

  // Answers the caller of a request still being handled, unless its answer came first.
  static void time_out(std::shared_ptr<Watched> watched) {
    int running = Watched::kRunning;
    if (!watched->state.compare_exchange_strong(running, Watched::kTimedOut)) return;
    auto answer = [watched] {
      watched->time_out();
      {
        std::lock_guard lock(watched->mutex);
        watched->timed_out = true;
      }
      watched->changed.notify_all();
    };
    // Without a thread for it, on this one: the other deadlines wait no
    // longer than its write and drain.
    if (!request_threads().run(answer)) answer();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::shared_ptr<Watched>> watched_;
  Clock::time_point wakes_at_ = Clock::time_point::max();
  bool started_ = false;
};

// Runs the dispatcher; what it throws is the request's failure.
Answer dispatch(const Dispatcher& dispatcher, const Request& request, const Caller& caller) {
  try {
    return dispatcher(request, caller);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("an unknown failure"));
  }
}

}  // namespace

void Approvals::add(std::string digest, std::uint32_t session, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  approvals_.push_back({std::move(digest), session, now});
}

bool Approvals::take(std::string_view digest, std::uint32_t session, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // An approval lives for less than its life: one exactly that old is gone.
  std::erase_if(approvals_, [&](const Approval& a) { return now - a.made >= kLife; });
  const auto found = std::find_if(approvals_.begin(), approvals_.end(), [&](const Approval& a) {
    return a.session == session && a.digest == digest;
  });
  if (found == approvals_.end()) return false;
  approvals_.erase(found);
  return true;
}

std::optional<Reply> admin_rule(const Request& request, bool admin) {
  if (const auto* module = std::get_if<ops::Module>(&request.value); module && !run_by_service(module->id))
    return Reply(reply::Refused{fmt::format("{} is not run by the service", module->id)});
  if (request.is<ops::Approve>()) {
    if (admin) return std::nullopt;
    return Reply(reply::Refused{"that can only be approved by an administrator"});
  }
  if (admin || !needs_admin(request)) return std::nullopt;
  return Reply(reply::NeedsAdmin{std::string(kNeedsAdmin)});
}

std::optional<Reply> admin_gate(const Request& request, const Caller& caller, Approvals& approvals,
                                Clock::time_point now) {
  auto answer = admin_rule(request, caller.is_admin);
  if (!answer || caller.is_admin || request.is<ops::Approve>()) return answer;
  // Only a request that an administrator could make uses up an approval.
  if (admin_rule(request, true)) return answer;
  // An approval counts only for the kind of change it was asked for.
  if (approvals.take(approval_digest(request), caller.session, now)) return std::nullopt;
  return answer;
}

Reply refuse(std::string reason) {
  update_service::log_line("protection: refused: " + reason);
  return Reply(reply::Refused{std::move(reason)});
}

Reply refuse(std::string reason, update_service::RefusalLog* log, std::optional<std::uint32_t> uid) {
  if (!log) return refuse(std::move(reason));
  log->write(uid, "protection: refused: " + reason);
  return Reply(reply::Refused{std::move(reason)});
}

namespace {

// A connection's reply, and whether its whole request line was read first;
// or that its caller has been answered already, and let go.
struct Handled {
  Reply reply;
  bool line_read = false;
  bool answered = false;
};

update_service::EndLimits end_limits(const ConnectionLimits& limits) {
  return {limits.reply_write, limits.refusal_write, limits.drain, update_service::kProtectionDrainPiece};
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One connection up to its reply: who calls, the request, the dispatcher's
// answer, or the refusal. The request's time limit is kept by the watch,
// which answers a caller whose request takes too long and lets it go while
// the dispatcher goes on; a dispatcher started elsewhere (`run_blocking`) is
// waited for here instead. The caller's account and whether it is an
// administrator are those the connection's credentials named when it
// connected, never read again from its process, which could have started a
// set-user-ID program since.
Handled handle_connection(local_pipe::ServedStream& stream, const Dispatcher& dispatcher,
                          const ServeOptions& options, update_service::Place* place) {
  const auto deadline = Clock::now() + options.limits.handling;
  std::optional<std::uint32_t> uid;
  auto refused = [&](std::string reason) {
    return Handled{refuse(std::move(reason), options.refusals.get(), uid), false};
  };
  // A caller whose whole request has come already no longer counts among
  // those still reading theirs, so that its account's callers that wait for
  // that share go on at once; its request is read only once it has passed
  // its check, as any other's.
  if (place && stream.line_waiting()) place->line_received();
  auto client = stream.client();
  uid = client ? std::optional(client->uid) : stream.peer_uid();
  if (!client) return refused(client.error());
  if (!client->session)
    return refused(fmt::format("process {} is not in a signed-in user's session", client->pid));
  if (!client->runs_this_program) {
    const auto own = platform::executable_path();
    return refused(fmt::format("process {} is {}, not {}", client->pid, client->image_path,
                               own ? own->string() : std::string("this program")));
  }
  if (client->foreign_code)
    return refused(fmt::format("process {} runs code from outside this program's and the system's folders: {}",
                               client->pid, *client->foreign_code));

  stream.set_time_limit(std::min(left_until(deadline), options.limits.request_line));
  auto line = read_request(stream);
  if (!line) return refused(line.error().timed_out ? took_too_long(options.limits) : line.error().reason);
  if (place) place->line_received();
  auto answered = [&](std::string reason) {
    return Handled{refuse(std::move(reason), options.refusals.get(), uid), true};
  };
  auto request = decode_request_line(*line, kRequestLimit);
  if (!request) return answered(request.error());

  const Caller caller{platform::processes::sid_for_account(client->uid), *client->session, client->uid == 0,
                      client->pid};
  const std::string op(request_op_name(*request));
  const auto asked = Clock::now();
  std::optional<Answer> outcome;
  auto watched = !options.run_blocking ? std::make_shared<Watched>() : nullptr;
  if (watched) {
    watched->deadline = deadline;
    // What it uses lives until it has run: this thread waits for it below.
    watched->time_out = [&] {
      update_service::end_connection(
          stream, encode_reply_line(refuse(took_too_long(options.limits), options.refusals.get(), uid)), true,
          end_limits(options.limits), place);
      stream.finish_writing();
      if (place) place->release();
    };
    if (!Watch::shared().add(watched)) watched.reset();
  }
  if (watched) {
    Answer answer = dispatch(dispatcher, *request, caller);
    int running = Watched::kRunning;
    if (!watched->state.compare_exchange_strong(running, Watched::kAnswered)) {
      watched->wait_timed_out();
      return Handled{Reply::done(), true, true};
    }
    Watch::shared().remove(watched);
    outcome = std::move(answer);
  } else {
    // The dispatcher may outlive this wait; it owns what it works on.
    auto [sender, receiver] = OneMessage<Answer>::make();
    auto task = [sender = std::make_shared<OneMessage<Answer>::Sender>(std::move(sender)),
                 request = std::make_shared<const Request>(std::move(*request)), caller, dispatcher] {
      (void)sender->send(dispatch(dispatcher, *request, caller));
    };
    if (options.run_blocking) {
      options.run_blocking(std::move(task));
    } else if (auto started = request_threads().run(std::move(task)); !started) {
      return answered("the request failed: " + started.error().display());
    }
    outcome = receiver.wait_for(left_until(deadline));
    if (!outcome) {
      if (Clock::now() >= deadline) return answered(took_too_long(options.limits));
      return answered("the request failed: the task ended without an answer");
    }
  }
  if (!*outcome) return answered("the request failed: " + outcome->error());
  Reply reply = std::move(**outcome);
  // A refusal of the dispatcher is written to the log too.
  if (auto* refusal = std::get_if<reply::Refused>(&reply.value)) return answered(std::move(refusal->reason));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - asked).count();
  error_report::report_slow_request(op, static_cast<std::uint64_t>(seconds));
  return Handled{std::move(reply), true};
}

}  // namespace

void serve_connection(std::unique_ptr<local_pipe::ServedStream> stream, const Dispatcher& dispatcher,
                      const ServeOptions& options, update_service::Place* place) {
  Handled handled = handle_connection(*stream, dispatcher, options, place);
  if (handled.answered) return;
  std::string line = encode_reply_line(handled.reply);
  handled.reply = Reply::done();
  // A client that does not read its answer holds the connection no longer
  // than the write's limit; one refused before it asked is let go at once.
  update_service::end_connection(*stream, std::move(line), handled.line_read, end_limits(options.limits), place);
}

namespace {

class Server final : public PipeServer {
 public:
  Server(std::unique_ptr<local_pipe::Server> listener, Dispatcher dispatcher, ServeOptions options)
      : loop_(std::move(listener), options.places, "protection-pipe",
              [dispatcher = std::move(dispatcher),
               options](std::unique_ptr<local_pipe::ServedStream> stream, update_service::Place& place) {
                serve_connection(std::move(stream), dispatcher, options, &place);
              },
              [refusals = options.refusals](std::unique_ptr<local_pipe::ServedStream> stream,
                                            std::optional<std::uint32_t> uid) {
                const std::string line = encode_reply_line(
                    refuse(std::string(update_service::kTooManyFromAccount), refusals.get(), uid));
                update_service::answer_and_close(*stream, bytes_of(line), update_service::kRefuseNowWrite);
              },
              [](const std::string& error) { update_service::log_line("protection: a connection failed: " + error); }) {}

  void stop() override { loop_.stop(); }

 private:
  update_service::ConnectionLoop loop_;
};

}  // namespace

std::unique_ptr<PipeServer> serve(std::unique_ptr<local_pipe::Server> listener, std::string_view pipe_name,
                                  Dispatcher dispatcher, ServeOptions options) {
  if (!options.refusals) options.refusals = std::make_shared<update_service::RefusalLog>();
  // The listener is bound, so callers already queue: the line goes out
  // before the accepting threads start, so that it comes before anything
  // they log.
  update_service::log_line(fmt::format("protection ready on {}", pipe_name));
  return std::make_unique<Server>(std::move(listener), std::move(dispatcher), std::move(options));
}

std::expected<std::unique_ptr<PipeServer>, std::string> serve(std::string_view pipe_name,
                                                              Dispatcher dispatcher, ServeOptions options) {
  auto listener = open_server_end(pipe_name);
  if (!listener) return std::unexpected(listener.error());
  return serve(std::move(*listener), pipe_name, std::move(dispatcher), std::move(options));
}

}  // namespace app_lib::protection_service::pipe
