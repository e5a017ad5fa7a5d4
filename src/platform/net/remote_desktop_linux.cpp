/*
 * Lists the remote-desktop servers listening on this computer by joining two snapshots: the
 * listening sockets and the running processes, matched by process id. A known owner is judged by
 * its name alone; the port decides only when no owner can be named.
 */
#include "platform/net/remote_desktop.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/net/listening_sockets.h"

namespace app_lib::platform::remote_desktop {

namespace {

// The servers' executables as Debian's packages install them: xrdp, GNOME's
// remote desktop daemon, x11vnc, TigerVNC's and TightVNC's X servers and
// their desktop-sharing servers, wayvnc, KDE's and GNOME's older sharing.
constexpr std::array<std::string_view, 11> kServers = {"xrdp",
                                                       "gnome-remote-desktop-daemon",
                                                       "x11vnc",
                                                       "Xvnc",
                                                       "Xtigervnc",
                                                       "x0vncserver",
                                                       "x0tigervncserver",
                                                       "Xtightvnc",
                                                       "wayvnc",
                                                       "krfb",
                                                       "vino-server"};

}  // namespace

// The match is exact and case-sensitive. The returned view points into kServers, not into
// file_name, so it stays valid after the argument is gone.
std::optional<std::string_view> server_program(std::string_view file_name) {
  for (auto server : kServers)
    if (server == file_name) return server;
  return std::nullopt;
}

std::expected<std::vector<Server>, std::string> listening_servers(const SystemTree& tree) {
  auto listeners = sockets::all_listeners(tree.proc);
  if (!listeners) return std::unexpected(listeners.error());
  std::map<std::uint32_t, std::string> names;
  for (const auto& p : process_watch::running_processes(tree)) names.emplace(p.pid, p.name);
  std::vector<Server> out;
  for (const auto& l : *listeners) {
    std::optional<std::string> program;
    // Pid 0 stands for an unknown owner and is sent to the same branch as a pid missing from the
    // snapshot, for instance a process that ended between the two reads.
    const auto named = l.pid == 0 ? names.end() : names.find(l.pid);
    if (named != names.end()) {
      // A named process that isn't in kServers leaves program empty without trying the port:
      // another program listening on 5900 is skipped, while an ownerless socket on 5900 becomes "a
      // VNC server".
      if (auto server = server_program(named->second)) program = std::string(*server);
    } else if (l.port == 3389) {
      program = "an RDP server";
    } else if (l.port >= 5900 && l.port <= 5999) {
      program = "a VNC server";
    }
    if (!program) continue;
    Server s{std::move(*program), l.port};
    // One program often listens on the same port over both IPv4 and IPv6, or on several addresses;
    // equal program and port pairs are listed once.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace app_lib::platform::remote_desktop
