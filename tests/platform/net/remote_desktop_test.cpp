// The remote-desktop servers that listen, read from a fixture process table
// laid out as the kernel lays it out (socket tables, descriptors, program
// files), and from this computer's own, checked against ss.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/net/remote_desktop.h"
#include "support/shell_output.h"
#include "support/temp_folder.h"

namespace app_lib::platform::remote_desktop {
namespace remote_desktop_test {

constexpr std::string_view kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One socket-table row: the local address and port in the kernel's hex, the
// state and the inode.
std::string row(std::string_view local, std::string_view state, int inode) {
  return "   0: " + std::string(local) + " 00000000:0000 " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) + " 1\n";
}

void process(const test_support::TempFolder& tree, int pid, std::string_view exe, std::vector<int> inodes) {
  const auto folder = tree.path() / "proc" / std::to_string(pid);
  tree.write(
      "proc/" + std::to_string(pid) + "/stat",
      std::to_string(pid) + " (x) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " + std::to_string(100 + pid) + "\n");
  std::filesystem::create_directories(folder / "fd");
  std::filesystem::create_symlink(exe, folder / "exe");
  int fd = 3;
  for (int inode : inodes)
    std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]",
                                    folder / "fd" / std::to_string(fd++));
}

TEST(RemoteDesktop, ListeningServersByProgramElseByPort) {
  test_support::TempFolder tree;
  EXPECT_FALSE(listening_servers(SystemTree::below(tree.path()))) << "no socket tables";
  tree.write("proc/net/tcp", std::string(kHeading) +
                                 row("00000000:0D3D", "0A", 11) +  // xrdp on every address, 3389
                                 row("0100007F:0016", "0A", 12) +  // sshd on loopback, 22
                                 row("0500A8C0:170C", "0A", 13) +  // x11vnc on 192.168.0.5, 5900
                                 row("0100007F:0D3D", "01", 14) +  // a connection, not a listener
                                 row("00000000:170D", "0A", 15));  // 5901, owner not told
  tree.write("proc/net/tcp6", std::string(kHeading) + row("00000000000000000000000000000000:0D3D", "0A", 16));
  process(tree, 40, "/usr/sbin/xrdp", {11, 16});
  process(tree, 41, "/usr/sbin/sshd", {12});
  process(tree, 42, "/usr/bin/x11vnc", {13});
  process(tree, 43, "/usr/bin/python3.11", {14});
  const auto servers = listening_servers(SystemTree::below(tree.path()));
  ASSERT_TRUE(servers) << servers.error();
  EXPECT_EQ(*servers, (std::vector<Server>{{"xrdp", 3389}, {"x11vnc", 5900}, {"a VNC server", 5901}}));
}

TEST(RemoteDesktop, TheServersProgramsByTheirExactFileNames) {
  for (const char* name : {"xrdp", "gnome-remote-desktop-daemon", "x11vnc", "Xtigervnc", "wayvnc", "krfb"})
    EXPECT_EQ(server_program(name), std::optional<std::string_view>(name));
  for (const char* name : {"xrdp-sesman", "sshd", "vncviewer", "XRDP", ""})
    EXPECT_FALSE(server_program(name)) << name;
}

TEST(RemoteDesktop, ThisComputersListenersAreAmongThoseSsLists) {
  const auto servers = listening_servers();
  ASSERT_TRUE(servers) << servers.error();
  const auto ports = test_support::shell_output("ss -Htln 2>/dev/null") + "\n";
  for (const auto& s : *servers)
    EXPECT_NE(ports.find(":" + std::to_string(s.port) + " "), std::string::npos)
        << s.program << " " << s.port;
}

}  // namespace remote_desktop_test
}  // namespace app_lib::platform::remote_desktop
