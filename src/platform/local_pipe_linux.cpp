/*
 * Carries the pipes over Unix stream sockets in the runtime folder. A server locks a file beside
 * the socket path, clears an old socket, then binds and listens; a client turns the same pipe name
 * into the same path, connects and asks the kernel for the server's process id. Both ends then use
 * the same kind of stream, whose reads and writes loop until every byte has moved, an error occurs
 * or the optional deadline has passed.
 */
#include "platform/local_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "platform/paths.h"

namespace app_lib::platform::local_pipe {
namespace {

// Sole owner of a descriptor, with -1 for none. Moving empties the source, so a descriptor is
// closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The last part of the pipe's name, which must be a plain word so that no
// name can point outside the pipes folder.
std::expected<std::string, IoError> name_part(std::string_view pipe_name) {
  // Both kinds of slash separate parts: "\\.\pipe\Demo" gives "Demo", and a name with no slash is
  // taken whole.
  const auto cut = pipe_name.find_last_of("\\/");
  const std::string_view part = cut == std::string_view::npos ? pipe_name : pipe_name.substr(cut + 1);
  bool plain = !part.empty() && part != "." && part != "..";
  for (char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    plain = plain && ok;
  }
  if (!plain) return std::unexpected(IoError::other("not a pipe name: " + std::string(pipe_name)));
  return std::string(part);
}

std::expected<sockaddr_un, IoError> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path needs its ending zero inside sun_path, 108 bytes on Linux, so 107 bytes is the
  // longest that passes.
  if (text.size() >= sizeof(addr.sun_path))
    return std::unexpected(IoError::other(text + " is too long for a socket"));
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

class SocketStream final : public Stream {
 public:
  explicit SocketStream(Fd fd) : fd_(std::move(fd)) {}

  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      if (auto ready = wait_until_ready(POLLOUT); !ready) return ready;
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
      // gone away into an EPIPE error; otherwise SIGPIPE would by default end the process.
      const auto n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(IoError::from_errno(errno));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    while (!buffer.empty()) {
      if (auto ready = wait_until_ready(POLLIN); !ready) return ready;
      const auto n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(IoError::from_errno(errno));
      if (n == 0) return std::unexpected(IoError::other("the pipe was closed before the message ended"));
      buffer = buffer.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  void finish_writing() override { ::shutdown(fd_.get(), SHUT_WR); }

  void set_time_limit(std::chrono::milliseconds limit) override {
    // One fixed point in time for all later reads and writes together; calling again replaces it.
    deadline_ = std::chrono::steady_clock::now() + limit;
  }

 private:
  // Waits for the socket to be ready until the deadline, when one is set.
  std::expected<void, IoError> wait_until_ready(short events) {
    if (!deadline_) return {};
    for (;;) {
      // Worked out anew each round, so interruptions do not lengthen the wait. The cast drops
      // fractions: 0.9 ms left counts as 0 and times out.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(IoError::from_errno(ETIMEDOUT));
      pollfd one{.fd = fd_.get(), .events = events, .revents = 0};
      const int n = ::poll(&one, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(IoError::from_errno(errno));
      // A hang-up or error also counts as ready; the send or recv that follows reports it.
      if (n > 0) return {};
    }
  }

  Fd fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

class SocketServer final : public Server {
 public:
  SocketServer(Fd fd, Fd lock, std::filesystem::path path)
      : fd_(std::move(fd)), lock_(std::move(lock)), path_(std::move(path)) {}
  // The body runs before the members are destroyed, so the lock is still held during the removal.
  // Were it released first, a new server's socket could be removed here.
  ~SocketServer() override {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  std::expected<std::unique_ptr<Stream>, IoError> accept() override {
    for (;;) {
      const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 && errno == EINTR) continue;
      if (client < 0) return std::unexpected(IoError::from_errno(errno));
      return std::make_unique<SocketStream>(Fd(client));
    }
  }

 private:
  Fd fd_;
  Fd lock_;  // held while serving; the socket is removed before it is let go
  std::filesystem::path path_;
};

std::expected<Fd, IoError> connect_to(const std::filesystem::path& path) {
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) return fd;
    if (errno == EINTR) continue;
    return std::unexpected(IoError::from_errno(errno));
  }
}

}  // namespace

// A bad name yields "pipes/invalid" rather than an error, which is why open and serve check the
// name first.
std::filesystem::path socket_path(std::string_view pipe_name) {
  auto part = name_part(pipe_name);
  return folders().runtime / "pipes" / (part ? *part : std::string("invalid"));
}

std::expected<Opened, IoError> open(std::string_view pipe_name) {
  if (auto part = name_part(pipe_name); !part) return std::unexpected(part.error());
  auto fd = connect_to(socket_path(pipe_name));
  if (!fd) return std::unexpected(fd.error());
  Opened opened;
  ucred peer{};
  socklen_t size = sizeof(peer);
  // For a connecting client these are the credentials recorded when the server called listen.
  // Without a positive pid, server_pid stays empty and the connection is still handed over.
  if (::getsockopt(fd->get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
    opened.server_pid = static_cast<std::uint32_t>(peer.pid);
  opened.stream = std::make_unique<SocketStream>(std::move(*fd));
  return opened;
}

std::expected<std::unique_ptr<Server>, IoError> serve(std::string_view pipe_name) {
  if (auto part = name_part(pipe_name); !part) return std::unexpected(part.error());
  const std::filesystem::path path = socket_path(pipe_name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from(ec));
  // Only the owner of the folder may put a socket there.
  ::chmod(path.parent_path().c_str(), 0755);
  // A live server keeps its pipe: it holds the lock beside the socket. A
  // socket without a holder is left from an earlier run and is replaced.
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  // The kernel drops the lock once the descriptor is closed, even by a crash, so a leftover lock
  // file blocks nobody. O_NOFOLLOW refuses a symbolic link in its place.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(IoError::from_errno(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(IoError::other("the pipe is already served"));
    return std::unexpected(IoError::from_errno(errno));
  }
  // bind fails on a path that exists, so an old socket has to go first. Doing this before holding
  // the lock could delete a live server's socket.
  std::filesystem::remove(path, ec);
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
    return std::unexpected(IoError::from_errno(errno));
  // Any local person may connect, as to the Windows pipes.
  ::chmod(path.c_str(), 0666);
  if (::listen(fd.get(), 64) != 0) return std::unexpected(IoError::from_errno(errno));
  return std::unique_ptr<Server>(std::make_unique<SocketServer>(std::move(fd), std::move(lock), path));
}

}  // namespace app_lib::platform::local_pipe
