/*
 * Opens a netlink socket on the kernel's announcement group and turns its datagrams into Uevent
 * values. The socket object owns one descriptor; receive polls it until a deadline, drops what did
 * not come whole from the kernel, and hands the rest to parse_uevent. A datagram the parser
 * refuses is passed over, and the wait goes on with the time that is left.
 */
#include "platform/devices/device_events.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"

namespace app_lib::platform::device_events {

namespace {
// The kernel's own multicast group of announcements.
constexpr unsigned kKernelGroup = 1;
// The receive buffer and the parser's limit are this one number, so a datagram that fits the
// buffer is not refused for its size.
constexpr std::size_t kMostBytes = 8192;
}  // namespace

std::optional<Uevent> parse_uevent(std::string_view bytes) {
  if (bytes.size() > kMostBytes) return std::nullopt;
  const auto head_end = bytes.find('\0');
  if (head_end == std::string_view::npos) return std::nullopt;
  const auto head = bytes.substr(0, head_end);
  // The kernel's form begins "action@devpath".
  if (head.find('@') == std::string_view::npos) return std::nullopt;
  Uevent event;
  std::size_t at = head_end + 1;
  while (at < bytes.size()) {
    auto end = bytes.find('\0', at);
    if (end == std::string_view::npos) end = bytes.size();
    const auto item = bytes.substr(at, end - at);
    at = end + 1;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // Splits at the first '=', so a value may itself hold '='; a repeated key keeps its last
    // value. The text is copied, so the Uevent does not depend on the receive buffer.
    event.properties.insert_or_assign(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  auto take = [&](std::string_view key) {
    auto it = event.properties.find(key);
    return it == event.properties.end() ? std::string() : it->second;
  };
  event.action = take("ACTION");
  event.subsystem = take("SUBSYSTEM");
  event.devtype = take("DEVTYPE");
  event.devname = take("DEVNAME");
  event.devpath = take("DEVPATH");
  if (event.action.empty() || event.subsystem.empty()) return std::nullopt;
  return event;
}

std::expected<UeventSocket, std::string> UeventSocket::open() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno).display());
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelGroup;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, so the bind error is kept first.
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error).display());
  }
  return UeventSocket(fd);
}

// The source is left at -1, which its destructor skips, so the descriptor is closed once.
UeventSocket::UeventSocket(UeventSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UeventSocket& UeventSocket::operator=(UeventSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UeventSocket::~UeventSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<Uevent>, std::string> UeventSocket::receive(std::chrono::milliseconds wait) {
  // One deadline covers the whole call: messages passed over and interrupted polls use up the wait
  // instead of starting it again.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::array<char, kMostBytes> buffer{};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno).display());
    }
    if (ready == 0) return std::nullopt;
    sockaddr_nl from{};
    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // The socket is non-blocking, so if the data poll reported is gone by now, this gives EAGAIN
    // and the loop returns to poll instead of blocking past the deadline.
    const ssize_t n = ::recvmsg(fd_, &message, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // The kernel dropped announcements the queue could not hold; the
      // following ones still come.
      if (errno == ENOBUFS) continue;
      return std::unexpected(IoError::from_errno(errno).display());
    }
    // Only the kernel (port 0) is believed; a truncated message is dropped.
    if (from.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0) continue;
    if (auto event = parse_uevent(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return event;
  }
}

}  // namespace app_lib::platform::device_events
