#include "platform/fs/fd_linux.h"
#include "platform/net/netlink.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace app_lib::platform::netlink {

namespace {

constexpr std::size_t kMostLinks = 4096;
constexpr std::size_t kMostAnswerBytes = 16u << 20;
constexpr int kAnswerWaitMs = 3000;
// The kernel's carrier flag and "up" operational state (linux/if.h, which
// does not go together with the C library's net/if.h).
constexpr unsigned kLowerUp = 1u << 16;
constexpr std::uint8_t kOperUp = 6;

using Socket = fd::Owned;

std::string errno_text(const char* what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// The attributes inside one block of attributes, passed to `each` as (type,
// payload); a malformed length ends the walk.
template <class Each>
void walk_attributes(const std::uint8_t* data, std::size_t size, Each&& each) {
  while (size >= sizeof(rtattr)) {
    rtattr head;
    std::memcpy(&head, data, sizeof head);
    if (head.rta_len < sizeof(rtattr) || head.rta_len > size) return;
    each(static_cast<unsigned>(head.rta_type & NLA_TYPE_MASK), data + RTA_LENGTH(0), head.rta_len - RTA_LENGTH(0));
    const auto step = RTA_ALIGN(head.rta_len);
    if (step >= size) return;
    data += step;
    size -= step;
  }
}

std::string attribute_text(const std::uint8_t* data, std::size_t size) {
  std::size_t n = 0;
  while (n < size && data[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(data), n);
}

Link link_of(const std::uint8_t* body, std::size_t size) {
  Link link;
  ifinfomsg info;
  std::memcpy(&info, body, sizeof info);
  link.index = info.ifi_index;
  link.hardware_type = info.ifi_type;
  link.switched_on = (info.ifi_flags & IFF_UP) != 0;
  link.carrier = (info.ifi_flags & kLowerUp) != 0;
  link.loopback = (info.ifi_flags & IFF_LOOPBACK) != 0;
  const auto attrs = NLMSG_ALIGN(sizeof(ifinfomsg));
  if (size <= attrs) return link;
  walk_attributes(body + attrs, size - attrs, [&](unsigned type, const std::uint8_t* data, std::size_t n) {
    if (type == IFLA_IFNAME) {
      link.name = attribute_text(data, n);
    } else if (type == IFLA_OPERSTATE && n >= 1) {
      link.operational = data[0] == kOperUp;
    } else if (type == IFLA_LINKINFO) {
      walk_attributes(data, n, [&](unsigned inner, const std::uint8_t* d, std::size_t m) {
        if (inner == IFLA_INFO_KIND) link.kind = attribute_text(d, m);
      });
    }
  });
  return link;
}

}  // namespace

std::expected<std::vector<Link>, std::string> links() {
  Socket s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (s.get() < 0) return std::unexpected(errno_text("the routing socket did not open"));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return std::unexpected(errno_text("the routing socket did not bind"));

  struct {
    nlmsghdr head;
    ifinfomsg info;
  } request{};
  constexpr std::uint32_t kSequence = 1;
  request.head.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.head.nlmsg_type = RTM_GETLINK;
  request.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.head.nlmsg_seq = kSequence;
  request.info.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.get(), &request, request.head.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::unexpected(errno_text("the link list was not asked for"));

  std::vector<Link> out;
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::size_t read_total = 0;
  while (true) {
    pollfd p{s.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kAnswerWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected(std::string("the kernel did not answer with the link list in time"));
    sockaddr_nl from{};
    socklen_t from_size = sizeof from;
    const auto got = ::recvfrom(s.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno_text("the link list was not read"));
    if (from.nl_pid != 0) continue;  // only the kernel answers this socket
    read_total += static_cast<std::size_t>(got);
    if (read_total > kMostAnswerBytes) return std::unexpected(std::string("the link list is too long"));
    std::size_t left = static_cast<std::size_t>(got);
    const std::uint8_t* at = buffer.data();
    while (left >= sizeof(nlmsghdr)) {
      nlmsghdr head;
      std::memcpy(&head, at, sizeof head);
      if (head.nlmsg_len < sizeof(nlmsghdr) || head.nlmsg_len > left) break;
      const std::uint8_t* body = at + NLMSG_HDRLEN;
      const std::size_t body_size = head.nlmsg_len - NLMSG_HDRLEN;
      if (head.nlmsg_seq == kSequence) {
        if (head.nlmsg_type == NLMSG_DONE) return out;
        if (head.nlmsg_type == NLMSG_ERROR) {
          int code = 0;
          if (body_size >= sizeof(int)) std::memcpy(&code, body, sizeof code);
          return std::unexpected(fmt::format("the kernel refused the link list: {}", std::strerror(-code)));
        }
        if (head.nlmsg_type == RTM_NEWLINK && body_size >= sizeof(ifinfomsg) && out.size() < kMostLinks)
          out.push_back(link_of(body, body_size));
      }
      const auto step = NLMSG_ALIGN(head.nlmsg_len);
      if (step >= left) break;
      at += step;
      left -= step;
    }
  }
}

}  // namespace app_lib::platform::netlink
