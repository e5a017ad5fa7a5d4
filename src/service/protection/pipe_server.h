// The service's side of the protection pipe: the server loop that accepts
// connections, and one connection from accept to close. A connection makes
// sure who is calling (a process of this same program in a signed-in user's
// session), reads the one request under its limits, hands it with the
// caller's identity to the dispatcher, writes the one reply under a time
// limit and lets the connection go. Whatever goes wrong, the caller is sent a
// refusal that says what went wrong.
//
// Also the administrator rule that the dispatcher applies to each request,
// and the approvals by which an administrator's process lets one exact
// request of a person's process through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/protection_pipe.h"
#include "platform/service/local_pipe.h"
#include "service/update/pipe_server_loop.h"
#include "service/update/refuse.h"

namespace app_lib::protection_service {

// The caller of a request as the dispatcher sees it.
struct Caller {
  std::string user_sid;       // "S-1-22-1-{uid}", or LocalSystem's for root
  std::uint32_t session = 0;  // never 0 here
  bool is_admin = false;      // the effective account is root
  std::uint32_t pid = 0;
  bool operator==(const Caller&) const = default;
};

// The service host's answer to one request. It runs on the connection's own
// thread (or where `ServeOptions::run_blocking` starts it) and may throw; the
// connection turns that into a refusal. It may go on past the handling's
// time limit: the caller is then refused and let go, and its place is free.
using Dispatcher = std::function<Reply(const Request& request, const Caller& caller)>;

namespace pipe {

// The approvals that administrators' processes left: each names one request
// by its digest, for callers of the session that approved it, for 120 seconds
// and one use.
class Approvals {
 public:
  static constexpr std::chrono::seconds kLife{120};
  void add(std::string digest, std::uint32_t session, std::chrono::steady_clock::time_point now);
  // Drops the approvals older than their life, then takes the first one of
  // this digest and session; true when there was one.
  bool take(std::string_view digest, std::uint32_t session, std::chrono::steady_clock::time_point now);

 private:
  struct Approval {
    std::string digest;
    std::uint32_t session = 0;
    std::chrono::steady_clock::time_point made;
  };
  std::mutex mutex_;
  std::vector<Approval> approvals_;
};

// The administrator rule for one request: nothing when it may go on, else
// the refusal or the needs-administrator reply. `module` for a module the
// service does not run is refused first, whoever asks.
std::optional<Reply> admin_rule(const Request& request, bool admin);

// The rule with approvals, as the dispatcher applies it: a caller that is no
// administrator counts as one for a request that needs one when an approval
// of its digest from the caller's session waits (which is then used up). The
// handler of an `approve` that passes adds the approval.
std::optional<Reply> admin_gate(const Request& request, const Caller& caller, Approvals& approvals,
                                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The refusal with this reason, written to the service's log as
// "protection: refused: {reason}".
Reply refuse(std::string reason);
// The same for a caller of this account, written through `log` when there is
// one (which holds back an account's refusals that come fast).
Reply refuse(std::string reason, update_service::RefusalLog* log, std::optional<std::uint32_t> uid);

struct ConnectionLimits {
  // From the first look at the caller to the dispatcher's answer.
  std::chrono::milliseconds handling{std::chrono::seconds(30)};
  // Within it, for the whole request line (the program's clients send it at once).
  std::chrono::milliseconds request_line{std::chrono::seconds(10)};
  // For writing the reply, and then for the client to close its end.
  std::chrono::milliseconds reply_write{std::chrono::seconds(10)};
  std::chrono::milliseconds drain{std::chrono::seconds(10)};
  // For writing a refusal given before the whole request was read; the
  // connection is then closed without waiting for the client.
  std::chrono::milliseconds refusal_write{std::chrono::seconds(1)};
};

// Starts work on the blocking pool.
using BlockingStarter = std::function<void(std::function<void()>)>;

struct ServeOptions {
  ConnectionLimits limits;
  // Where the dispatcher runs; by default on the connection's own thread,
  // whose handling time limit one shared thread watches.
  BlockingStarter run_blocking;
  // The connections served at once, in all and by account; past them the
  // next caller waits (and at last finds the pipe busy), or, past its
  // account's share, is refused at once.
  update_service::PlaceLimits places;
  // How refusals reach the log; without one every refusal is written. The
  // server makes one when none is given.
  std::shared_ptr<update_service::RefusalLog> refusals;
};

// One connection to its end: the reply written under its time limit, then
// whatever the client still sends thrown away until it closes (at most the
// drain limit), so the reply is not cut off by an early close. A caller
// refused before its whole request came is closed at once instead. `place`,
// when given, gives its account's share back once the reply is written.
void serve_connection(std::unique_ptr<platform::local_pipe::ServedStream> stream,
                      const Dispatcher& dispatcher, const ServeOptions& options,
                      update_service::Place* place = nullptr);

// The protection pipe's server: accepts connections and serves each on a
// thread of its pool until stopped. Dropping it stops it and waits for the
// accepting thread (connections still being served finish on their own).
class PipeServer {
 public:
  virtual ~PipeServer() = default;
  virtual void stop() = 0;
};

// Serves connections accepted from `listener`, the pipe of this name; the
// service's log gets "protection ready on {pipe}", and a line for each
// connection that could not be accepted (serving goes on).
std::unique_ptr<PipeServer> serve(std::unique_ptr<platform::local_pipe::Server> listener, std::string_view pipe_name,
                                  Dispatcher dispatcher, ServeOptions options = {});
// Serves the pipe of this name. Failure: "could not open {pipe}: {error}".
std::expected<std::unique_ptr<PipeServer>, std::string> serve(std::string_view pipe_name,
                                                              Dispatcher dispatcher,
                                                              ServeOptions options = {});

}  // namespace pipe
}  // namespace app_lib::protection_service
