#include "platform/net/listening_sockets.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace app_lib::platform::sockets {
namespace {

constexpr std::string_view kListenState = "0A";

struct RawListener {
  std::uint64_t inode = 0;
  std::uint16_t port = 0;
};

// The listening rows of one socket table.
bool read_table(const std::filesystem::path& file, std::vector<RawListener>& out) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode))
      continue;
    if (state != kListenState) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    unsigned port = 0;
    const std::string_view port_hex = std::string_view(local).substr(colon + 1);
    if (std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), port, 16).ec != std::errc{})
      continue;
    RawListener raw;
    raw.port = static_cast<std::uint16_t>(port);
    std::from_chars(inode.data(), inode.data() + inode.size(), raw.inode);
    out.push_back(raw);
  }
  return true;
}

}  // namespace

std::map<std::uint64_t, std::uint32_t> socket_owners(const std::filesystem::path& proc_folder) {
  std::map<std::uint64_t, std::uint32_t> owners;
  DIR* proc = ::opendir(proc_folder.c_str());
  if (!proc) return owners;
  while (dirent* entry = ::readdir(proc)) {
    std::uint32_t pid = 0;
    const std::string_view name = entry->d_name;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const std::string fd_folder = (proc_folder / name / "fd").string();
    DIR* fds = ::opendir(fd_folder.c_str());
    if (!fds) continue;
    while (dirent* fd = ::readdir(fds)) {
      char target[64];
      const std::string link = fd_folder + "/" + fd->d_name;
      const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
      if (size <= 0) continue;
      const std::string_view text(target, static_cast<std::size_t>(size));
      if (!text.starts_with("socket:[") || !text.ends_with("]")) continue;
      std::uint64_t inode = 0;
      const auto digits = text.substr(8, text.size() - 9);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc{})
        owners.emplace(inode, pid);
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return owners;
}

namespace {

std::expected<std::vector<Listener>, std::string> listeners_below(const std::filesystem::path& proc) {
  std::vector<RawListener> raw;
  const bool v4 = read_table(proc / "net/tcp", raw);
  const bool v6 = read_table(proc / "net/tcp6", raw);
  if (!v4 && !v6) return std::unexpected(std::string("The TCP connection table could not be read."));
  const auto owners = socket_owners(proc);
  std::vector<Listener> out;
  out.reserve(raw.size());
  for (const RawListener& r : raw) {
    auto owner = owners.find(r.inode);
    out.push_back(Listener{owner == owners.end() ? 0u : owner->second, r.port});
  }
  return out;
}

}  // namespace

std::expected<std::vector<Listener>, std::string> all_listeners(const std::filesystem::path& proc) {
  return listeners_below(proc);
}

}  // namespace app_lib::platform::sockets
