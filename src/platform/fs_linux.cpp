/*
 * Opens, lists, reads and replaces files with plain Linux calls and reports a failed call as an
 * IoError built from errno. Directory, ReadFile and NewFile each own one descriptor, and -1 marks
 * an object that was moved from or closed. Looking up a path, listing a folder and opening a file
 * all fill their FileFacts through the same helper. New content goes through create, write and
 * commit in that order: the bytes stay in a temporary file until commit renames it over the
 * target, and an uncommitted one is deleted.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform/fd_linux.h"
#include "platform/fs.h"

namespace app_lib::platform::fs {

namespace {

// O_DIRECTORY makes the open fail on anything but a folder, and O_NOFOLLOW makes it fail when the
// last component is a symbolic link. Links earlier in the path are still followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The caller picks lstat, fstat or fstatat; this only translates the result. The name serves the
// hidden test alone, so an empty one, as Directory::facts passes, leaves that attribute unset.
FileFacts facts_from(const struct stat& st, std::string_view name) {
  FileFacts facts;
  if (S_ISREG(st.st_mode)) {
    facts.kind = FileKind::file;
    facts.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = FileKind::folder;
    facts.attributes |= attr::directory;
  } else if (S_ISLNK(st.st_mode)) {
    // A symbolic link is a name-surrogate reparse point.
    facts.kind = FileKind::link;
    facts.attributes |= attr::reparse_point;
    facts.name_surrogate = true;
  } else {
    facts.kind = FileKind::other;
  }
  // Read-only means that nobody has a write bit: 0444 gets the attribute, 0644 does not. It says
  // nothing about whether this process may write. Links are left out because their own mode bits
  // do not govern access.
  if (facts.kind != FileKind::link && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    facts.attributes |= attr::readonly;
  }
  if (!name.empty() && name.front() == '.' && name != "." && name != "..") {
    facts.attributes |= attr::hidden;
  }
  facts.modified =
      FileTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  // An inode number is unique only within its file system, so the device number has to go with it.
  facts.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return facts;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A single component: no separator, not empty, not "." or "..", no NUL.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Closes the listing on each return from the scan. closedir also closes the descriptor that
// fdopendir took over, so that descriptor must not be closed a second time.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

std::expected<FileFacts, IoError> facts_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat describes a link itself instead of its target, which is how FileKind::link can come out
  // of here.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return facts_from(st, path.filename().native());
}

std::expected<Directory, IoError> Directory::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return Directory(fd);
}

Directory::Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    // The folder held so far is closed first, or its descriptor would leak when the new one
    // overwrites it.
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Directory::~Directory() {
  close_fd(fd_);
}

std::expected<Directory, IoError> Directory::open_child(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(IoError::from_errno(EINVAL));
  // openat needs a NUL-terminated string, which a string_view does not promise, hence the copy.
  std::string owned(name);
  int fd = ::openat(fd_, owned.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return Directory(fd);
}

std::expected<std::vector<DirEntry>, IoError> Directory::entries() const {
  // A fresh open of "." gives the listing its own position, so two listings of
  // one folder never share a read offset.
  int fd = ::openat(fd_, ".", kFolderFlags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  DIR* dir = ::fdopendir(fd);
  // Until fdopendir succeeds the descriptor still belongs to this function. errno is saved first
  // because close may overwrite it.
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  DirStream stream(dir);
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    struct dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(IoError::from_errno(errno));
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry can be deleted between readdir and fstatat; it is left out instead of failing the
      // whole listing.
      if (errno == ENOENT) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    out.push_back(DirEntry{std::string(name), facts_from(st, name)});
  }
  return out;
}

std::expected<FileFacts, IoError> Directory::facts() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return facts_from(st, {});
}

std::expected<ReadFile, IoError> ReadFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open itself from waiting for a fifo's writer; the
  // handle is refused right after unless it is a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    return std::unexpected(IoError::other("This is not a regular file."));
  }
  // O_NONBLOCK was wanted for the open only, so it is cleared here while the other status flags
  // are kept.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  return ReadFile(fd, facts_from(st, path.filename().native()));
}

ReadFile::ReadFile(ReadFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), facts_(other.facts_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    facts_ = other.facts_;
  }
  return *this;
}

ReadFile::~ReadFile() {
  close_fd(fd_);
}

std::expected<std::size_t, IoError> ReadFile::read(std::span<std::uint8_t> buffer) {
  return fd::read_full(fd_, buffer);
}

// The early return on a failed write needs no cleanup, because the NewFile destructor removes the
// temporary file.
std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = NewFile::create(path, 0600, NewFile::Temp::Fixed);
  if (!file) return std::unexpected(file.error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto written = file->write({data, bytes.size()}); !written) return std::unexpected(written.error());
  return file->commit();
}

// Both kinds of temporary name lie in the target's own folder, which keeps the later rename within
// one folder. For "/etc/app.conf" they are "/etc/app.conf.new" and, for example,
// "/etc/.app.conf.0012ab34.new".
std::expected<NewFile, IoError> NewFile::create(const std::filesystem::path& path, unsigned mode, Temp temp) {
  const auto mode_bits = static_cast<mode_t>(mode & 07777);
  if (temp == Temp::Fixed) {
    std::filesystem::path name = path;
    name += ".new";
    // A file left under this name by an interrupted run is reused. O_TRUNC empties it, so no old
    // bytes remain behind shorter new content.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode_bits);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return NewFile(fd, name, path);
  }
  std::random_device seed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto name = path.parent_path() / fmt::format(".{}.{:08x}.new", path.filename().native(), seed());
    // O_EXCL refuses a name that already exists, so a file of someone else is never opened. Only
    // that clash leads to another random name, at most 16 in all; other errors end the attempt at
    // once.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_bits);
    if (fd >= 0) return NewFile(fd, name, path);
    if (errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), path_(std::move(other.path_)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    // Gives up this object's own unfinished file before taking over the other's.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::move(other.temp_);
    path_ = std::move(other.path_);
  }
  return *this;
}

NewFile::~NewFile() {
  discard();
}

void NewFile::discard() {
  // The descriptor doubles as the sign that a temporary file is still pending. After a commit or a
  // move it is -1, so the destructor deletes nothing.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
  fd_ = -1;
}

std::expected<void, IoError> NewFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  std::size_t done = 0;
  // A single write may take only part of the bytes; the loop goes on from the first unwritten one.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> NewFile::commit() {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  // The content is flushed before the rename, so that a crash cannot leave the target's name on a
  // file whose data never reached the disk.
  if (::fsync(fd_) != 0) {
    const int err = errno;
    discard();
    return std::unexpected(IoError::from_errno(err));
  }
  ::close(fd_);
  // From here discard does nothing, so a failed rename has to remove the temporary file itself.
  fd_ = -1;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  // Syncing the folder makes the rename itself durable. The new file is already in place by then,
  // so the outcome here does not change the result.
  const auto parent = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::string, IoError> read_text_up_to(const std::filesystem::path& path, std::size_t limit) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::string text;
  std::vector<std::uint8_t> buffer(65536);
  // Reading stops only once the text is longer than the limit, so the result can exceed it by up
  // to one buffer. With a limit of 4096, a file of 10000 bytes may come back whole; callers
  // compare the size with the limit to detect this.
  while (text.size() <= limit) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return text;
}

}  // namespace app_lib::platform::fs
