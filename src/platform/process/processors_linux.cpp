#include "platform/process/processors.h"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace app_lib::platform::processors {

namespace {

std::size_t machine_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

std::size_t usable() {
  // The kernel refuses a mask smaller than its own count of possible
  // processors (EINVAL); start at 1024 and grow until the mask fits.
  for (int count = 1024; count <= (1 << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    const int got = sched_getaffinity(0, size, set);
    const int error = errno;
    const int allowed = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return allowed > 0 ? static_cast<std::size_t>(allowed) : machine_count();
    if (error != EINVAL) break;
  }
  return machine_count();
}

}  // namespace app_lib::platform::processors
