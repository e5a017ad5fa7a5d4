// The sockets of the local DNS filter and of its probes: UDP and TCP listeners
// on one address each, one TCP client connection, and the one-question asks
// of an upstream server (a connected UDP socket on a fresh random port, or a
// TCP exchange) and of the filter itself (the self-test). Every wait has a
// deadline; nothing here blocks without one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/ip/udp.hpp>

namespace app_lib::platform::dns_sockets {

using Endpoint = asio::ip::udp::endpoint;
using Bytes = std::vector<std::uint8_t>;
using Millis = std::chrono::milliseconds;

struct Datagram {
  Bytes bytes;
  Endpoint from;
};

// The datagrams one receive took, up to a fixed number, in buffers kept from
// one receive to the next, and the answers to send back to their senders.
class UdpBatch {
 public:
  explicit UdpBatch(std::size_t most);
  ~UdpBatch();
  UdpBatch(const UdpBatch&) = delete;
  UdpBatch& operator=(const UdpBatch&) = delete;

  std::size_t size() const { return count_; }
  std::span<const std::uint8_t> bytes(std::size_t i) const;
  Endpoint from(std::size_t i) const;
  // Keeps an answer to datagram `i` for the next `UdpListener::send_answers`.
  void answer(std::size_t i, Bytes bytes);
  // Datagram `i`'s whole buffer (the datagram, then room up to the largest
  // one taken), where an answer may be written over it.
  std::span<std::uint8_t> slot(std::size_t i);
  // Keeps the first `length` bytes of datagram `i`'s buffer as its answer.
  void answer_in_place(std::size_t i, std::size_t length);

 private:
  friend class UdpListener;
  struct Storage;
  std::unique_ptr<Storage> storage_;
  std::size_t count_ = 0;
};

class UdpListener;

// Datagrams kept to be sent together through one listener, each to its own
// address; the room they take is kept from one sending to the next. Used by
// one thread.
class UdpOutbox {
 public:
  UdpOutbox();
  ~UdpOutbox();
  UdpOutbox(const UdpOutbox&) = delete;
  UdpOutbox& operator=(const UdpOutbox&) = delete;

  void add(std::span<const std::uint8_t> bytes, const Endpoint& to);
  std::size_t size() const { return count_; }
  // Sends every datagram kept, as many at once as the system takes (one it
  // refuses is dropped), and empties the outbox.
  void send(UdpListener& through);
  void clear() { count_ = 0; }

 private:
  struct Storage;
  std::unique_ptr<Storage> storage_;
  std::size_t count_ = 0;
};

// The datagrams a listener let go without handing them to a reader or
// sending them: those the system dropped because its receive queue was full
// (the system's own count for the socket), those longer than a reader takes,
// and answers the system would not send even after a short wait for room.
struct ListenerDrops {
  std::uint64_t queue_full = 0;
  std::uint64_t cut_short = 0;
  std::uint64_t not_sent = 0;
};

// A UDP socket that any number of threads read at once: a datagram wakes one
// waiting reader only.
class UdpListener {
 public:
  static std::expected<std::unique_ptr<UdpListener>, std::string> bind(const Endpoint& at);
  // `count` sockets on one address, each for one reader, the system spreading
  // the senders over them (port 0: one port the system picks for all). The
  // address is first bound alone: one another program holds, even one that
  // lets others share it, is refused rather than joined. Where the system does
  // not share an address, one socket that every reader uses.
  static std::expected<std::vector<std::shared_ptr<UdpListener>>, std::string> bind_group(const Endpoint& at,
                                                                                          std::size_t count);
  ~UdpListener();
  // One datagram within `wait`, or none (time-out or a dropped error).
  std::optional<Datagram> receive(Millis wait);
  // Waits at most `wait` for a first datagram, then takes those already
  // waiting behind it, up to the batch's size; the count taken (0 on time-out).
  std::size_t receive_batch(UdpBatch& batch, Millis wait);
  // Takes the datagrams already waiting, up to the batch's size, without
  // waiting for any; the count taken.
  std::size_t receive_waiting(UdpBatch& batch);
  // Sends the batch's kept answers, as many at once as the system takes.
  void send_answers(UdpBatch& batch);
  void send_to(std::span<const std::uint8_t> bytes, const Endpoint& to);
  Endpoint local() const { return local_; }
  // Counted since the socket was opened; the system's count is none where
  // the system does not tell it.
  ListenerDrops drops() const;

 private:
  friend class UdpOutbox;
  friend class UpstreamAsks;
  UdpListener(int fd, Endpoint local) : fd_(fd), local_(local) {}
  bool set_wait(Millis wait);
  std::size_t receive_into(UdpBatch& batch, int flags);
  int fd_;
  Endpoint local_;
  std::mutex wait_lock_;
  Millis wait_set_{-1};
  std::atomic<std::uint64_t> cut_short_{0};
  std::atomic<std::uint64_t> not_sent_{0};
};

class TcpConnection {
 public:
  ~TcpConnection();
  // Exactly `count` bytes before the deadline; false on time-out, end or error.
  bool read_exact(std::span<std::uint8_t> into, std::chrono::steady_clock::time_point deadline);
  bool write_all(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point deadline);
  explicit TcpConnection(int fd) : fd_(fd) {}

  // The address the peer connects from; none when the system does not say.
  std::optional<Endpoint> peer() const;
  // The account whose process holds the peer's end, when that end is on this
  // computer and the system tells it; none otherwise.
  std::optional<std::uint32_t> peer_uid() const;
  // Ends the connection both ways; a read or write waiting on it, in any
  // thread, ends at once. The connection stays open until dropped.
  void shut_down();

 private:
  int fd_;
};

class TcpListener {
 public:
  static std::expected<std::unique_ptr<TcpListener>, std::string> bind(const Endpoint& at);
  ~TcpListener();
  std::unique_ptr<TcpConnection> accept(Millis wait);

 private:
  explicit TcpListener(int fd) : fd_(fd) {}
  int fd_;
};

// One question to an upstream server over a UDP socket connected to it (so
// only its datagrams arrive), bound to port 0 of the unspecified address of its
// family (of the loopback address for a server on loopback, the address the
// system would give it): the first datagram within the time-out.
std::optional<Bytes> ask_udp(const Endpoint& server, std::span<const std::uint8_t> query, Millis time_out);
// One question over TCP with the 2-byte length before it, the whole exchange
// within the time-out.
std::optional<Bytes> ask_tcp(const Endpoint& server, std::span<const std::uint8_t> query, Millis time_out);
// Many questions to upstream servers in flight at once, each over a UDP
// socket of its own connected to its server from a fresh random port, all
// waited on together: the first datagram each socket gets comes back with
// the number its `send` gave. The questions of a round are held and go out
// together (`send_held`, or the next `wait`): one after another with nothing
// between them, so a server already woken by the first takes the rest
// without being woken again. An ask's socket, once done, is disconnected
// (the system lets its port go), emptied and kept for a later ask, whose
// connect binds it to a new random port: the same fresh port per question
// as a new socket, without opening, marking, binding, watching and closing
// one each time. Used by one thread; only `wake` may be called from another.
class UpstreamAsks {
 public:
  using AskId = std::uint64_t;
  static std::expected<std::unique_ptr<UpstreamAsks>, std::string> open();
  ~UpstreamAsks();
  UpstreamAsks(const UpstreamAsks&) = delete;
  UpstreamAsks& operator=(const UpstreamAsks&) = delete;

  // Connects a socket to the server and holds the question for the next
  // `send_held`; none when no socket could be opened or connected.
  std::optional<AskId> send(const Endpoint& server, std::span<const std::uint8_t> bytes);
  // Sends every question held; one the system would not send ends its ask
  // as a failed one, given by the next `wait`.
  void send_held();
  // Sends what is held, then waits until the first datagram of any open
  // ask, `wake` or `until`; what came (no bytes for an ask whose socket
  // failed, say a refused port or a question not sent), each ask ended once
  // it has given its datagram.
  std::vector<std::pair<AskId, Bytes>> wait(std::chrono::steady_clock::time_point until);
  // Ends an ask that has not answered (nothing when it is gone already).
  void close(AskId id);
  // Closes the sockets kept for later asks.
  void close_idle();
  // The number `wait` gives, with no bytes, when datagrams wait on a
  // listener being watched; no ask has it.
  static constexpr AskId kListenerReady = ~AskId{0};
  // Also ends a `wait` when a datagram waits on the listener (which must
  // outlive the watch), and `wait` then gives `kListenerReady` among what
  // came. The listener is waited on beside the set, never put in it.
  void watch(const UdpListener& listener);
  // Ends a `wait` now.
  void wake();
  // Sockets kept for later asks, of each kind at most this many.
  static constexpr std::size_t kMostIdle = 128;
  // How many asks, up to `wanted`, the process may hold open at once beside
  // `kept` sockets kept for later asks. Each holds a descriptor: the
  // process's limit of them is raised, as far as the system lets, to what
  // they and the program's other files need. Each holds a local port: at
  // most a third of the system's range is taken, the rest left to the
  // computer's other programs.
  static std::size_t room_for(std::size_t wanted, std::size_t kept);

 private:
  UpstreamAsks(int poll_fd, int wake_fd) : poll_fd_(poll_fd), wake_fd_(wake_fd) {}
  // A socket of an ask or kept for one: its kind (family, and whether it is
  // bound to the loopback address for servers there) and whether it carries
  // the program's mark.
  struct Socket {
    int fd = -1;
    int kind = 0;
    bool marked = false;
  };
  std::optional<Socket> socket_for(const Endpoint& server);
  // Ends the ask's hold on its socket: disconnected, emptied and kept, or
  // closed.
  void let_go(const Socket& socket);
  int poll_fd_;
  int wake_fd_;
  // The listener `watch` was given, or none.
  int listener_fd_ = -1;
  AskId next_ = 1;
  std::unordered_map<AskId, Socket> sockets_;
  // The ask each socket serves now (0: none), by descriptor.
  std::vector<AskId> ask_of_fd_;
  std::vector<Socket> idle_[4];
  Bytes buffer_;
  // The questions held: each ask's number and its bytes' place in
  // `held_bytes_`; the rooms are kept from one round to the next.
  struct Held {
    AskId id;
    std::size_t at;
    std::size_t size;
  };
  std::vector<Held> held_;
  Bytes held_bytes_;
  // Asks whose question the system would not send.
  std::vector<AskId> failed_;
};

// The self-test's question, from a socket bound to the loopback address of
// the server's family: the first datagram from the server's own address and
// port that is at least 12 bytes, carries the query's ID and has QR set.
std::optional<Bytes> ask_loopback(const Endpoint& server, std::span<const std::uint8_t> query, Millis limit);

}  // namespace app_lib::platform::dns_sockets

namespace app_lib::platform::dns_sockets {

// The system resolver's IPv4 answer for a name, as every program on the
// computer would get it: the addresses, or that the name has none, or that the
// resolver failed.
struct SystemAnswer {
  enum class Kind { Found, NoName, Failed } kind = Kind::Failed;
  std::vector<std::string> addresses;
};
SystemAnswer system_lookup_v4(const std::string& name);

}  // namespace app_lib::platform::dns_sockets
