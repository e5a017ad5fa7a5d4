// Small descriptor helpers that the Linux implementations of the platform
// layer share.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "base/error.h"

namespace app_lib::platform::fd {

// A descriptor closed when its owner ends (or is given another): moved,
// never copied. -1 owns nothing.
class Owned {
 public:
  explicit Owned(int fd = -1) noexcept : fd_(fd) {}
  Owned(Owned&& other) noexcept : fd_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  int get() const noexcept { return fd_; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the one held, if any, and holds `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Fills `buffer` with `read_some(data, count, done)` until it is full or the
// end is reached, retrying interrupted reads.
template <class ReadSome>
std::expected<std::size_t, IoError> fill(std::span<std::uint8_t> buffer, ReadSome read_some) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = read_some(buffer.data() + done, buffer.size() - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Writes every byte, retrying interrupted and short writes; false on an
// error. Only system calls: safe between fork and exec.
inline bool write_all(int fd, const void* data, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Marks every descriptor above standard error close-on-exec, so that the
// program a child goes on to run gets standard input, output and error of it
// and nothing else: none of the descriptors this process holds, nor those it
// was itself handed without close-on-exec by whoever started it (a pipe its
// caller reads among them, which a program left running would keep open).
// They stay usable up to the exec. Only system calls: safe between fork and
// exec.
inline void close_above_stderr_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel before 5.11: each descriptor the limit allows is marked.
  rlimit limit{};
  const rlim_t last =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < last; ++fd) {
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) (void)::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

// Fills `buffer` from the descriptor's position, short only at the end of the
// file; 0 at the end.
inline std::expected<std::size_t, IoError> read_full(int fd, std::span<std::uint8_t> buffer) {
  return fill(buffer,
              [fd](std::uint8_t* data, std::size_t count, std::size_t) { return ::read(fd, data, count); });
}

// The folder at an absolute path with no link in any of its components (the
// last one included), opened read-only: its descriptor, or -1 with errno set
// (ELOOP for a link on the way). Implemented with the folder reader of fs.h.
int open_folder_without_links(const std::filesystem::path& folder);

}  // namespace app_lib::platform::fd
