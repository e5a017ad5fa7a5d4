// The registry store's file operations on Linux: hive files replaced whole
// through "NAME.new" and rename(2), changes serialised across processes with
// flock(2) on "NAME.lock".
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "platform/fs/fd_linux.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry_store.h"

namespace app_lib::platform::registry::store {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kMaxHiveBytes = 64 * 1024 * 1024;

// A file the account may not read or write is a hive it has no right to, as
// a person's process finds the machine's hive on Windows.
Error io_failure(const stdfs::path& file, const char* what, int code) {
  const bool denied = code == EACCES || code == EPERM;
  return Error{denied ? kErrorAccessDenied : kErrorRegistryIoFailed,
               fmt::format("{} {}: {}", what, file.string(), IoError::from_errno(code).display())};
}

using Fd = fd::Owned;

std::expected<void, Error> make_folder(const stdfs::path& file) {
  std::error_code ec;
  stdfs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(io_failure(file.parent_path(), "could not make", ec.value()));
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, Error> read_file(const stdfs::path& file) {
  // Opened without following a link and without waiting on a fifo or a
  // device; anything but a regular file is refused with a clear error.
  auto text = platform::fs::read_text_up_to(file, kMaxHiveBytes);
  if (!text) {
    const auto& error = text.error();
    if (error.os_code == ENOENT) return std::optional<std::string>();
    if (error.os_code) return std::unexpected(io_failure(file, "could not open", *error.os_code));
    return std::unexpected(
        Error{kErrorRegistryIoFailed, fmt::format("could not open {}: {}", file.string(), error.display())});
  }
  if (text->size() > kMaxHiveBytes) {
    return std::unexpected(
        Error{kErrorBadDb, fmt::format("{} is over {} bytes", file.string(), kMaxHiveBytes)});
  }
  return std::optional<std::string>(std::move(*text));
}

HiveLock::HiveLock(HiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HiveLock& HiveLock::operator=(HiveLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HiveLock::~HiveLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<HiveLock, Error> lock_hive(const stdfs::path& file) {
  if (auto made = make_folder(file); !made) return std::unexpected(made.error());
  stdfs::path lock_path = file;
  lock_path += ".lock";
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(io_failure(lock_path, "could not open", errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(io_failure(lock_path, "could not lock", errno));
  }
  return HiveLock(fd.release());
}

std::expected<void, Error> replace_file(const stdfs::path& file, std::string_view text, bool owner_only) {
  if (auto made = make_folder(file); !made) return std::unexpected(made.error());
  stdfs::path temp = file;
  temp += ".new";
  mode_t mode = owner_only ? 0600 : 0644;
  // O_NONBLOCK: a fifo at that name fails at once instead of waiting for a reader.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
  if (fd.get() < 0) return std::unexpected(io_failure(temp, "could not write", errno));
  auto give_up = [&](const char* what, int code) {
    ::close(fd.release());
    ::unlink(temp.c_str());
    return std::unexpected(io_failure(temp, what, code));
  };
  if (::fchmod(fd.get(), mode) != 0) return give_up("could not write", errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up("could not write", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return give_up("could not flush", errno);
  if (::close(fd.release()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_failure(temp, "could not write", code));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_failure(file, "could not replace", code));
  }
  // Make the rename itself durable.
  Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Options options_for_this_process(const stdfs::path& folder) {
  uid_t uid = ::geteuid();
  return Options{folder, std::to_string(uid), uid == 0};
}

}  // namespace app_lib::platform::registry::store
