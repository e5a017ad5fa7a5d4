#include "platform/fs/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>

#include <fmt/format.h>

#include "base/error.h"
#include "platform/fs/fd_linux.h"

namespace app_lib::platform {
namespace {

std::string_view kind_of_log(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link, which the log does not follow";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "a character device, not a regular file";
  if (S_ISBLK(mode)) return "a block device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISDIR(mode)) return "a folder, not a regular file";
  return "not a regular file";
}

// Why the file at the name may not be the log, or empty: it is not a regular
// file, or it belongs to another account in a folder that accounts other than
// its owner may write to (where anyone may have put it there for the log's
// lines, or for its owner's rights over it).
std::string log_refusal_of(const struct stat& file, const struct stat& folder) {
  if (!S_ISREG(file.st_mode)) return fmt::format("it is {}", kind_of_log(file.st_mode));
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && file.st_uid != ::geteuid())
    return fmt::format("it belongs to account {} in a folder that other accounts may write to", file.st_uid);
  return {};
}

// The log's file opened for appending, made 0600 when it is new, or why not.
// The name is opened within its folder's descriptor, so the folder looked at
// is the one the file is in; O_NOFOLLOW refuses a link at the name and
// O_NONBLOCK keeps a FIFO with no reader (or a device) from holding the open
// (a regular file ignores it).
std::expected<fd::Owned, std::string> open_log(const std::filesystem::path& path) {
  const std::filesystem::path folder_path = path.has_parent_path() ? path.parent_path() : ".";
  fd::Owned folder(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0)
    return std::unexpected(
        fmt::format("its folder cannot be opened: {}", IoError::from_errno(errno).display()));
  struct stat folder_facts {};
  if (::fstat(folder.get(), &folder_facts) != 0) return std::unexpected(IoError::from_errno(errno).display());
  const std::string name = path.filename().string();
  fd::Owned file(::openat(folder.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                          0600));
  struct stat facts {};
  if (file.get() < 0) {
    const int error = errno;
    // What stands at the name says more than the error of the open (ELOOP for
    // a link, ENXIO for a FIFO no one reads, EACCES for another's file in a
    // shared folder where the system protects such files).
    if (::fstatat(folder.get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0) {
      if (auto why = log_refusal_of(facts, folder_facts); !why.empty()) return std::unexpected(why);
    }
    return std::unexpected(IoError::from_errno(error).display());
  }
  if (::fstat(file.get(), &facts) != 0) return std::unexpected(IoError::from_errno(errno).display());
  if (auto why = log_refusal_of(facts, folder_facts); !why.empty()) return std::unexpected(why);
  return file;
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uintmax_t most_bytes, OthersAccess others)
    : path_(std::move(path)), most_bytes_(most_bytes), others_(others) {}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

LogFile::Look LogFile::look() const {
  if (fd_ < 0) return Look::Reopen;
  struct stat held {};
  struct stat named {};
  // A file deleted, moved away or replaced under its name (by a link as well:
  // the name is looked at, not what it points to) is let go and the name
  // opened again, so the lines go where a reader looks for them.
  if (::fstat(fd_, &held) != 0 || ::lstat(path_.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev)
    return Look::Reopen;
  // Several writers may do this at once: each gives the same mode.
  if (others_ == OthersAccess::Narrowed && (held.st_mode & 077) != 0) (void)::fchmod(fd_, 0600);
  if (static_cast<std::uintmax_t>(held.st_size) > most_bytes_) return Look::StartOver;
  return Look::Write;
}

void LogFile::reopen() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  auto opened = open_log(path_);
  if (!opened) {
    if (opened.error() != refused_) {
      refused_ = opened.error();
      fmt::print(stderr, "the log {} is not written: {}\n", path_.string(), refused_);
    }
    return;
  }
  refused_.clear();
  fd_ = opened->release();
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
    reopen();
    now = look();
    if (now == Look::Reopen) return;
  }
  if (now == Look::StartOver && ::ftruncate(fd_, 0) != 0) return;
  (void)fd::write_all(fd_, text.data(), text.size());
}

}  // namespace app_lib::platform
