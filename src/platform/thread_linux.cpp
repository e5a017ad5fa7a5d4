#include <pthread.h>

#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace app_lib::platform::thread {

namespace {
// The kernel keeps 15 bytes of a thread's name plus the terminating NUL.
constexpr std::size_t kMaxNameBytes = 15;
}  // namespace

std::expected<void, IoError> spawn_detached(std::string name, std::function<void()> body) {
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  try {
    std::thread worker([name = std::move(name), body = std::move(body)]() mutable {
      // Named from inside, so the name is set before any of the body runs.
      ::pthread_setname_np(::pthread_self(), name.c_str());
      body();
    });
    worker.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from(e.code()));
  }
  return {};
}

std::string current_name() {
  char buffer[kMaxNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace app_lib::platform::thread
