/*
 * Keeps one running app per account by means of a file lock and a local socket beside it. The
 * process that gets the lock becomes the primary, binds the socket and, once serve() is called,
 * reads launches on its own thread; one that finds the lock held sends its launch as JSON, closes
 * its sending side and waits for "ok". The lock decides who is first, and the socket file is
 * replaced or removed only while it is held. Stopping therefore ends the thread first, then
 * removes the socket, and gives up the lock last.
 */
#include "platform/process/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "platform/fs/fd_linux.h"
#include "platform/system/paths.h"

namespace app_lib::platform::single_instance {

namespace {

std::string os_text(int code) {
  return std::strerror(code);
}

using Fd = fd::Owned;

std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto text = path.string();
  // The closing zero byte must fit too: with Linux's 108 byte sun_path, 107 characters are the
  // most.
  if (text.size() >= sizeof(addr.sun_path))
    return std::unexpected(fmt::format("{} is too long for a socket", text));
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error; otherwise SIGPIPE could end the process. A
    // send may take only part of the bytes, hence the loop.
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Splits the limit into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Accepts only an object with "args" as an array of strings and "cwd" as a string. A single
// argument of another type rejects the whole launch; other members are ignored.
std::optional<Launch> parse_launch(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  Launch launch;
  auto args = value->find("args");
  auto cwd = value->find("cwd");
  if (args == value->end() || !args->is_array() || cwd == value->end() || !cwd->is_string())
    return std::nullopt;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    launch.args.push_back(a.get<std::string>());
  }
  launch.working_folder = cwd->get<std::string>();
  return launch;
}

// Second starts being heard at once, and how long each may take to send its
// launch: idle or slow local clients are dropped at their deadline (the oldest
// first when too many wait), so none of them can keep a second start from
// being heard within its own wait.
constexpr std::size_t kMaxWaiting = 16;
// Shorter than the 5 seconds hand_over waits on its socket.
constexpr auto kLaunchDeadline = std::chrono::seconds(2);

// One accepted connection whose launch is still arriving. The deadline is set once on accepting
// and is not extended by data that comes in.
struct Waiting {
  Fd fd;
  std::string text;
  std::chrono::steady_clock::time_point deadline;
};

// Owns the lock, the listener and the serving thread. The list of waiting clients lives on that
// thread alone, so the atomic stop flag is what the two threads use to signal each other.
class LinuxPrimary : public Primary {
 public:
  LinuxPrimary(Fd lock, Fd listener, std::filesystem::path socket_path)
      : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}
  ~LinuxPrimary() override { stop(); }

  void serve(std::function<void(Launch)> on_launch) override {
    // A second call while the thread exists changes nothing, and its callback is dropped.
    if (thread_.joinable()) return;
    // accept_all takes connections until none is left; on a blocking listener its last accept
    // would hang the thread.
    const int flags = ::fcntl(listener_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK);
    thread_ = std::thread([this, on_launch = std::move(on_launch)] {
      std::vector<Waiting> waiting;
      while (!stopping_.load()) {
        // Entry 0 is the listener and entry i belongs to waiting[i - 1]. The list must not change
        // until the results have been read.
        std::vector<pollfd> polled{{listener_.get(), POLLIN, 0}};
        auto now = std::chrono::steady_clock::now();
        auto wait = std::chrono::milliseconds(1000);  // stop() also wakes the wait
        for (const auto& w : waiting) {
          polled.push_back({w.fd.get(), POLLIN, 0});
          // A deadline already passed gives 0, since a negative timeout would make poll wait
          // without end. Rounding up, 0.4 ms left becomes 1 ms and not a run of zero waits.
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::max(w.deadline - now, {})));
        }
        if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) {
          // Keeps a lasting poll failure from spinning the processor.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        if (stopping_.load()) break;
        // Reads what each has sent; a finished launch is answered and handed on.
        std::vector<Launch> heard;
        for (std::size_t i = 1; i < polled.size(); ++i) {
          if (polled[i].revents == 0) continue;
          auto& w = waiting[i - 1];
          switch (read_some(w)) {
            case Read::more:
              break;
            case Read::done:
              if (auto launch = parse_launch(w.text)) {
                (void)write_all(w.fd.get(), "ok");
                // The sender gets its answer before the callback runs, so its wait does not depend
                // on how long the callback takes.
                heard.push_back(std::move(*launch));
              }
              // Answered and malformed launches alike end with the connection closed; a malformed
              // one gets no "ok".
              [[fallthrough]];
            case Read::failed:
              // Only closed here and erased after the loop, because erasing now would shift the
              // indexes that match the poll entries.
              w.fd.reset();
              break;
          }
        }
        now = std::chrono::steady_clock::now();
        std::erase_if(waiting, [now](const Waiting& w) { return w.fd.get() < 0 || w.deadline <= now; });
        // Comes after the reading, since accepting may both drop and add entries; the new ones are
        // polled in the next round.
        if (polled[0].revents != 0) accept_all(waiting, now);
        for (auto& launch : heard) {
          // Runs on the serving thread, so the callback must not call stop(), which joins this
          // very thread.
          if (on_launch) on_launch(std::move(launch));
        }
      }
    });
  }

  void stop() override {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping_.exchange(true)) return;
    ::shutdown(listener_.get(), SHUT_RDWR);
    // A connection of our own wakes the wait.
    if (auto addr = address_of(socket_path_)) {
      Fd wake(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ::connect(wake.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    }
    // The thread still uses the listener until it ends, so the join must come before the reset.
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_path_.c_str());
    listener_.reset();
    // Given up after the socket file is removed. In the other order a new first start could lock
    // and bind in between, and its fresh socket would be deleted.
    lock_.reset();
  }

 private:
  enum class Read { more, done, failed };

  // Takes in what the peer has sent so far; done once it stops sending.
  static Read read_some(Waiting& w) {
    char buffer[4096];
    for (;;) {
      const auto n = ::recv(w.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      // Nothing more to read for now is no failure; the text so far is kept for the next round.
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Read::more : Read::failed;
      // The sender's shutdown of its writing side marks the end of the launch; there is no length
      // prefix.
      if (n == 0) return Read::done;
      w.text.append(buffer, static_cast<std::size_t>(n));
      // Checked after each block, so the text can reach at most 65536 + 4096 = 69632 bytes before
      // the client is dropped.
      if (w.text.size() > kLaunchLimit) return Read::failed;
    }
  }

  // Takes every waiting connection of this account, each with its deadline.
  void accept_all(std::vector<Waiting>& waiting, std::chrono::steady_clock::time_point now) {
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Owned at once, so that the connection is closed when the account check below skips it.
      Fd peer(fd);
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel records these credentials when the peer connects; the peer does not send them
      // itself.
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
        continue;
      // New clients are added at the end, so the front one has waited longest.
      if (waiting.size() >= kMaxWaiting) waiting.erase(waiting.begin());  // the oldest
      waiting.push_back({std::move(peer), {}, now + kLaunchDeadline});
    }
  }

  // The flock lasts as long as this descriptor stays open, so the kernel also frees it if the
  // process dies.
  Fd lock_;
  Fd listener_;
  std::filesystem::path socket_path_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
};

// Tries again with a new socket until "ok" arrives or the time is up, and reports the reason of
// the last failed try.
std::expected<void, std::string> hand_over(const std::filesystem::path& socket_path, const Launch& launch) {
  json::Value message = json::Value::object();
  message["args"] = launch.args;
  message["cwd"] = launch.working_folder.string();
  const std::string text = json::to_text(message);
  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());

  std::string last = "no answer";
  // Checked only between tries: one begun just before the 10 seconds are over may still wait out
  // its socket timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(os_text(errno));
    set_timeouts(fd.get(), std::chrono::seconds(5));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      // Without this shutdown the reader would never see the end of the message and would drop the
      // connection at its deadline.
      if (write_all(fd.get(), text) && ::shutdown(fd.get(), SHUT_WR) == 0) {
        char reply[2];
        // MSG_WAITALL waits for both bytes even if they arrive apart; a close or a timeout gives
        // fewer and counts as not taken.
        if (::recv(fd.get(), reply, sizeof reply, MSG_WAITALL) == 2 && std::string_view(reply, 2) == "ok")
          return {};
      }
      last = "the running app did not take the launch";
    } else {
      last = os_text(errno);
    }
    // The first start may still be opening its socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::unexpected(fmt::format("The running Corvantis did not answer: {}", last));
}

}  // namespace

// Each round either wins the lock and returns a primary, or hands the launch over and returns an
// Outcome without one. It goes round again only when the holder seems to have left in between.
std::expected<Outcome, std::string> acquire(const std::filesystem::path& folder, std::string_view name,
                                            const Launch& launch) {
  if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
  const auto lock_path = folder / fmt::format("{}.lock", name);
  const auto socket_path = folder / fmt::format("{}.sock", name);

  for (int attempt = 0; attempt < 50; ++attempt) {
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock. The
    // lock file is left in place on stopping: were it deleted, two processes could each lock a
    // different file of the same name.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
      return std::unexpected(fmt::format("could not open {}: {}", lock_path.string(), os_text(errno)));
    // With the lock held, a socket file still there is a leftover of an app that ended without
    // stop(); bind would fail on it, so it is removed first.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlink(socket_path.c_str());
      Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      auto addr = address_of(socket_path);
      if (!addr) return std::unexpected(addr.error());
      // bind creates the socket file with the rights the umask leaves, here the owner's only. The
      // umask belongs to the whole process, so it is put back right after.
      const mode_t old = ::umask(0077);
      const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
      ::umask(old);
      // From here on second starts can connect and queue, even before serve() is called.
      if (bound != 0 || ::listen(listener.get(), 8) != 0) {
        return std::unexpected(
            fmt::format("could not listen on {}: {}", socket_path.string(), os_text(errno)));
      }
      Outcome out;
      out.primary = std::make_unique<LinuxPrimary>(std::move(lock), std::move(listener), socket_path);
      return out;
    }
    if (errno != EWOULDBLOCK)
      return std::unexpected(fmt::format("could not lock {}: {}", lock_path.string(), os_text(errno)));
    auto handed = hand_over(socket_path, launch);
    if (handed) return Outcome{};
    // The first app may have ended meanwhile: try for the lock again.
    struct stat st {};
    // A socket file still present means the holder is there but did not answer, so the error is
    // returned. If it is gone, the holder has stopped and the lock may be free.
    if (::stat(socket_path.c_str(), &st) == 0) return std::unexpected(handed.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::unexpected(std::string("The running Corvantis did not answer."));
}

}  // namespace app_lib::platform::single_instance
