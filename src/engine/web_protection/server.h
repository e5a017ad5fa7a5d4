// The filter's listeners: on each address, a fixed number of UDP workers that
// receive a datagram and answer it, and one TCP acceptor whose connections
// (at most a fixed number at once) each get 10 seconds per message. No one
// source holds them all: a source (the account of a process on this
// computer, else the address it connects from) has a share of them, and
// when they are all taken a source under its share gets the place of the
// connection that has waited longest for its next question. Stopping ends
// every worker and waits for them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/web_protection/filter.h"

namespace app_lib::dns {

struct ServerLimits {
  std::size_t udp_workers = 16;      // per address
  std::size_t tcp_connections = 64;  // for all addresses together
  std::size_t tcp_per_source = 16;   // of them, for one source
  std::chrono::milliseconds tcp_message_time{10'000};
  // UDP questions being passed on at once, for all workers together (0:
  // sized for the filter's time-out, see `Forwarder::kWaitedRate`, within
  // what the system gives the process).
  std::size_t udp_in_flight = 0;
};

class DnsServer {
 public:
  // Binds every address it can (UDP, then TCP on the same address and port);
  // the others are named in `error` as "address: reason", joined with "; ".
  static std::unique_ptr<DnsServer> start(std::shared_ptr<Filter> filter, const std::vector<Endpoint>& addresses,
                                          ServerLimits limits = {});
  ~DnsServer();
  void stop();

  const std::vector<Endpoint>& listening() const { return listening_; }
  const std::optional<std::string>& error() const { return error_; }

  // The UDP questions that got no answer, by what became of them, and the
  // upstream asks given up (their question went to the next server, or got
  // SERVFAIL). Written to the log when the server stops; after that, the
  // counts at the stop.
  struct Counts {
    std::uint64_t queue_full = 0;       // dropped by the system: a listener's receive queue was full
    std::uint64_t cut_short = 0;        // longer than a listener reads
    std::uint64_t unread = 0;           // no question read: nothing is sent back
    std::uint64_t past_bound = 0;       // beyond the questions in flight being passed on
    std::uint64_t given_up = 0;         // answered SERVFAIL so that a newer question had its place
    std::uint64_t not_sent = 0;         // an answer the system would not send
    std::uint64_t dropped_at_stop = 0;  // still being passed on when the server stopped
    std::uint64_t asks_timed_out = 0;
  };
  Counts counts() const;

  // What the workers share.
  struct Shared;

 private:
  DnsServer() = default;
  Counts counts_locked() const;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  std::vector<Endpoint> listening_;
  std::optional<std::string> error_;
};

// "127.0.0.1:53", "[::1]:53".
std::string endpoint_text(const Endpoint& e);
// Reads "127.0.0.1:53" or "[::1]:53"; none for anything else.
std::optional<Endpoint> parse_endpoint(std::string_view text);

}  // namespace app_lib::dns
