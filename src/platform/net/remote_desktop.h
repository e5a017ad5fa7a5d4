// The remote-desktop servers that listen on this computer: programs that let
// another computer see and work this computer's desktop over the network.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process_watch.h"

namespace app_lib::platform::remote_desktop {

struct Server {
  std::string program;  // "xrdp", "x11vnc" ...; the port's usual server when its owner cannot be told
  std::uint16_t port = 0;
  bool operator==(const Server&) const = default;
};

// The remote-desktop program that a process file name is (xrdp, GNOME's remote
// desktop, x11vnc, the VNC servers), or none.
std::optional<std::string_view> server_program(std::string_view file_name);

// Every listening TCP socket of a remote-desktop program, by the socket tables
// and the processes of `tree`; a socket whose owner cannot be told counts by
// its port (3389 for RDP, 5900 to 5999 for VNC). The system's text when the
// socket tables cannot be read.
std::expected<std::vector<Server>, std::string> listening_servers(
    const SystemTree& tree = SystemTree::host());

}  // namespace app_lib::platform::remote_desktop
