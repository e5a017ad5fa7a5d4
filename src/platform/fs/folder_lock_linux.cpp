#include "platform/fs/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace app_lib::platform::fs {

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderLock::~FolderLock() {
  // Closing the folder's descriptor lets the lock go.
  if (handle_ >= 0) ::close(handle_);
}

std::expected<FolderLock, std::string> lock_folder(const std::filesystem::path& folder) {
  // flock(2) on the folder itself: each open of it is its own holder, so two
  // threads of one process exclude each other as two processes do.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  FolderLock held(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  }
  return held;
}

}  // namespace app_lib::platform::fs
