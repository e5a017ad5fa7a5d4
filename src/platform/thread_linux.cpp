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

std::expected<void, IoError> run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return std::unexpected(IoError::from_errno(err));
  if (int err = ::pthread_attr_setstacksize(&attr, stack_bytes); err != 0) {
    ::pthread_attr_destroy(&attr);
    return std::unexpected(IoError::from_errno(err));
  }
  pthread_t id;
  auto entry = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  const int err = ::pthread_create(&id, &attr, entry, &body);
  ::pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(IoError::from_errno(err));
  ::pthread_join(id, nullptr);
  return {};
}

std::string current_name() {
  char buffer[kMaxNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace app_lib::platform::thread
