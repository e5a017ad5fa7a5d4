/*
 * Asks the kernel over netlink for its TCP sockets, one dump per address family, and turns each
 * reply message into a SocketBytes row. Separately, it maps socket inodes to the processes holding
 * them. The two results are joined by inode, and as they are taken at different moments, a socket
 * in one may be absent from the other.
 */
#include "platform/net/socket_bytes.h"
#include "platform/net/listening_sockets.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace app_lib::platform::socket_bytes {

namespace socket_bytes_linux {

// Closes the netlink socket on every way out.
struct NetlinkSocket {
  int fd = -1;
  ~NetlinkSocket() {
    if (fd >= 0) ::close(fd);
  }
};

bool peer_is_loopback(const inet_diag_msg& msg) {
  const auto* dst = reinterpret_cast<const unsigned char*>(msg.id.idiag_dst);
  if (msg.idiag_family == AF_INET) return dst[0] == 127;
  // ::1, or an IPv4 loopback address mapped into IPv6.
  static constexpr std::array<unsigned char, 16> kOne{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(dst, kOne.data(), 16) == 0) return true;
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(dst, kMapped.data(), 12) == 0 && dst[12] == 127;
}

// Takes the error number by value, so the string building here can't overwrite errno before it is
// read.
std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// One dump of the kernel's TCP sockets of one address family.
std::expected<void, std::string> dump_family(std::uint8_t family, std::vector<SocketBytes>& out) {
  NetlinkSocket sock{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (sock.fd < 0) return std::unexpected(errno_text("the socket tables cannot be asked", errno));
  // A kernel that stops answering ends the read instead of holding the thread.
  timeval limit{2, 0};
  (void)::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  // The kernel expects the question directly behind the header in one message, and nlmsg_len
  // covers both.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 ask;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.ask.sdiag_family = family;
  request.ask.sdiag_protocol = IPPROTO_TCP;
  // Every bit set asks for sockets in all states, listening and closing ones included.
  request.ask.idiag_states = ~0u;
  // Extension n is asked for by bit n - 1: INET_DIAG_INFO is 2, so the value sent is 2. Without it
  // the rows would come back with no counters.
  request.ask.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::unexpected(errno_text("the socket tables cannot be asked", errno));

  // The alignment matters because the bytes are read in place as nlmsghdr.
  alignas(nlmsghdr) std::array<char, 32768> buffer{};
  for (;;) {
    // One receive can hold many messages, and a dump can span many receives, so the outer loop
    // runs until the kernel's end message. When the receive limit passes, recv fails with EAGAIN
    // and the dump ends as an error.
    const ssize_t got = ::recv(sock.fd, buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("the socket tables did not answer", errno));
    }
    if (got == 0) return {};
    auto left = static_cast<unsigned int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) return {};
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* failed = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // Netlink carries the error as a negative errno, so -2 becomes 2 (ENOENT) for strerror.
        return std::unexpected(errno_text("the socket tables refused the question", -failed->error));
      }
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      SocketBytes one;
      // The kernel hands the 64-bit cookie over as two 32-bit halves, low half first: 5 and 1 give
      // 0x100000005. The cast has to come before the shift, or the high half would be lost.
      one.cookie = static_cast<std::uint64_t>(msg->id.idiag_cookie[0]) |
                   (static_cast<std::uint64_t>(msg->id.idiag_cookie[1]) << 32);
      one.inode = msg->idiag_inode;
      one.uid = msg->idiag_uid;
      one.loopback = peer_is_loopback(*msg);
      // What remains after the fixed part is the attribute list. The count is signed because
      // RTA_NEXT subtracts aligned lengths and can take it below zero, which RTA_OK then treats as
      // the end.
      auto attr_left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
      for (auto* attr = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(msg) + 1); RTA_OK(attr, attr_left);
           attr = RTA_NEXT(attr, attr_left)) {
        if (attr->rta_type != INET_DIAG_INFO) continue;
        // Older kernels send a shorter record without the byte counters.
        constexpr std::size_t kNeeded = offsetof(tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t);
        constexpr std::size_t kWithSent = offsetof(tcp_info, tcpi_bytes_retrans) + sizeof(std::uint64_t);
        // A socket without a usable record is still listed, with both counters at 0. The
        // acknowledged count sits before the received one in tcp_info, so this check covers it
        // too.
        if (RTA_PAYLOAD(attr) < kNeeded) continue;
        tcp_info info{};
        // The record's length depends on the kernel: a longer one is cut to the struct, a shorter
        // one leaves the remaining fields zero.
        std::memcpy(&info, RTA_DATA(attr), std::min<std::size_t>(RTA_PAYLOAD(attr), sizeof info));
        // For sent, 1500 bytes sent with 200 of them resent give 1300; a record ending before the
        // resent count falls back to the acknowledged bytes.
        one.received = info.tcpi_bytes_received;
        // The data bytes sent once each; the acknowledged count also holds
        // the connection's own SYN and FIN, where the kernel gives nothing
        // better.
        one.sent = RTA_PAYLOAD(attr) >= kWithSent && info.tcpi_bytes_sent >= info.tcpi_bytes_retrans
                       ? info.tcpi_bytes_sent - info.tcpi_bytes_retrans
                       : info.tcpi_bytes_acked;
      }
      out.push_back(one);
    }
  }
}

std::string exe_of(std::string_view pid) {
  const std::string link = "/proc/" + std::string(pid) + "/exe";
  std::array<char, 4096> target{};
  // readlink adds no terminating zero, so the string is built from the returned size. A process
  // that has ended, or whose link may not be read, gives an empty path.
  const ssize_t size = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (size <= 0) return {};
  std::string path(target.data(), static_cast<std::size_t>(size));
  // A program replaced while it runs still names its old file.
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  return path;
}

}  // namespace socket_bytes_linux

std::expected<std::vector<SocketBytes>, std::string> tcp_sockets() {
  std::vector<SocketBytes> out;
  // A failed IPv4 dump fails the whole call, dropping rows already gathered.
  if (auto v4 = socket_bytes_linux::dump_family(AF_INET, out); !v4) return std::unexpected(v4.error());
  // A system without IPv6 refuses that family; its IPv4 sockets still count.
  (void)socket_bytes_linux::dump_family(AF_INET6, out);
  return out;
}

std::map<std::uint64_t, SocketOwner> socket_owners() {
  std::map<std::uint64_t, SocketOwner> owners;
  std::map<std::uint32_t, std::string> exes;
  for (const auto& [inode, pid] : sockets::socket_owners()) {
    auto known = exes.find(pid);
    // Paths are remembered per pid, empty ones too, so a process holding 200 sockets costs one
    // readlink.
    if (known == exes.end()) known = exes.emplace(pid, socket_bytes_linux::exe_of(std::to_string(pid))).first;
    owners.emplace(inode, SocketOwner{pid, known->second});
  }
  return owners;
}

// This is the effective user id, which differs from the real one in a set-user-ID program.
std::uint32_t this_user_id() {
  return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace app_lib::platform::socket_bytes
