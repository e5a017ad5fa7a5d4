#include "platform/net/dns_sockets.h"

#include "platform/net/socket_mark.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app_lib::platform::dns_sockets {

namespace dns_sockets_detail {

// The largest datagram a listener reads; a longer one is cut short by the
// system, and is then no whole question.
constexpr std::size_t kDatagramBytes = 4096;
// An upstream server's answer is read whole, whatever its size: one cut at
// the listeners' size would be passed on as a damaged answer.
constexpr std::size_t kAnswerBytes = 65535;
// The receive queue a listener asks for (the system counts each datagram's
// own bookkeeping in it too, about a kilobyte for a short question).
constexpr int kListenerQueueBytes = 2 << 20;

using Clock = std::chrono::steady_clock;

socklen_t to_sockaddr(const Endpoint& e, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof(out));
  if (e.address().is_v4()) {
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(e.port());
    const auto bytes = e.address().to_v4().to_bytes();
    std::memcpy(&a->sin_addr, bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&out);
  a->sin6_family = AF_INET6;
  a->sin6_port = htons(e.port());
  const auto v6 = e.address().to_v6();
  const auto bytes = v6.to_bytes();
  std::memcpy(&a->sin6_addr, bytes.data(), 16);
  a->sin6_scope_id = static_cast<std::uint32_t>(v6.scope_id());
  return sizeof(sockaddr_in6);
}

Endpoint from_sockaddr(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&s);
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &a->sin_addr, 4);
    return {asio::ip::address_v4(b), ntohs(a->sin_port)};
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(&s);
  asio::ip::address_v6::bytes_type b;
  std::memcpy(b.data(), &a->sin6_addr, 16);
  return {asio::ip::address_v6(b, a->sin6_scope_id), ntohs(a->sin6_port)};
}

int family_of(const Endpoint& e) {
  return e.address().is_v4() ? AF_INET : AF_INET6;
}

std::string error_text(int code) {
  return std::strerror(code);
}

int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for the events on `fd` until the deadline; true when they came.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int left = millis_left(deadline);
    const int n = ::poll(&p, 1, left);
    if (n > 0) return true;
    if (n == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return false;
  }
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

int open_socket(int family, int type) {
  return ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

// A socket for a question to an upstream server: it carries the program's own
// mark, so the network cut-off lets the service's forwarding through. Without
// the mark the question still goes out; only a cut-off then stops it.
//
// A UDP socket for a server on the loopback network is bound first to port 0
// of the loopback address, the address the system would give it when it
// connects. Connecting a socket bound to the unspecified address moves it
// within the system's table of sockets, and under many such asks at once the
// system at times finds no socket for a datagram meant for another program's
// socket while one moves (it answers "port unreachable" and the datagram is
// lost); a socket bound to its address first is not moved, and such losses
// become far rarer (asks at that rate still lose one now and then). Where
// the bind fails the socket is left for the system to bind when it connects.
int upstream_socket(const Endpoint& server, int type) {
  const int fd = open_socket(family_of(server), type);
  if (fd < 0) return fd;
  (void)socket_mark::mark_if_own(fd);
  if (type == SOCK_DGRAM && server.address().is_loopback()) {
    const Endpoint own(server.address().is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                                : asio::ip::address(asio::ip::address_v6::loopback()),
                       0);
    sockaddr_storage s;
    const socklen_t len = to_sockaddr(own, s);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&s), len);
  }
  return fd;
}

std::expected<int, std::string> bound_socket(const Endpoint& at, int type, bool shared_port = false) {
  const int fd = open_socket(family_of(at), type);
  if (fd < 0) return std::unexpected(error_text(errno));
  const int one = 1;
  if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (shared_port && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0) {
    const int code = errno;
    close_fd(fd);
    return std::unexpected(error_text(code));
  }
  if (family_of(at) == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  sockaddr_storage s;
  const socklen_t len = to_sockaddr(at, s);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&s), len) != 0) {
    const int code = errno;
    close_fd(fd);
    return std::unexpected(error_text(code));
  }
  return fd;
}

std::optional<Bytes> receive_one(int fd, Clock::time_point deadline, sockaddr_storage* from) {
  Bytes buffer(kAnswerBytes);
  while (true) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    sockaddr_storage s;
    socklen_t len = sizeof(s);
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&s), &len);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(n));
    if (from) *from = s;
    return buffer;
  }
}

// How long a send waits for room in the socket's send queue (or in the
// system's buffers) before it tries again, once per datagram.
constexpr Millis kSendRoomWait{20};

// Whether a send refused for `code` may go once there is room.
bool wants_room(int code) {
  return code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS || code == ENOMEM;
}

// Sends the datagrams, as many at once as the system takes. One refused for
// want of room is tried again after a short wait for it; one the system
// still refuses, or refuses outright, is dropped and counted in `not_sent`
// (its asker asks again); the others still go.
void send_all(int fd, mmsghdr* out, std::size_t count, std::atomic<std::uint64_t>& not_sent) {
  std::size_t done = 0;
  bool waited = false;
  while (done < count) {
    const int n = ::sendmmsg(fd, out + done, static_cast<unsigned>(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      waited = false;
      continue;
    }
    const int code = n < 0 ? errno : EAGAIN;
    if (code == EINTR) continue;
    if (wants_room(code) && !waited) {
      waited = true;
      (void)wait_for(fd, POLLOUT, Clock::now() + kSendRoomWait);
      continue;
    }
    not_sent.fetch_add(1, std::memory_order_relaxed);
    ++done;
    waited = false;
  }
}

}  // namespace dns_sockets_detail

struct UdpBatch::Storage {
  static constexpr std::size_t kDatagramBytes = dns_sockets_detail::kDatagramBytes;
  explicit Storage(std::size_t most)
      : buffer(most * kDatagramBytes), names(most), vectors(most), headers(most) {
    for (std::size_t i = 0; i < most; ++i) {
      vectors[i] = iovec{buffer.data() + i * kDatagramBytes, kDatagramBytes};
      headers[i] = mmsghdr{};
    }
  }
  std::vector<std::uint8_t> buffer;
  std::vector<sockaddr_storage> names;
  std::vector<iovec> vectors;
  std::vector<mmsghdr> headers;
  // Each answer: its datagram, and its own bytes or (none) the first
  // `length` bytes of the datagram's buffer.
  struct Answer {
    std::size_t datagram;
    Bytes bytes;
    std::size_t length;
  };
  std::vector<Answer> answers;
  // The headers of the answers sent, kept from one batch to the next.
  std::vector<mmsghdr> out;
  std::vector<iovec> out_vectors;
};

UdpBatch::UdpBatch(std::size_t most) : storage_(std::make_unique<Storage>(std::max<std::size_t>(most, 1))) {}

UdpBatch::~UdpBatch() = default;

std::span<const std::uint8_t> UdpBatch::bytes(std::size_t i) const {
  return {storage_->buffer.data() + i * Storage::kDatagramBytes, storage_->headers[i].msg_len};
}

Endpoint UdpBatch::from(std::size_t i) const {
  return dns_sockets_detail::from_sockaddr(storage_->names[i]);
}

void UdpBatch::answer(std::size_t i, Bytes bytes) {
  const std::size_t length = bytes.size();
  storage_->answers.push_back({i, std::move(bytes), length});
}

std::span<std::uint8_t> UdpBatch::slot(std::size_t i) {
  return {storage_->buffer.data() + i * Storage::kDatagramBytes, Storage::kDatagramBytes};
}

void UdpBatch::answer_in_place(std::size_t i, std::size_t length) {
  storage_->answers.push_back({i, Bytes{}, std::min(length, Storage::kDatagramBytes)});
}

bool UdpListener::set_wait(Millis wait) {
  std::lock_guard held(wait_lock_);
  if (wait == wait_set_) return true;
  const auto ms = std::max<Millis::rep>(wait.count(), 1);
  const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) return false;
  wait_set_ = wait;
  return true;
}

std::size_t UdpListener::receive_batch(UdpBatch& batch, Millis wait) {
  batch.count_ = 0;
  batch.storage_->answers.clear();
  if (!set_wait(wait)) return 0;
  // The socket blocks up to its receive time limit for the first datagram;
  // the rest are taken only when already there.
  return receive_into(batch, MSG_WAITFORONE);
}

std::size_t UdpListener::receive_waiting(UdpBatch& batch) {
  batch.count_ = 0;
  batch.storage_->answers.clear();
  return receive_into(batch, MSG_DONTWAIT);
}

std::size_t UdpListener::receive_into(UdpBatch& batch, int flags) {
  auto& s = *batch.storage_;
  for (std::size_t i = 0; i < s.headers.size(); ++i) {
    auto& h = s.headers[i].msg_hdr;
    h = msghdr{};
    h.msg_name = &s.names[i];
    h.msg_namelen = sizeof(sockaddr_storage);
    h.msg_iov = &s.vectors[i];
    h.msg_iovlen = 1;
    s.headers[i].msg_len = 0;
  }
  const int n = ::recvmmsg(fd_, s.headers.data(), static_cast<unsigned>(s.headers.size()), flags, nullptr);
  if (n <= 0) return 0;
  std::size_t kept = 0;
  for (int i = 0; i < n; ++i) {
    // A datagram cut short by the buffer is not a whole question.
    if (s.headers[i].msg_hdr.msg_flags & MSG_TRUNC) {
      cut_short_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (kept != static_cast<std::size_t>(i)) {
      std::memmove(s.buffer.data() + kept * UdpBatch::Storage::kDatagramBytes,
                   s.buffer.data() + static_cast<std::size_t>(i) * UdpBatch::Storage::kDatagramBytes,
                   s.headers[i].msg_len);
      s.names[kept] = s.names[i];
      s.headers[kept].msg_hdr.msg_namelen = s.headers[i].msg_hdr.msg_namelen;
      s.headers[kept].msg_len = s.headers[i].msg_len;
    }
    ++kept;
  }
  batch.count_ = kept;
  return kept;
}

void UdpListener::send_answers(UdpBatch& batch) {
  auto& s = *batch.storage_;
  if (s.answers.empty()) return;
  auto& out = s.out;
  auto& vectors = s.out_vectors;
  out.resize(s.answers.size());
  vectors.resize(s.answers.size());
  for (std::size_t k = 0; k < s.answers.size(); ++k) {
    auto& [i, bytes, length] = s.answers[k];
    std::uint8_t* from = bytes.empty() ? s.buffer.data() + i * UdpBatch::Storage::kDatagramBytes : bytes.data();
    vectors[k] = iovec{from, length};
    out[k] = mmsghdr{};
    out[k].msg_hdr.msg_name = &s.names[i];
    // The sender's address as the receive gave it.
    out[k].msg_hdr.msg_namelen = s.headers[i].msg_hdr.msg_namelen;
    out[k].msg_hdr.msg_iov = &vectors[k];
    out[k].msg_hdr.msg_iovlen = 1;
  }
  dns_sockets_detail::send_all(fd_, out.data(), out.size(), not_sent_);
  s.answers.clear();
}

struct UdpOutbox::Storage {
  // The datagrams one after another, and where each starts.
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> starts;
  std::vector<sockaddr_storage> names;
  std::vector<socklen_t> name_lengths;
  std::vector<mmsghdr> out;
  std::vector<iovec> vectors;
};

UdpOutbox::UdpOutbox() : storage_(std::make_unique<Storage>()) {}

UdpOutbox::~UdpOutbox() = default;

void UdpOutbox::add(std::span<const std::uint8_t> bytes, const Endpoint& to) {
  auto& s = *storage_;
  if (count_ == 0) s.bytes.clear();
  if (s.starts.size() <= count_) {
    s.starts.resize(count_ + 1);
    s.names.resize(count_ + 1);
    s.name_lengths.resize(count_ + 1);
  }
  s.starts[count_] = s.bytes.size();
  s.bytes.insert(s.bytes.end(), bytes.begin(), bytes.end());
  s.name_lengths[count_] = dns_sockets_detail::to_sockaddr(to, s.names[count_]);
  ++count_;
}

void UdpOutbox::send(UdpListener& through) {
  auto& s = *storage_;
  if (count_ == 0) return;
  s.out.resize(count_);
  s.vectors.resize(count_);
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t end = k + 1 < count_ ? s.starts[k + 1] : s.bytes.size();
    s.vectors[k] = iovec{s.bytes.data() + s.starts[k], end - s.starts[k]};
    s.out[k] = mmsghdr{};
    s.out[k].msg_hdr.msg_name = &s.names[k];
    s.out[k].msg_hdr.msg_namelen = s.name_lengths[k];
    s.out[k].msg_hdr.msg_iov = &s.vectors[k];
    s.out[k].msg_hdr.msg_iovlen = 1;
  }
  dns_sockets_detail::send_all(through.fd_, s.out.data(), count_, through.not_sent_);
  count_ = 0;
}

namespace dns_sockets_detail {

// Readers wait in the system's receive call rather than in poll: a datagram
// then wakes one of them, not every one. The receive queue has room for a
// burst of questions (a stub resolver's, or many programs starting at once)
// while its reader is answering the last: questions beyond it are lost, and
// their askers wait out their time-out before they ask again. The service
// may ask past the system's cap for every socket (a usual one is about
// 208 KiB); without that right the room is the cap's.
Endpoint make_listener(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kListenerQueueBytes, sizeof(kListenerQueueBytes)) != 0)
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kListenerQueueBytes, sizeof(kListenerQueueBytes));
  sockaddr_storage s;
  socklen_t len = sizeof(s);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  const Endpoint local = from_sockaddr(s);
  // On the loopback network every answer fits the device's size (64 KiB)
  // whole: the answers go with "don't fragment" set, which spares the system
  // a fresh fragment number for each one (drawn from a table every socket
  // of the computer shares). Elsewhere an answer may still be fragmented.
  if (local.address().is_v4() && local.address().is_loopback()) {
    const int probe = IP_PMTUDISC_PROBE;
    (void)::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &probe, sizeof(probe));
  }
  return local;
}

// Each datagram goes to a socket of the group picked at random, not by its
// sender's address and port: one busy sender (a stub resolver forwarding
// every program's questions) then keeps every worker busy, and a few senders
// are never bunched onto a few workers. Where the system refuses the rule the
// group keeps the system's spreading by sender.
void spread_at_random(int fd, std::size_t count) {
  sock_filter code[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(count)},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  (void)::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof(program));
}

}  // namespace dns_sockets_detail

std::expected<std::unique_ptr<UdpListener>, std::string> UdpListener::bind(const Endpoint& at) {
  auto fd = dns_sockets_detail::bound_socket(at, SOCK_DGRAM);
  if (!fd) return std::unexpected(fd.error());
  const Endpoint local = dns_sockets_detail::make_listener(*fd);
  return std::unique_ptr<UdpListener>(new UdpListener(*fd, local));
}

std::expected<std::vector<std::shared_ptr<UdpListener>>, std::string> UdpListener::bind_group(const Endpoint& at,
                                                                                              std::size_t count) {
  // The probe: bound alone, so an address another socket holds in any way
  // is refused here; it also gives the port when the system picks it.
  auto probe = bind(at);
  if (!probe) return std::unexpected(probe.error());
  std::vector<std::shared_ptr<UdpListener>> group;
  count = std::max<std::size_t>(count, 1);
  if (count == 1) {
    group.push_back(std::move(*probe));
    return group;
  }
  const Endpoint local = (*probe)->local();
  probe->reset();
  for (std::size_t k = 0; k < count; ++k) {
    auto fd = dns_sockets_detail::bound_socket(local, SOCK_DGRAM, true);
    if (!fd) break;
    const Endpoint bound = dns_sockets_detail::make_listener(*fd);
    group.push_back(std::shared_ptr<UdpListener>(new UdpListener(*fd, bound)));
  }
  if (group.size() == count) {
    dns_sockets_detail::spread_at_random(group.front()->fd_, count);
    return group;
  }
  // The system would not share the address (or another program took it
  // between the probe and the group): one socket for every reader.
  group.clear();
  auto single = bind(local);
  if (!single) return std::unexpected(single.error());
  group.push_back(std::move(*single));
  return group;
}

UdpListener::~UdpListener() {
  dns_sockets_detail::close_fd(fd_);
}

std::optional<Datagram> UdpListener::receive(Millis wait) {
  UdpBatch one(1);
  if (receive_batch(one, wait) == 0) return std::nullopt;
  const auto bytes = one.bytes(0);
  return Datagram{Bytes(bytes.begin(), bytes.end()), one.from(0)};
}

void UdpListener::send_to(std::span<const std::uint8_t> bytes, const Endpoint& to) {
  sockaddr_storage s;
  const socklen_t len = dns_sockets_detail::to_sockaddr(to, s);
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  mmsghdr out{};
  out.msg_hdr.msg_name = &s;
  out.msg_hdr.msg_namelen = len;
  out.msg_hdr.msg_iov = &vector;
  out.msg_hdr.msg_iovlen = 1;
  dns_sockets_detail::send_all(fd_, &out, 1, not_sent_);
}

ListenerDrops UdpListener::drops() const {
  ListenerDrops counts{0, cut_short_.load(std::memory_order_relaxed), not_sent_.load(std::memory_order_relaxed)};
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof(memory);
  if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 && length > SK_MEMINFO_DROPS * sizeof(std::uint32_t))
    counts.queue_full = memory[SK_MEMINFO_DROPS];
  return counts;
}

std::expected<std::unique_ptr<TcpListener>, std::string> TcpListener::bind(const Endpoint& at) {
  auto fd = dns_sockets_detail::bound_socket(at, SOCK_STREAM);
  if (!fd) return std::unexpected(fd.error());
  if (::listen(*fd, 64) != 0) {
    const int code = errno;
    dns_sockets_detail::close_fd(*fd);
    return std::unexpected(dns_sockets_detail::error_text(code));
  }
  return std::unique_ptr<TcpListener>(new TcpListener(*fd));
}

TcpListener::~TcpListener() {
  dns_sockets_detail::close_fd(fd_);
}

std::unique_ptr<TcpConnection> TcpListener::accept(Millis wait) {
  if (!dns_sockets_detail::wait_for(fd_, POLLIN, dns_sockets_detail::Clock::now() + wait)) return nullptr;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::make_unique<TcpConnection>(fd);
}

TcpConnection::~TcpConnection() {
  dns_sockets_detail::close_fd(fd_);
}

std::optional<Endpoint> TcpConnection::peer() const {
  sockaddr_storage s;
  socklen_t len = sizeof(s);
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&s), &len) != 0) return std::nullopt;
  if (s.ss_family != AF_INET && s.ss_family != AF_INET6) return std::nullopt;
  return dns_sockets_detail::from_sockaddr(s);
}

std::optional<std::uint32_t> TcpConnection::peer_uid() const {
  sockaddr_storage local;
  sockaddr_storage remote;
  socklen_t local_len = sizeof(local);
  socklen_t remote_len = sizeof(remote);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd_, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0 ||
      local.ss_family != remote.ss_family || (local.ss_family != AF_INET && local.ss_family != AF_INET6))
    return std::nullopt;
  // The peer's own socket, found by its exact addresses as it sees them:
  // from its address and port to ours.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = static_cast<std::uint8_t>(local.ss_family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (local.ss_family == AF_INET) {
    const auto* ours = reinterpret_cast<const sockaddr_in*>(&local);
    const auto* theirs = reinterpret_cast<const sockaddr_in*>(&remote);
    ask.request.id.idiag_sport = theirs->sin_port;
    ask.request.id.idiag_dport = ours->sin_port;
    std::memcpy(ask.request.id.idiag_src, &theirs->sin_addr, 4);
    std::memcpy(ask.request.id.idiag_dst, &ours->sin_addr, 4);
  } else {
    const auto* ours = reinterpret_cast<const sockaddr_in6*>(&local);
    const auto* theirs = reinterpret_cast<const sockaddr_in6*>(&remote);
    ask.request.id.idiag_sport = theirs->sin6_port;
    ask.request.id.idiag_dport = ours->sin6_port;
    std::memcpy(ask.request.id.idiag_src, &theirs->sin6_addr, 16);
    std::memcpy(ask.request.id.idiag_dst, &ours->sin6_addr, 16);
  }
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  std::optional<std::uint32_t> uid;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const timeval limit{1, 0};
  ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  if (::sendto(nl, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
      static_cast<ssize_t>(sizeof(ask))) {
    alignas(nlmsghdr) std::uint8_t reply[8192];
    const ssize_t n = ::recv(nl, reply, sizeof(reply), 0);
    if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && NLMSG_OK(header, static_cast<unsigned>(n)) &&
          header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // Only the socket asked for: the peer's end, from its address to ours.
        if (found->id.idiag_sport == ask.request.id.idiag_sport &&
            found->id.idiag_dport == ask.request.id.idiag_dport)
          uid = found->idiag_uid;
      }
    }
  }
  ::close(nl);
  return uid;
}

void TcpConnection::shut_down() {
  ::shutdown(fd_, SHUT_RDWR);
}

bool TcpConnection::read_exact(std::span<std::uint8_t> into, dns_sockets_detail::Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < into.size()) {
    if (!dns_sockets_detail::wait_for(fd_, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd_, into.data() + done, into.size() - done, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TcpConnection::write_all(std::span<const std::uint8_t> bytes,
                              dns_sockets_detail::Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!dns_sockets_detail::wait_for(fd_, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Bytes> ask_udp(const Endpoint& server, std::span<const std::uint8_t> query, Millis time_out) {
  const auto deadline = dns_sockets_detail::Clock::now() + time_out;
  const int fd = dns_sockets_detail::upstream_socket(server, SOCK_DGRAM);
  if (fd < 0) return std::nullopt;
  sockaddr_storage s;
  const socklen_t len = dns_sockets_detail::to_sockaddr(server, s);
  std::optional<Bytes> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&s), len) == 0 &&
      ::send(fd, query.data(), query.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(query.size()))
    answer = dns_sockets_detail::receive_one(fd, deadline, nullptr);
  dns_sockets_detail::close_fd(fd);
  return answer;
}

std::optional<Bytes> ask_tcp(const Endpoint& server, std::span<const std::uint8_t> query, Millis time_out) {
  const auto deadline = dns_sockets_detail::Clock::now() + time_out;
  if (query.size() > 0xFFFF) return std::nullopt;
  const int fd = dns_sockets_detail::upstream_socket(server, SOCK_STREAM);
  if (fd < 0) return std::nullopt;
  TcpConnection connection(fd);
  sockaddr_storage s;
  const socklen_t len = dns_sockets_detail::to_sockaddr(server, s);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&s), len) != 0) {
    if (errno != EINPROGRESS || !dns_sockets_detail::wait_for(fd, POLLOUT, deadline)) return std::nullopt;
    int error = 0;
    socklen_t error_len = sizeof(error);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len);
    if (error != 0) return std::nullopt;
  }
  Bytes framed{static_cast<std::uint8_t>(query.size() >> 8), static_cast<std::uint8_t>(query.size() & 0xFF)};
  framed.insert(framed.end(), query.begin(), query.end());
  if (!connection.write_all(framed, deadline)) return std::nullopt;
  std::uint8_t size[2];
  if (!connection.read_exact(size, deadline)) return std::nullopt;
  Bytes answer(static_cast<std::size_t>((size[0] << 8) | size[1]));
  if (!connection.read_exact(answer, deadline)) return std::nullopt;
  return answer;
}

std::expected<std::unique_ptr<UpstreamAsks>, std::string> UpstreamAsks::open() {
  const int poll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (poll_fd < 0) return std::unexpected(dns_sockets_detail::error_text(errno));
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const int code = errno;
    dns_sockets_detail::close_fd(poll_fd);
    return std::unexpected(dns_sockets_detail::error_text(code));
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0;  // asks are numbered from 1
  if (::epoll_ctl(poll_fd, EPOLL_CTL_ADD, wake_fd, &event) != 0) {
    const int code = errno;
    dns_sockets_detail::close_fd(wake_fd);
    dns_sockets_detail::close_fd(poll_fd);
    return std::unexpected(dns_sockets_detail::error_text(code));
  }
  return std::unique_ptr<UpstreamAsks>(new UpstreamAsks(poll_fd, wake_fd));
}

UpstreamAsks::~UpstreamAsks() {
  for (const auto& [id, socket] : sockets_) dns_sockets_detail::close_fd(socket.fd);
  close_idle();
  dns_sockets_detail::close_fd(wake_fd_);
  dns_sockets_detail::close_fd(poll_fd_);
}

namespace dns_sockets_detail {

// What a socket's number in the wait set carries beside its descriptor; the
// wake's number is 0.
constexpr std::uint64_t kSocketTag = std::uint64_t{1} << 32;

int socket_kind(const Endpoint& server) {
  return (server.address().is_v6() ? 2 : 0) + (server.address().is_loopback() ? 1 : 0);
}

}  // namespace dns_sockets_detail

std::optional<UpstreamAsks::Socket> UpstreamAsks::socket_for(const Endpoint& server) {
  const int kind = dns_sockets_detail::socket_kind(server);
  const bool marking = socket_mark::marking_own_sockets();
  auto& idle = idle_[kind];
  while (!idle.empty()) {
    const Socket kept = idle.back();
    idle.pop_back();
    // One kept from before the program's mark was turned on or off is
    // replaced, so every question carries the mark of its moment.
    if (kept.marked == marking) return kept;
    dns_sockets_detail::close_fd(kept.fd);
  }
  const int fd = dns_sockets_detail::upstream_socket(server, SOCK_DGRAM);
  if (fd < 0) return std::nullopt;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = dns_sockets_detail::kSocketTag | static_cast<std::uint32_t>(fd);
  if (::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    dns_sockets_detail::close_fd(fd);
    return std::nullopt;
  }
  return Socket{fd, kind, marking};
}

std::optional<UpstreamAsks::AskId> UpstreamAsks::send(const Endpoint& server, std::span<const std::uint8_t> bytes) {
  const auto socket = socket_for(server);
  if (!socket) return std::nullopt;
  sockaddr_storage s;
  const socklen_t len = dns_sockets_detail::to_sockaddr(server, s);
  // Connecting binds a socket kept from an earlier ask to a new random port.
  if (::connect(socket->fd, reinterpret_cast<sockaddr*>(&s), len) != 0) {
    dns_sockets_detail::close_fd(socket->fd);
    return std::nullopt;
  }
  const AskId id = next_++;
  sockets_.emplace(id, *socket);
  const auto fd_at = static_cast<std::size_t>(socket->fd);
  if (ask_of_fd_.size() <= fd_at) ask_of_fd_.resize(fd_at + 1, 0);
  ask_of_fd_[fd_at] = id;
  held_.push_back(Held{id, held_bytes_.size(), bytes.size()});
  held_bytes_.insert(held_bytes_.end(), bytes.begin(), bytes.end());
  return id;
}

void UpstreamAsks::send_held() {
  for (const auto& held : held_) {
    // An ask ended since it was held is passed over.
    const auto found = sockets_.find(held.id);
    if (found == sockets_.end()) continue;
    if (::send(found->second.fd, held_bytes_.data() + held.at, held.size, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(held.size))
      failed_.push_back(held.id);
  }
  held_.clear();
  held_bytes_.clear();
}

std::vector<std::pair<UpstreamAsks::AskId, Bytes>> UpstreamAsks::wait(std::chrono::steady_clock::time_point until) {
  send_held();
  std::vector<std::pair<AskId, Bytes>> came;
  // A question not sent is answered at once, as a failed ask.
  for (const AskId id : failed_) {
    if (!sockets_.contains(id)) continue;
    came.emplace_back(id, Bytes{});
    close(id);
  }
  failed_.clear();
  constexpr int kEventsAtOnce = 64;
  epoll_event events[kEventsAtOnce];
  int wait_ms = came.empty() ? dns_sockets_detail::millis_left(until) : 0;
  bool asks_ready = true;
  if (listener_fd_ >= 0) {
    // The listener is waited on only here, beside the wait set, and never
    // sits in the set itself: a socket in a wait set has the set's entry on
    // its own wait queue for as long as it is there, so every answer the
    // worker sends from it and every question that comes to it would run
    // the set's wake-up, waiting or not. Waited on only while the worker
    // waits, the listener's answers and questions wake no one the rest of
    // the time.
    pollfd watched[2] = {{listener_fd_, POLLIN, 0}, {poll_fd_, POLLIN, 0}};
    const int ready = ::poll(watched, 2, wait_ms);
    if (ready > 0 && watched[0].revents != 0) came.emplace_back(kListenerReady, Bytes{});
    asks_ready = ready > 0 && watched[1].revents != 0;
    wait_ms = 0;
  }
  const int n = asks_ready ? ::epoll_wait(poll_fd_, events, kEventsAtOnce, wait_ms) : 0;
  if (n > 0 && buffer_.size() != dns_sockets_detail::kAnswerBytes) buffer_.resize(dns_sockets_detail::kAnswerBytes);
  Bytes& buffer = buffer_;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t number = events[i].data.u64;
    if (number == 0) {
      std::uint64_t count = 0;
      while (::read(wake_fd_, &count, sizeof(count)) > 0) {
      }
      continue;
    }
    const auto fd_at = static_cast<std::size_t>(number & ~dns_sockets_detail::kSocketTag);
    // A socket kept for a later ask has been emptied: nothing of its last
    // ask is taken for the next one.
    const AskId id = fd_at < ask_of_fd_.size() ? ask_of_fd_[fd_at] : 0;
    if (id == 0) continue;
    const ssize_t got = ::recv(static_cast<int>(fd_at), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // A refused port (an ICMP error) ends the ask with no bytes at all.
    came.emplace_back(id, got >= 0 ? Bytes(buffer.begin(), buffer.begin() + got) : Bytes{});
    close(id);
  }
  return came;
}

void UpstreamAsks::close(AskId id) {
  const auto found = sockets_.find(id);
  if (found == sockets_.end()) return;
  const Socket socket = found->second;
  sockets_.erase(found);
  ask_of_fd_[static_cast<std::size_t>(socket.fd)] = 0;
  let_go(socket);
}

void UpstreamAsks::let_go(const Socket& socket) {
  auto& idle = idle_[socket.kind];
  // Disconnecting lets the port go (the system took it when the socket
  // connected), so no datagram reaches the socket until its next connect;
  // what came before, a late or second datagram or an error from the
  // network, is read away now. A socket that will not disconnect or empty
  // is closed, as is one beyond those kept.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  bool clean = idle.size() < kMostIdle && ::connect(socket.fd, &unspecified, sizeof unspecified) == 0;
  for (int reads = 0; clean; ++reads) {
    std::uint8_t byte;
    if (::recv(socket.fd, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    clean = reads < 16;
  }
  if (clean) {
    idle.push_back(socket);
  } else {
    // Closing the socket takes it out of the wait set (its descriptor is
    // this set's alone; a child started meanwhile drops its copy as it
    // starts its program).
    dns_sockets_detail::close_fd(socket.fd);
  }
}

void UpstreamAsks::close_idle() {
  for (auto& idle : idle_) {
    for (const auto& socket : idle) dns_sockets_detail::close_fd(socket.fd);
    idle.clear();
  }
}

namespace dns_sockets_detail {

// Descriptors left to the program's other files (its stores, logs, pipes and
// the connections of its other parts) beside the upstream asks.
constexpr std::size_t kOtherFiles = 1024;

// The count of local ports the system gives sockets that do not ask for one.
std::size_t local_port_count() {
  std::FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re");
  if (!file) return 28'232;  // the system's usual range, 32768 to 60999
  unsigned low = 0;
  unsigned high = 0;
  const bool read = std::fscanf(file, "%u %u", &low, &high) == 2 && high >= low;
  std::fclose(file);
  return read ? high - low + 1 : 28'232;
}

}  // namespace dns_sockets_detail

std::size_t UpstreamAsks::room_for(std::size_t wanted, std::size_t kept) {
  std::size_t room = std::min(wanted, dns_sockets_detail::local_port_count() / 3);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return room;
  const rlim_t needed = static_cast<rlim_t>(room + kept + dns_sockets_detail::kOtherFiles);
  if (limit.rlim_cur < needed) {
    // The system's default is low for programs that still use select();
    // nothing of this program does.
    rlimit raised{std::min(needed, limit.rlim_max), limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const std::size_t descriptors = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t taken = kept + dns_sockets_detail::kOtherFiles;
  return std::min(room, descriptors > taken + 256 ? descriptors - taken : std::size_t{256});
}

void UpstreamAsks::watch(const UdpListener& listener) { listener_fd_ = listener.fd_; }

void UpstreamAsks::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof(one));
}

std::optional<Bytes> ask_loopback(const Endpoint& server, std::span<const std::uint8_t> query, Millis limit) {
  if (query.size() < 2) return std::nullopt;
  const auto deadline = dns_sockets_detail::Clock::now() + limit;
  const Endpoint local(server.address().is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                                : asio::ip::address(asio::ip::address_v6::loopback()),
                       0);
  auto fd = dns_sockets_detail::bound_socket(local, SOCK_DGRAM);
  if (!fd) return std::nullopt;
  sockaddr_storage s;
  const socklen_t len = dns_sockets_detail::to_sockaddr(server, s);
  std::optional<Bytes> result;
  if (::sendto(*fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&s), len) ==
      static_cast<ssize_t>(query.size())) {
    while (true) {
      sockaddr_storage from;
      auto got = dns_sockets_detail::receive_one(*fd, deadline, &from);
      if (!got) break;
      if (dns_sockets_detail::from_sockaddr(from) != server) continue;
      if (got->size() < 12 || (*got)[0] != query[0] || (*got)[1] != query[1] || ((*got)[2] & 0x80) == 0)
        continue;
      result = std::move(got);
      break;
    }
  }
  dns_sockets_detail::close_fd(*fd);
  return result;
}

}  // namespace app_lib::platform::dns_sockets

#include <netdb.h>

namespace app_lib::platform::dns_sockets {

SystemAnswer system_lookup_v4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  SystemAnswer answer;
  if (rc == EAI_NONAME
#ifdef EAI_NODATA
      || rc == EAI_NODATA
#endif
  ) {
    answer.kind = SystemAnswer::Kind::NoName;
    return answer;
  }
  if (rc != 0) return answer;
  answer.kind = SystemAnswer::Kind::Found;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text))) answer.addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return answer;
}

}  // namespace app_lib::platform::dns_sockets
