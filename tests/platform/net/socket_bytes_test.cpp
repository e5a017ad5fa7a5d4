// The kernel's byte counters of real loopback TCP connections, as the socket
// tables give them, the processes that hold them, and the internet ledger's
// sampling thread booking a connection's known bytes to this program.
#include "platform/net/socket_bytes.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "engine/usage/socket_ledger.h"

namespace app_lib::platform::socket_bytes::socket_bytes_testing {
namespace {

using namespace std::chrono_literals;

// A connected pair on 127.0.0.1: the client's and the accepted end.
struct LoopbackPair {
  int client = -1;
  int server = -1;
  LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ::close(listener);
      return;
    }
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~LoopbackPair() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  bool ok() const { return client >= 0 && server >= 0; }
};

std::uint64_t inode_of(int fd) {
  struct stat about {};
  return ::fstat(fd, &about) == 0 ? static_cast<std::uint64_t>(about.st_ino) : 0;
}

// Sends `count` bytes from `from` and reads them all at `to`.
bool carry(int from, int to, std::size_t count) {
  std::thread reader([to, count] {
    std::vector<char> buffer(8192);
    std::size_t got = 0;
    while (got < count) {
      const auto n = ::recv(to, buffer.data(), std::min(buffer.size(), count - got), 0);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
  });
  const std::vector<char> bytes(count, 'x');
  std::size_t sent = 0;
  while (sent < count) {
    const auto n = ::send(from, bytes.data() + sent, count - sent, 0);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  reader.join();
  return sent == count;
}

std::optional<SocketBytes> find_socket(std::uint64_t inode) {
  auto all = tcp_sockets();
  if (!all) return std::nullopt;
  for (const auto& s : *all)
    if (s.inode == inode) return s;
  return std::nullopt;
}

constexpr std::size_t kClientSends = 70001;
constexpr std::size_t kServerSends = 12345;

TEST(SocketBytes, ALoopbackConnectionShowsTheBytesItCarriedAndItsOwner) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  ASSERT_TRUE(carry(pair.client, pair.server, kClientSends));
  ASSERT_TRUE(carry(pair.server, pair.client, kServerSends));
  // The peer's acknowledgement of the last bytes may still be on its way.
  std::optional<SocketBytes> client, server;
  for (int i = 0; i < 300; ++i) {
    client = find_socket(inode_of(pair.client));
    server = find_socket(inode_of(pair.server));
    if (client && server && client->sent == kClientSends && server->sent == kServerSends) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(client && server);
  EXPECT_EQ(client->sent, kClientSends);
  EXPECT_EQ(client->received, kServerSends);
  EXPECT_EQ(server->sent, kServerSends);
  EXPECT_EQ(server->received, kClientSends);
  EXPECT_TRUE(client->loopback);
  EXPECT_EQ(client->uid, this_user_id());
  EXPECT_NE(client->cookie, server->cookie);

  const auto owners = socket_owners();
  const auto owner = owners.find(inode_of(pair.client));
  ASSERT_NE(owner, owners.end());
  EXPECT_EQ(owner->second.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(owner->second.exe, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(SocketBytes, TheLedgerBooksAConnectionsBytesToThisProgram) {
  // The sampler looks only at the sockets this test made, so other tests'
  // connections in the same process stay out of the sums.
  // (Held by the sampling thread too, which may look once more after the
  // test has ended.)
  struct Mine {
    std::mutex lock;
    std::set<std::uint64_t> inodes;
    std::atomic<int> looks{0};
  };
  auto mine = std::make_shared<Mine>();
  auto reader = [mine]() -> std::expected<usage_ledger::Look, std::string> {
    auto look = usage_ledger::look_now();
    if (!look) return look;
    std::lock_guard held(mine->lock);
    std::erase_if(look->sockets, [&](const SocketBytes& s) { return !mine->inodes.contains(s.inode); });
    ++mine->looks;
    return look;
  };
  auto ledger = std::make_shared<usage_ledger::SocketLedger>(/*count_loopback=*/true);
  ASSERT_TRUE(usage_ledger::start_sampler(ledger, reader, {.every = 20ms}));
  // The first look only learns what was there: it comes before the connection.
  for (int i = 0; i < 500 && mine->looks.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(mine->looks.load(), 2);

  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  {
    std::lock_guard held(mine->lock);
    mine->inodes = {inode_of(pair.client), inode_of(pair.server)};
  }
  ASSERT_TRUE(carry(pair.client, pair.server, kClientSends));
  ASSERT_TRUE(carry(pair.server, pair.client, kServerSends));

  const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<usage_ledger::LedgerEntry> used;
  for (int i = 0; i < 300; ++i) {
    used = ledger->usage(this_user_id(), 0, std::numeric_limits<std::int64_t>::max());
    if (used.size() == 1 && used[0].sent == kClientSends + kServerSends) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].app, exe);
  EXPECT_EQ(used[0].received, kClientSends + kServerSends);
  EXPECT_EQ(used[0].sent, kClientSends + kServerSends);
  // Another person's programs are not in this person's answer.
  EXPECT_TRUE(ledger->usage(this_user_id() + 1, 0, std::numeric_limits<std::int64_t>::max()).empty());
}

}  // namespace
}  // namespace app_lib::platform::socket_bytes::socket_bytes_testing
