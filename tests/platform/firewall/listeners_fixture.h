// A process table of a test's own for the listening-socket readers: the
// kernel's TCP tables (net/tcp, net/tcp6) with one listening row per listener,
// and for each owner its name (comm) and a descriptor that links to the
// listener's socket, as /proc shows them.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::test_support {

struct FixtureListener {
  std::uint32_t pid = 0;  // 0: no process owns it (its owner cannot be told)
  std::string name;       // the owner's comm
  std::uint16_t port = 0;
  bool v6 = false;
  // The local address as the kernel writes it (hex); every address by default.
  std::string address;
};

inline void write_text(const std::filesystem::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Writes the tables below `proc` (replacing what an earlier call wrote).
inline void write_listeners(const std::filesystem::path& proc,
                            const std::vector<FixtureListener>& listeners) {
  std::filesystem::remove_all(proc);
  std::filesystem::create_directories(proc / "net");
  const std::string heading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  std::string tcp = heading, tcp6 = heading;
  std::uint64_t inode = 40000;
  int slot = 0;
  for (const auto& l : listeners) {
    ++inode;
    const std::string address = !l.address.empty() ? l.address : std::string(l.v6 ? 32 : 8, '0');
    const std::string remote = std::string(l.v6 ? 32 : 8, '0') + ":0000";
    (l.v6 ? tcp6 : tcp) += fmt::format(
        "{:4}: {}:{:04X} {} 0A 00000000:00000000 00:00000000 00000000     0        0 {} 1 0000000000000000 "
        "100 0 0 10 0\n",
        slot++, address, l.port, remote, inode);
    if (l.pid == 0) continue;
    const auto process = proc / std::to_string(l.pid);
    std::filesystem::create_directories(process / "fd");
    write_text(process / "comm", l.name + "\n");
    std::filesystem::create_symlink(fmt::format("socket:[{}]", inode),
                                    process / "fd" / std::to_string(inode % 1000));
  }
  write_text(proc / "net" / "tcp", tcp);
  write_text(proc / "net" / "tcp6", tcp6);
}

}  // namespace app_lib::test_support
