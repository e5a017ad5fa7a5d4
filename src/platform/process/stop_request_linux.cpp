#include "platform/process/stop_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/error.h"

namespace app_lib::platform::stop_request {

namespace {

// The handler only writes the signal's number into this pipe; the watch's
// thread reads it. The pipe stays open for the life of the process, so a late
// handler never writes into a descriptor that was closed and reused.
int wake_read = -1;
int wake_write = -1;
volatile sig_atomic_t requested = 0;
std::atomic<bool> watching = false;

constexpr unsigned char kEndWatch = 0;
constexpr int kSignals[] = {SIGTERM, SIGINT};

void on_signal(int number) {
  if (requested) _exit(128 + number);
  requested = 1;
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  (void)!::write(wake_write, &byte, 1);
  errno = saved;
}

std::expected<void, std::string> set_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) {
    if (::sigaction(number, &action, nullptr) != 0)
      return std::unexpected(IoError::from_errno(errno).display());
  }
  return {};
}

}  // namespace

struct Watch::Impl {
  std::thread reader;
};

Watch::Watch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Watch>, std::string> Watch::start(std::function<void(int)> on_stop) {
  if (watching.exchange(true)) return std::unexpected(std::string("the stop requests are watched already"));
  if (wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      watching = false;
      return std::unexpected(IoError::from_errno(errno).display());
    }
    wake_read = fds[0];
    wake_write = fds[1];
  }
  requested = 0;
  auto impl = std::make_unique<Impl>();
  impl->reader = std::thread([on_stop = std::move(on_stop)] {
    for (;;) {
      unsigned char byte = kEndWatch;
      const ssize_t n = ::read(wake_read, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kEndWatch) return;
      if (on_stop) on_stop(byte);
    }
  });
  if (auto set = set_action(on_signal); !set) {
    std::unique_ptr<Watch> ending(new Watch(std::move(impl)));
    return std::unexpected(set.error());
  }
  return std::unique_ptr<Watch>(new Watch(std::move(impl)));
}

Watch::~Watch() {
  (void)set_action(SIG_DFL);
  const unsigned char end = kEndWatch;
  (void)!::write(wake_write, &end, 1);
  if (impl_->reader.joinable()) impl_->reader.join();
  watching = false;
}

}  // namespace app_lib::platform::stop_request
