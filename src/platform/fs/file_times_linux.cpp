/*
 * Both setters answer a link with ELOOP. The time is set through the path after a look at its
 * kind, the permission bits through a descriptor that pins what was opened.
 */
#include "platform/fs/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace app_lib::platform::fs {

std::expected<void, IoError> set_modified(const std::filesystem::path& path, FileTime modified) {
  auto facts = facts_of(path);
  if (!facts) return std::unexpected(facts.error());
  if (facts->kind == FileKind::link) return std::unexpected(IoError::from_errno(ELOOP));
  const auto since = modified.time_since_epoch();
  // Rounding down keeps the nanoseconds from going negative before 1970: -1.5 s becomes -2 s and
  // 500000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds.count());
  times[1].tv_nsec = static_cast<long>((since - seconds).count());
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> set_permissions_of(const std::filesystem::path& path, unsigned bits) {
  // Opened without following a link, and the bits set on what was opened.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  int rc = ::fstat(fd, &st);
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so it has to be recognised
  // here.
  if (rc == 0 && S_ISLNK(st.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError::from_errno(ELOOP));
  }
  if (rc == 0) {
    // A descriptor opened by path alone takes no fchmod: its own name does.
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    // The mask drops set-id and sticky bits: 04755 becomes 0755.
    rc = ::chmod(own.c_str(), static_cast<mode_t>(bits & 0777));
  }
  // A failed fstat arrives here too, its errno still untouched.
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(IoError::from_errno(saved));
  return {};
}

}  // namespace app_lib::platform::fs
