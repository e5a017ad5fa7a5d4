// Small descriptor helpers that the Linux implementations of the platform
// layer share.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "lib/error.h"

namespace app_lib::platform::fd {

// Fills `buffer` from the descriptor's position, short only at the end of the
// file; 0 at the end. An interrupted read is retried.
inline std::expected<std::size_t, IoError> read_full(int fd, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace app_lib::platform::fd
