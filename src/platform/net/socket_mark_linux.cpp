/*
 * Holds one process-wide switch and puts the program's mark on sockets while it is on. The switch
 * is read at each mark_if_own call, so turning it on or off leaves the marks of earlier sockets as
 * they are.
 */
#include "platform/net/socket_mark.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace app_lib::platform::socket_mark {

namespace {
// Being local to the function, the flag is ready at first use, even from another file's static
// initialiser.
std::atomic<bool>& marking() {
  static std::atomic<bool> on{false};
  return on;
}
}  // namespace

void mark_own_sockets(bool on) {
  marking().store(on);
}

bool marking_own_sockets() {
  return marking().load();
}

std::expected<void, std::string> mark_if_own(int socket) {
  // Success here can also mean that no mark was set, because marking is off; mark_of tells the two
  // apart.
  if (!marking_own_sockets()) return {};
  const std::uint32_t mark = kOwnSocketMark;
  if (::setsockopt(socket, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
    return std::unexpected(fmt::format("the socket could not be marked: {}", std::strerror(errno)));
  return {};
}

std::expected<std::uint32_t, std::string> mark_of(int socket) {
  std::uint32_t mark = 0;
  socklen_t size = sizeof mark;
  if (::getsockopt(socket, SOL_SOCKET, SO_MARK, &mark, &size) != 0)
    return std::unexpected(fmt::format("the socket's mark could not be read: {}", std::strerror(errno)));
  return mark;
}

}  // namespace app_lib::platform::socket_mark
