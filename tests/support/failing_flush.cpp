/*
 * Replaces `fsync` and `syncfs` for the whole test program and lets scoped objects switch failures
 * on and off. Constructors store an error number in process-wide state, which the two functions
 * read on each call from any thread; destructors store zero, meaning no failure.
 */
#include "support/failing_flush.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

namespace {
std::atomic<int> folder_flush_error{0};
std::atomic<int> file_flush_error{0};
std::atomic<int> file_system_flush_error{0};
std::mutex file_suffix_mutex;
std::string file_suffix;

// The kernel's link for the descriptor gives the file's present path, so a file renamed after
// opening is matched by its new name: with suffix `.db`, `/t/a.tmp` renamed to `/t/a.db` matches.
bool names_a_failing_file(int fd) {
  char name[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), name, sizeof name);
  if (n <= 0) return false;
  const std::string_view path(name, static_cast<std::size_t>(n));
  std::lock_guard lock(file_suffix_mutex);
  return path.ends_with(file_suffix);
}
}  // namespace

extern "C" int fsync(int fd) {
  struct stat st {};
  const int folder_error = folder_flush_error.load();
  const int file_error = file_flush_error.load();
  if ((folder_error != 0 || file_error != 0) && ::fstat(fd, &st) == 0) {
    if (folder_error != 0 && S_ISDIR(st.st_mode)) {
      errno = folder_error;
      return -1;
    }
    if (file_error != 0 && S_ISREG(st.st_mode) && names_a_failing_file(fd)) {
      errno = file_error;
      return -1;
    }
  }
  // Asks the kernel directly, since calling `fsync` here would recurse.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int syncfs(int fd) {
  if (const int error = file_system_flush_error.load(); error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

namespace app_lib::test_support {

FailingFolderFlush::FailingFolderFlush(int error) {
  folder_flush_error = error;
}
FailingFolderFlush::~FailingFolderFlush() {
  // Zero, not an earlier value: keep one object per kind alive.
  folder_flush_error = 0;
}

FailingFileFlush::FailingFileFlush(std::string suffix, int error) {
  {
    std::lock_guard lock(file_suffix_mutex);
    file_suffix = std::move(suffix);
  }
  // Set after the suffix, so a concurrent flush seeing the error finds the new suffix.
  file_flush_error = error;
}
FailingFileFlush::~FailingFileFlush() {
  file_flush_error = 0;
}

FailingFileSystemFlush::FailingFileSystemFlush(int error) {
  file_system_flush_error = error;
}
FailingFileSystemFlush::~FailingFileSystemFlush() {
  file_system_flush_error = 0;
}

}  // namespace app_lib::test_support
