/*
 * Each flush opens its path read-only, runs one system call on the descriptor and closes it again,
 * so no descriptor outlives the call.
 */
#include "platform/fs/file_sync.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace app_lib::platform::fs {

namespace {

// Opens `path` with `flags` and runs the flush `call` on it.
std::expected<void, IoError> flush_opened(const std::filesystem::path& path, int flags, int (*call)(int)) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const int synced = call(fd);
  // Kept before the close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(IoError::from_errno(error));
  return {};
}

}  // namespace

std::expected<void, IoError> sync_file(const std::filesystem::path& path) {
  return flush_opened(path, O_RDONLY | O_NOFOLLOW, ::fsync);
}

std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
  return flush_opened(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, ::fsync);
}

// The folder only selects the file system, so unlike the two flushes above a link at the path is
// followed.
std::expected<void, IoError> sync_file_system(const std::filesystem::path& folder) {
  return flush_opened(folder, O_RDONLY | O_DIRECTORY, ::syncfs);
}

}  // namespace app_lib::platform::fs
