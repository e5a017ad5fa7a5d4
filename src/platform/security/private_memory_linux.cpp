/*
 * Makes the process non-dumpable and carries it on in a forked copy, and hands out locked buffers
 * for secrets. keep_from_own_account returns success only in the copy, after a second check for a
 * tracer; the first process stays behind to pass on the exit code. Each LockedBytes owns one
 * anonymous mapping, which moves hand over and release gives back.
 */
#include "platform/security/private_memory.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

namespace app_lib::platform::private_memory {
namespace {

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Whether a tracer holds this process, as the kernel's status of it says.
std::expected<bool, std::string> traced() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("TracerPid:")) continue;
    // 10 is the length of "TracerPid:". The value "0" means no tracer; "TracerPid: 812" gives
    // true.
    const auto digits = line.find_first_not_of(" \t", 10);
    return digits != std::string::npos && line.compare(digits, std::string::npos, "0") != 0;
  }
  return std::unexpected(std::string("the process's status could not be read"));
}

std::expected<void, std::string> not_traced() {
  auto held = traced();
  // A status that cannot be read counts as a refusal, not as "no tracer".
  if (!held) return std::unexpected(held.error());
  if (*held) return std::unexpected(std::string("a debugger holds the process"));
  return {};
}

}  // namespace

std::expected<void, std::string> keep_from_own_account() {
  // The flag is cleared before the check, so that a tracer without the system's right cannot
  // attach between the two.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(system_error("PR_SET_DUMPABLE"));
  // A tracer attached before the line above stays attached, and could change
  // what the copy below inherits.
  if (auto alone = not_traced(); !alone) return alone;
  // Taken before the fork, so that the copy can tell whether its parent is still this process.
  const pid_t waiting = ::getpid();
  const pid_t copy = ::fork();
  if (copy < 0) return std::unexpected(system_error("fork"));
  if (copy > 0) {
    int status = 0;
    while (::waitpid(copy, &status, 0) < 0) {
      if (errno != EINTR) ::_exit(127);
    }
    // The copy's exit code 3 is passed on as 3; an end by signal 9 becomes 137. _exit leaves out
    // exit handlers and buffered output, which the copy has inherited.
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    ::_exit(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
  }
  // The copy ends with the process that waits for it, and inherits its
  // dumpable state; a tracer that follows forks would have followed it here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // The death signal covers only a parent that ends after it was set. If the parent ended before,
  // the parent's id has changed and the copy ends itself.
  if (::getppid() != waiting) ::_exit(127);
  if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(std::string("the copy is dumpable"));
  return not_traced();
}

std::expected<LockedBytes, std::string> LockedBytes::make(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192. Size 0 still takes one
  // page, since mmap refuses a length of 0.
  const std::size_t mapped = (std::max<std::size_t>(size, 1) + page - 1) / page * page;
  void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return std::unexpected(system_error("mmap"));
  std::string failed;
  // The system call itself: a sanitizer's runtime turns the library's mlock
  // into nothing.
  if (::syscall(SYS_mlock, at, mapped) != 0) {
    // The text is taken at once, because munmap below may change errno.
    failed = system_error("mlock");
  } else if (::madvise(at, mapped, MADV_DONTDUMP) != 0) {
    failed = system_error("MADV_DONTDUMP");
  } else if (::madvise(at, mapped, MADV_DONTFORK) != 0) {
    failed = system_error("MADV_DONTFORK");
  }
  if (!failed.empty()) {
    ::munmap(at, mapped);
    return std::unexpected(failed);
  }
  return LockedBytes(static_cast<char*>(at), size, mapped);
}

// The source is left with a null pointer, so its destructor releases nothing.
LockedBytes::LockedBytes(LockedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LockedBytes& LockedBytes::operator=(LockedBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

LockedBytes::~LockedBytes() {
  release();
}

void LockedBytes::wipe(std::size_t from, std::size_t count) noexcept {
  // Taking the minimum against what is left avoids adding from and count, which could overflow
  // with the default count. For size 16 and from 10, 6 bytes are wiped.
  if (!data_ || from >= size_) return;
  ::explicit_bzero(data_ + from, std::min(count, size_ - from));
}

// Zeroes the whole mapping before unlocking it, since unlocked pages may go to the swap. Clearing
// the fields makes a second call do nothing.
void LockedBytes::release() noexcept {
  if (!data_) return;
  ::explicit_bzero(data_, mapped_);
  ::syscall(SYS_munlock, data_, mapped_);
  ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace app_lib::platform::private_memory
