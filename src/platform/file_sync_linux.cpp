/*
 * Flushes one file, or the whole file system that holds a folder, through a descriptor opened for
 * that call; errno is saved before close can change it.
 */
#include "platform/file_sync.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace app_lib::platform::fs {

std::expected<void, IoError> sync_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link; fsync needs no
  // write access.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(IoError::from_errno(error));
  return {};
}

std::expected<void, IoError> sync_file_system(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const int synced = ::syncfs(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(IoError::from_errno(error));
  return {};
}

}  // namespace app_lib::platform::fs
