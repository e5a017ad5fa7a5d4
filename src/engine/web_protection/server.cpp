#include "engine/web_protection/server.h"

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <list>
#include <map>

#include "engine/web_protection/forwarding.h"
#include "base/log.h"
#include "platform/net/dns_sockets.h"
#include "platform/process/thread.h"

namespace app_lib::dns {

namespace sockets = platform::dns_sockets;

struct DnsServer::Shared {
  std::shared_ptr<Filter> filter;
  // Every UDP question passed on is in flight here, none waiting on another:
  // one forwarder for each UDP worker, so forwarding grows with the workers
  // (run by the worker itself where its asks and its listener are waited on
  // together).
  std::vector<std::unique_ptr<Forwarder>> forwarders;
  // Every UDP listener, for its counts; let go when the server stops.
  std::vector<std::shared_ptr<sockets::UdpListener>> listeners;
  // Questions a worker read nothing of, or passed on itself and got no
  // answer for (nothing is sent back for either).
  std::atomic<std::uint64_t> unread{0};
  // The counts when the server stopped; it and `listeners` under
  // `counts_lock` once the workers run.
  std::optional<DnsServer::Counts> at_stop;
  mutable std::mutex counts_lock;
  ServerLimits limits;
  // The bound on UDP questions being passed on, for every worker together.
  std::size_t in_flight_bound = 0;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> connections{0};
  std::mutex lock;
  std::condition_variable idle_cv;

  // The TCP connections served, under `lock`: each one's source and, while
  // it waits for its next question, since when.
  struct Served {
    sockets::TcpConnection* connection;
    std::string source;
    std::optional<std::chrono::steady_clock::time_point> waiting_since;
  };
  std::list<Served> served;
  std::map<std::string, std::size_t> by_source;
};

namespace server_detail {

constexpr std::chrono::milliseconds kPollStep{250};
// Datagrams one UDP worker takes at once.
constexpr std::size_t kUdpBatch = 64;
// After a batch of fewer than half that, a worker waits this long before it
// takes the next: the datagrams that come meanwhile are then taken together,
// their senders wake no one, and their answers go out together (and those
// passed on reach the forwarder with one wake-up), rather than each costing a
// wake-up of the worker and a send of its own. The batch's own answers have
// gone and its other questions have been passed on before the pause; a
// question that comes in it waits at most this long.
constexpr std::chrono::microseconds kGatherPause{200};

// Who a TCP connection counts against: the account of the process at the
// other end, when it is on this computer, else the address it comes from.
std::string source_of(const sockets::TcpConnection& connection) {
  if (const auto uid = connection.peer_uid()) return fmt::format("uid {}", *uid);
  if (const auto peer = connection.peer()) return peer->address().to_string();
  return "unknown";
}

void serve_tcp_connection(const std::shared_ptr<DnsServer::Shared>& shared, sockets::TcpConnection* connection,
                          std::list<DnsServer::Shared::Served>::iterator entry) {
  while (!shared->stopping.load()) {
    // The length and the message both within the same time limit.
    const auto deadline = std::chrono::steady_clock::now() + shared->limits.tcp_message_time;
    {
      std::lock_guard held(shared->lock);
      entry->waiting_since = std::chrono::steady_clock::now();
    }
    std::uint8_t size[2];
    if (!connection->read_exact(size, deadline)) return;
    {
      std::lock_guard held(shared->lock);
      entry->waiting_since.reset();
    }
    Bytes query(static_cast<std::size_t>((size[0] << 8) | size[1]));
    if (!connection->read_exact(query, deadline)) return;
    auto answer = shared->filter->answer_query(query, Transport::Tcp);
    if (!answer || answer->size() > 0xFFFF) return;
    Bytes framed{static_cast<std::uint8_t>(answer->size() >> 8), static_cast<std::uint8_t>(answer->size() & 0xFF)};
    framed.insert(framed.end(), answer->begin(), answer->end());
    if (!connection->write_all(framed, std::chrono::steady_clock::now() + shared->limits.tcp_message_time)) return;
  }
}

// One UDP worker: takes the datagrams waiting (a few at a time), sends the
// filter's own answers for all of them at once, and hands the rest to the
// forwarder, which sends them all on at once and answers each as its reply
// comes: no server's slowness holds up another question. Where the forwarder
// runs in the worker's thread, the worker sends the asks as it hands them
// over and waits for its next questions and the replies in one wait, so a
// question never waits on a hand-over; without that or the forwarder's
// thread the worker forwards them itself, one by one.
void serve_udp(DnsServer::Shared& shared, Forwarder& forwarder, const std::shared_ptr<sockets::UdpListener>& udp,
               const std::shared_ptr<sockets::UdpOutbox>& replies) {
  sockets::UdpBatch batch(kUdpBatch);
  Filter::Held held;
  std::vector<std::pair<std::size_t, std::optional<Question>>> forwards;
  forwards.reserve(kUdpBatch);
  // The forwarder's replies are kept and go out together at the end of its
  // round (see `DnsServer::start`).
  const Forwarder::Reply reply = [replies](std::span<const std::uint8_t> answer, const Endpoint& to) {
    replies->add(answer, to);
  };
  std::vector<web_protection::Verdict> stops;
  stops.reserve(kUdpBatch);
  // The batch's questions read, their rooms kept from one batch to the next,
  // and their look-ups in the block list, made together.
  std::vector<Question> questions(kUdpBatch);
  bool read[kUdpBatch] = {};
  Filter::Looked looked;
  while (!shared.stopping.load()) {
    std::size_t count = 0;
    if (!forwarder.in_caller() || forwarder.idle()) {
      count = udp->receive_batch(batch, kPollStep);
    } else if (forwarder.turn()) {
      // With asks of its own in flight, one wait for the questions and for
      // their replies: those replies are answered in the turn, the
      // questions now.
      count = udp->receive_waiting(batch);
    }
    // On every turn, a time-out too: a worker that gets no question lets
    // replaced tables go at once rather than hold them until its next one.
    shared.filter->refresh(held);
    if (count == 0) continue;
    forwards.clear();
    stops.clear();
    for (std::size_t i = 0; i < count; ++i) read[i] = read_question_into(batch.bytes(i), questions[i]);
    shared.filter->look_up_all(std::span(questions).first(count), std::span(read, count), held, looked);
    for (std::size_t i = 0; i < count; ++i) {
      // The filter's own answer is written over the question in its buffer.
      auto own = shared.filter->answer_read(batch.slot(i), read[i], questions[i], held, stops, looked, i);
      if (own.forward) {
        forwards.emplace_back(i, own.read ? std::optional<Question>(questions[i]) : std::nullopt);
      } else if (own.answer) {
        batch.answer(i, std::move(*own.answer));
      } else if (own.length > 0) {
        batch.answer_in_place(i, own.length);
      } else {
        shared.unread.fetch_add(1, std::memory_order_relaxed);
      }
    }
    // Recorded together before the answers go, so a stop is counted by the
    // time its asker has the answer.
    shared.filter->record_stops(stops);
    udp->send_answers(batch);
    bool handed = false;
    for (auto& [i, question] : forwards) {
      if (shared.stopping.load()) break;
      const auto bytes = batch.bytes(i);
      if (forwarder.running() || forwarder.in_caller()) {
        // Beyond the questions in flight one is dropped: the client asks
        // again. The forwarder is woken once for the batch's questions.
        handed |= forwarder.submit(Bytes(bytes.begin(), bytes.end()), std::move(question), batch.from(i), reply,
                                   false);
        continue;
      }
      auto answer = shared.filter->answer_forwarded(bytes, question, Transport::Udp);
      if (answer) {
        udp->send_to(*answer, batch.from(i));
      } else {
        shared.unread.fetch_add(1, std::memory_order_relaxed);
      }
    }
    if (handed) forwarder.wake();
    if (count < kUdpBatch / 2 && !shared.stopping.load())
      std::this_thread::sleep_for(kGatherPause);
  }
}

// Lets a served connection's place go. Under `shared.lock`.
void release_place(DnsServer::Shared& shared, std::list<DnsServer::Shared::Served>::iterator entry) {
  if (auto found = shared.by_source.find(entry->source); found != shared.by_source.end() && --found->second == 0)
    shared.by_source.erase(found);
  shared.served.erase(entry);
  shared.connections.fetch_sub(1);
  shared.idle_cv.notify_all();
}

// Gives the connection a place and a thread of its own, or closes it: its
// source is past its share, or every place is taken and none of them waits
// for a question (else the one that has waited longest is ended for it).
void take_place(const std::shared_ptr<DnsServer::Shared>& shared,
                std::unique_ptr<sockets::TcpConnection> connection) {
  const std::string source = source_of(*connection);
  std::list<DnsServer::Shared::Served>::iterator entry;
  {
    std::lock_guard held(shared->lock);
    if (shared->by_source[source] >= shared->limits.tcp_per_source) {
      if (shared->by_source[source] == 0) shared->by_source.erase(source);
      return;
    }
    if (shared->connections.load() >= shared->limits.tcp_connections) {
      auto longest = shared->served.end();
      for (auto it = shared->served.begin(); it != shared->served.end(); ++it) {
        if (it->waiting_since && (longest == shared->served.end() || *it->waiting_since < *longest->waiting_since))
          longest = it;
      }
      if (longest == shared->served.end()) {
        if (shared->by_source[source] == 0) shared->by_source.erase(source);
        return;
      }
      // Its thread ends it and lets its place go; this one is let in now.
      longest->connection->shut_down();
      longest->waiting_since.reset();
    }
    ++shared->by_source[source];
    shared->connections.fetch_add(1);
    entry = shared->served.insert(shared->served.end(), {connection.get(), source, std::nullopt});
  }
  auto holder = std::make_shared<std::unique_ptr<sockets::TcpConnection>>(std::move(connection));
  auto started = platform::thread::spawn_detached("dns-tcp", [shared, holder, entry] {
    serve_tcp_connection(shared, holder->get(), entry);
    {
      std::lock_guard held(shared->lock);
      release_place(*shared, entry);
    }
    // Closed only once no one can end it any more.
    holder->reset();
  });
  // A connection no thread can serve is closed; the acceptor goes on.
  if (!started) {
    {
      std::lock_guard held(shared->lock);
      release_place(*shared, entry);
    }
    holder->reset();
    log::logger("app_lib::engine::web_protection::dns")
        ->warn("Web Protection: a TCP question could not be served: {}", started.error().display());
  }
}

// The UDP listeners of one address, one per worker, and the TCP listener on
// the same port. When the port is left to the system, the one it gives the
// UDP listeners may be taken for TCP by another program: then all are let go
// and another port is tried, a few times.
using Listeners = std::pair<std::vector<std::shared_ptr<sockets::UdpListener>>, std::unique_ptr<sockets::TcpListener>>;
std::expected<Listeners, std::string> bind_listeners(const Endpoint& address, std::size_t workers) {
  constexpr int kTriesForAnyPort = 8;
  const int tries = address.port() == 0 ? kTriesForAnyPort : 1;
  std::string failure;
  for (int attempt = 0; attempt < tries; ++attempt) {
    auto udp = sockets::UdpListener::bind_group(address, workers);
    if (!udp) return std::unexpected(udp.error());
    auto tcp = sockets::TcpListener::bind(udp->front()->local());
    if (tcp) return Listeners{std::move(*udp), std::move(*tcp)};
    failure = tcp.error();
  }
  return std::unexpected(failure);
}

}  // namespace server_detail

std::string endpoint_text(const Endpoint& e) {
  if (e.address().is_v6()) return fmt::format("[{}]:{}", e.address().to_string(), e.port());
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535 || port.empty()) return std::nullopt;
  asio::error_code error;
  const auto address = asio::ip::make_address(std::string(host), error);
  if (error) return std::nullopt;
  return Endpoint(address, static_cast<unsigned short>(value));
}

std::unique_ptr<DnsServer> DnsServer::start(std::shared_ptr<Filter> filter, const std::vector<Endpoint>& addresses,
                                            ServerLimits limits) {
  std::unique_ptr<DnsServer> server(new DnsServer());
  server->shared_ = std::make_shared<Shared>();
  server->shared_->filter = std::move(filter);
  server->shared_->limits = limits;
  std::vector<std::string> failures;
  const std::size_t workers = std::max<std::size_t>(limits.udp_workers, 1);
  // The questions in flight are bounded for every worker of every address
  // together: each waiting one holds a socket and a port of this computer's,
  // whichever listener it came to. Half are each worker's own share, the
  // rest shared: a worker that the system gives more of them for a while
  // takes the room the others leave.
  const std::size_t forwarders = workers * std::max<std::size_t>(addresses.size(), 1);
  const std::size_t wanted =
      limits.udp_in_flight != 0 ? limits.udp_in_flight : Forwarder::bound_for(server->shared_->filter->time_out());
  const std::size_t bound = sockets::UpstreamAsks::room_for(wanted, forwarders * sockets::UpstreamAsks::kMostIdle);
  const std::size_t own_share = bound / (2 * forwarders);
  const std::size_t shared_places = bound - own_share * forwarders;
  server->shared_->in_flight_bound = bound;
  const auto in_flight = std::make_shared<std::atomic<std::size_t>>(0);
  for (const auto& address : addresses) {
    auto pair = server_detail::bind_listeners(address, workers);
    if (!pair) {
      failures.push_back(endpoint_text(address) + ": " + pair.error());
      continue;
    }
    auto& [udp, tcp] = *pair;
    const Endpoint bound_at = udp.front()->local();
    server->shared_->listeners.insert(server->shared_->listeners.end(), udp.begin(), udp.end());
    std::shared_ptr<sockets::TcpListener> shared_tcp = std::move(tcp);
    const auto shared = server->shared_;
    // Each worker reads a socket of its own where the system shares the
    // address, so no two contend for one receive queue.
    for (std::size_t k = 0; k < workers; ++k) {
      const auto listener = udp[k % udp.size()];
      // The replies of one forwarder's round, sent together through its
      // worker's socket on the thread that runs the forwarder.
      auto replies = std::make_shared<sockets::UdpOutbox>();
      auto round_end = [replies, weak = std::weak_ptr<sockets::UdpListener>(listener)] {
        if (replies->size() == 0) return;
        if (auto held = weak.lock()) {
          replies->send(*held);
        } else {
          replies->clear();
        }
      };
      auto& forwarder = *shared->forwarders.emplace_back(std::make_unique<Forwarder>(
          shared->filter, shared->filter->make_ask_set(), shared_places, std::move(round_end), in_flight,
          listener.get(), own_share));
      server->threads_.emplace_back([shared, &forwarder, listener, replies] {
        server_detail::serve_udp(*shared, forwarder, listener, replies);
      });
    }
    server->threads_.emplace_back([shared, shared_tcp] {
      while (!shared->stopping.load()) {
        auto connection = shared_tcp->accept(server_detail::kPollStep);
        if (connection) server_detail::take_place(shared, std::move(connection));
      }
    });
    server->listening_.push_back(bound_at);
  }
  if (!failures.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    server->error_ = joined;
  }
  return server;
}

DnsServer::Counts DnsServer::counts() const {
  if (!shared_) return {};
  std::lock_guard held(shared_->counts_lock);
  return counts_locked();
}

DnsServer::Counts DnsServer::counts_locked() const {
  if (shared_->at_stop) return *shared_->at_stop;
  Counts counts;
  counts.unread = shared_->unread.load(std::memory_order_relaxed);
  for (const auto& listener : shared_->listeners) {
    const auto drops = listener->drops();
    counts.queue_full += drops.queue_full;
    counts.cut_short += drops.cut_short;
    counts.not_sent += drops.not_sent;
  }
  for (const auto& forwarder : shared_->forwarders) {
    const auto forwarded = forwarder->counts();
    counts.unread += forwarded.unanswered;
    counts.past_bound += forwarded.past_bound;
    counts.given_up += forwarded.given_up;
    counts.dropped_at_stop += forwarded.dropped_at_stop;
    counts.asks_timed_out += forwarded.asks_timed_out;
  }
  return counts;
}

void DnsServer::stop() {
  if (!shared_) return;
  shared_->stopping.store(true);
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  for (auto& forwarder : shared_->forwarders) forwarder->stop();
  // Read while the listeners are open (the system's count is the socket's),
  // then they are let go.
  std::optional<Counts> stopped;
  {
    std::lock_guard counting(shared_->counts_lock);
    if (!shared_->at_stop && !shared_->listeners.empty()) {
      stopped = counts_locked();
      shared_->at_stop = stopped;
      shared_->listeners.clear();
    }
  }
  if (stopped)
    log::logger("app_lib::engine::web_protection::dns")
        ->info("Web Protection: the filter stopped; UDP questions left unanswered: {} dropped by the system "
               "(receive queue full), {} too long, {} unreadable, {} beyond the {} being passed on at once, "
               "{} whose answer the system would not send, {} still being passed on; given SERVFAIL to make room "
               "for newer questions: {}; upstream asks timed out: {}",
               stopped->queue_full, stopped->cut_short, stopped->unread, stopped->past_bound,
               shared_->in_flight_bound, stopped->not_sent,
               stopped->dropped_at_stop, stopped->given_up, stopped->asks_timed_out);
  std::unique_lock held(shared_->lock);
  shared_->idle_cv.wait_for(held, std::chrono::seconds(12), [&] { return shared_->connections.load() == 0; });
}

DnsServer::~DnsServer() { stop(); }

}  // namespace app_lib::dns
