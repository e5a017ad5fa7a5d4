// This program's own network connections, told apart by a mark on their
// sockets: the packet filter lets marked traffic of the background service
// through where it stops everything else (the network cut-off's exception for
// the service), and nothing another program or account sends carries it
// unless it could set such marks itself (an administrator's right).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace app_lib::platform::socket_mark {

// The mark this program puts on its own sockets.
inline constexpr std::uint32_t kOwnSocketMark = 0x43560001;

// Turns marking on (the background service at its start) or off for every
// socket this process opens after the call.
void mark_own_sockets(bool on);
bool marking_own_sockets();

// Marks the socket (a native descriptor) as this program's own while marking
// is on; nothing to do otherwise. The system's error text when the mark could
// not be set (it needs the right to administer the network).
std::expected<void, std::string> mark_if_own(int socket);

// The mark a socket carries (0 for none), or the system's error text.
std::expected<std::uint32_t, std::string> mark_of(int socket);

}  // namespace app_lib::platform::socket_mark
