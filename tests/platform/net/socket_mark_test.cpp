// The mark on this program's own sockets: put on only while marking is on,
// and read back as set (setting it needs the right to administer the network).
#include "platform/net/socket_mark.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace app_lib::platform::socket_mark {
namespace {

struct Socket {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

struct MarkingOff {
  ~MarkingOff() { mark_own_sockets(false); }
};

TEST(SocketMark, OnlyWhileMarkingIsOnAreSocketsMarked) {
  MarkingOff restore;
  ASSERT_FALSE(marking_own_sockets());
  Socket unmarked;
  ASSERT_GE(unmarked.fd, 0);
  EXPECT_TRUE(mark_if_own(unmarked.fd));
  EXPECT_EQ(mark_of(unmarked.fd).value(), 0u);

  mark_own_sockets(true);
  EXPECT_TRUE(marking_own_sockets());
  Socket marked;
  ASSERT_GE(marked.fd, 0);
  auto done = mark_if_own(marked.fd);
  if (::geteuid() != 0) {
    // Without the right the mark is refused, and said so.
    if (!done) {
      EXPECT_NE(done.error().find("could not be marked"), std::string::npos) << done.error();
      return;
    }
  }
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(mark_of(marked.fd).value(), kOwnSocketMark);
  EXPECT_FALSE(mark_if_own(-1));
}

}  // namespace
}  // namespace app_lib::platform::socket_mark
