#include "platform/fs/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/fd_linux.h"

namespace app_lib::platform {

LogFile::LogFile(std::filesystem::path path, std::uintmax_t most_bytes)
    : path_(std::move(path)), most_bytes_(most_bytes) {}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

LogFile::Look LogFile::look() const {
  if (fd_ < 0) return Look::Reopen;
  struct stat held {};
  struct stat named {};
  // A file deleted, moved away or replaced under its name is let go and the
  // name opened again, so the lines go where a reader looks for them.
  if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev)
    return Look::Reopen;
  if (static_cast<std::uintmax_t>(held.st_size) > most_bytes_) return Look::StartOver;
  return Look::Write;
}

void LogFile::append(std::string_view text) {
  {
    std::shared_lock shared(lock_);
    if (look() == Look::Write) {
      // Appending writes of whole lines do not interleave.
      (void)fd::write_all(fd_, text.data(), text.size());
      return;
    }
  }
  std::unique_lock alone(lock_);
  // Looked at again: another thread may have opened or emptied it meanwhile.
  Look now = look();
  if (now == Look::Reopen) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    now = look();
    if (now == Look::Reopen) return;
  }
  if (now == Look::StartOver && ::ftruncate(fd_, 0) != 0) return;
  (void)fd::write_all(fd_, text.data(), text.size());
}

}  // namespace app_lib::platform
