#include "platform/fs/fd_linux.h"
#include "platform/net/net_scan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app_lib::platform::net_scan {

namespace net_scan_detail {

// Owns one socket descriptor.
using Socket = fd::Owned;

sockaddr_in address_of(const Ipv4& host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::memcpy(&a.sin_addr.s_addr, host.data(), 4);
  return a;
}

}  // namespace net_scan_detail

namespace nsd = net_scan_detail;

std::optional<Ipv4> local_ipv4() {
  nsd::Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  auto target = nsd::address_of({8, 8, 8, 8}, 53);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  if (local.ss_family != AF_INET) return std::nullopt;
  Ipv4 out{};
  std::memcpy(out.data(), &reinterpret_cast<sockaddr_in*>(&local)->sin_addr.s_addr, 4);
  return out;
}

bool tcp_connects(const Ipv4& host, std::uint16_t port, std::chrono::milliseconds limit) {
  nsd::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  auto target = nsd::address_of(host, port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.get(), POLLOUT, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    break;
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
  return error == 0;
}

}  // namespace app_lib::platform::net_scan
