#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fd_linux.h"
#include "platform/fs/fs.h"
#include "platform/fs/mount_table.h"
#include "platform/process/session_processes.h"
#include "platform/fs/user_access.h"

namespace app_lib::platform::fs {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps the open itself from waiting for a fifo's writer and, as
// the handle keeps it, a read from waiting on a pseudo file (a kernel log that
// has nothing new). Regular files of stored file systems ignore it.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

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
  if (facts.kind != FileKind::link && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    facts.attributes |= attr::readonly;
  }
  if (!name.empty() && name.front() == '.' && name != "." && name != "..") {
    facts.attributes |= attr::hidden;
  }
  facts.modified =
      FileTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  facts.changed =
      FileTime(std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec));
  facts.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
  facts.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return facts;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// File system types that stand for kernel state, by the magic number the
// kernel reports for them.
constexpr std::array<unsigned long, 24> kPseudoMagic = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x958458f6,  // hugetlbfs
    0x0187,      // autofs
    0x42494e4d,  // binfmt_misc
    0xde5e81e4,  // efivarfs
    0x1cd1,      // devpts
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x6e736673,  // nsfs
    0x67596969,  // rpc_pipefs
    0x9fa2,      // usbdevfs
    0x6e667364,  // nfsd
    0x50495045,  // pipefs
};
// The memory file systems the device file system is built on: the magic alone
// cannot tell the device file system from an ordinary memory file system.
constexpr unsigned long kTmpfsMagic = 0x01021994;
constexpr unsigned long kRamfsMagic = 0x858458f6;

// The type name of the mounted file system whose device is `dev`, from the
// process's mount table; empty when it is not listed or cannot be read.
std::string mounted_type_of(dev_t dev) {
  const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  for (const auto& mount : mounts::read())
    if (mount.device_number == wanted) return mount.type;
  return {};
}

bool pseudo_file_system(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  const auto magic = static_cast<unsigned long>(info.f_type);
  if (std::find(kPseudoMagic.begin(), kPseudoMagic.end(), magic) != kPseudoMagic.end()) return true;
  if (magic != kTmpfsMagic && magic != kRamfsMagic) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return mounted_type_of(st.st_dev) == "devtmpfs";
}

// A single component: no separator, not empty, not "." or "..", no NUL.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Whether every component of `relative` is a plain name.
bool plain_relative(const std::filesystem::path& relative) {
  if (relative.is_absolute()) return false;
  for (const auto& part : relative) {
    if (!is_plain_name(part.native())) return false;
  }
  return true;
}

// Set once the kernel turned out to have no openat2 (or a filter forbids it).
std::atomic<bool> g_no_openat2{false};

// Opens `relative` below the folder `base`, `flags` for the last component:
// never through a link, never out of the folder. The handle, or -errno.
int open_below(int base, const std::filesystem::path& relative, int flags) {
  if (relative.empty()) {
    const int fd = ::openat(base, ".", flags);
    return fd >= 0 ? fd : -errno;
  }
  if (!plain_relative(relative)) return -EINVAL;
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -errno;
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  // One component at a time, each opened without following a link.
  int at = base;
  auto part = relative.begin();
  auto last = std::prev(relative.end());
  for (; part != last; ++part) {
    const int next = ::openat(at, part->c_str(), kFolderFlags);
    const int error = errno;
    if (at != base) ::close(at);
    if (next < 0) return -error;
    at = next;
  }
  const int fd = ::openat(at, last->c_str(), flags);
  const int error = errno;
  if (at != base) ::close(at);
  return fd >= 0 ? fd : -error;
}

// Runs `call` with the person's file rights on this thread (with the
// process's own when there is no person); a call that could not be made as
// the person fails with that reason.
template <class Call>
auto as_person(const std::shared_ptr<const user_access::Identity>& who, Call call)
    -> std::expected<decltype(call()), IoError> {
  if (!who) return call();
  auto acting = user_access::ActingAs::begin(*who);
  if (!acting) return std::unexpected(IoError::other(acting.error()));
  return call();
}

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

}  // namespace app_lib::platform::fs

namespace app_lib::platform::fd {

int open_folder_without_links(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) {
    errno = EINVAL;
    return -1;
  }
  if (!fs::g_no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    fs::g_no_openat2.store(true, std::memory_order_relaxed);
  }
  // One component at a time from the root, each opened without following.
  int current = ::open("/", fs::kFolderFlags);
  for (const auto& part : folder.relative_path()) {
    if (current < 0) break;
    const std::string name = part.native();
    if (name.empty() || name == ".") continue;
    const int next = ::openat(current, name.c_str(), fs::kFolderFlags);
    const int saved = errno;
    ::close(current);
    errno = saved;
    current = next;
  }
  return current;
}

}  // namespace app_lib::platform::fd

namespace app_lib::platform::fs {

std::string own_bytes(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path path_of_bytes(std::string_view bytes) {
  return std::filesystem::path(std::string(bytes));
}

std::expected<FileFacts, IoError> facts_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return facts_from(st, path.filename().native());
}

std::expected<Directory, IoError> Directory::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return Directory(fd);
}

std::expected<Directory, IoError> Directory::open_no_links(const std::filesystem::path& path,
                                                           std::shared_ptr<const user_access::Identity> as) {
  auto fd = as_person(as, [&] {
    const int opened = fd::open_folder_without_links(path);
    return opened >= 0 ? opened : -errno;
  });
  if (!fd) return std::unexpected(fd.error());
  if (*fd < 0) return std::unexpected(IoError::from_errno(-*fd));
  return Directory(*fd, std::move(as));
}

std::expected<std::filesystem::path, IoError> Directory::real_path() const {
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  std::array<char, 4097> target{};
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (n < 0) return std::unexpected(IoError::from_errno(errno));
  const std::string_view text(target.data(), static_cast<std::size_t>(n));
  if (static_cast<std::size_t>(n) >= target.size() - 1)
    return std::unexpected(IoError::from_errno(ENAMETOOLONG));
  // A removed folder reads "/path (deleted)"; one outside this process's root
  // reads without a leading "/".
  if (text.empty() || text.front() != '/' || text.ends_with(" (deleted)"))
    return std::unexpected(IoError::from_errno(ENOENT));
  return std::filesystem::path(std::string(text));
}

bool leads_through_link(const IoError& error) {
  return error.os_code == ELOOP;
}

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), as_(std::move(other.as_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    as_ = std::move(other.as_);
  }
  return *this;
}

Directory::~Directory() {
  close_fd(fd_);
}

std::expected<Directory, IoError> Directory::open_child(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(IoError::from_errno(EINVAL));
  std::string owned(name);
  auto fd = as_person(as_, [&] {
    const int opened = ::openat(fd_, owned.c_str(), kFolderFlags);
    return opened >= 0 ? opened : -errno;
  });
  if (!fd) return std::unexpected(fd.error());
  if (*fd < 0) return std::unexpected(IoError::from_errno(-*fd));
  return Directory(*fd, as_);
}

std::expected<std::vector<DirEntry>, IoError> Directory::entries() const {
  auto listed = as_person(as_, [this] { return own_entries(); });
  if (!listed) return std::unexpected(listed.error());
  return std::move(*listed);
}

std::expected<std::vector<DirEntry>, IoError> Directory::own_entries() const {
  // A fresh open of "." gives the listing its own position, so two listings of
  // one folder never share a read offset.
  int fd = ::openat(fd_, ".", kFolderFlags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  DirStream stream(dir);
  std::vector<DirEntry> out;
  for (;;) {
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

std::expected<FileFacts, IoError> Directory::facts_of_child(std::string_view name) const {
  if (!is_plain_name(name)) return std::unexpected(IoError::from_errno(EINVAL));
  const std::string owned(name);
  struct stat st {};
  auto looked = as_person(
      as_, [&] { return ::fstatat(fd_, owned.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno; });
  if (!looked) return std::unexpected(looked.error());
  if (*looked != 0) return std::unexpected(IoError::from_errno(*looked));
  return facts_from(st, name);
}

std::expected<ReadFile, IoError> ReadFile::adopt(int fd, std::string_view name, bool refuse_pseudo) {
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
  if (refuse_pseudo && pseudo_file_system(fd)) {
    ::close(fd);
    return std::unexpected(IoError::other("This file stands for the system's own state, not stored data."));
  }
  return ReadFile(fd, facts_from(st, name));
}

std::expected<ReadFile, IoError> ReadFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), kFileFlags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return adopt(fd, path.filename().native(), false);
}

std::expected<ReadFile, IoError> ReadFile::open_stored(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), kFileFlags);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return adopt(fd, path.filename().native(), true);
}

bool Directory::on_pseudo_file_system() const {
  return pseudo_file_system(fd_);
}

std::expected<Directory, IoError> Directory::open_folder_below(const std::filesystem::path& relative) const {
  auto fd = as_person(as_, [&] { return open_below(fd_, relative, kFolderFlags); });
  if (!fd) return std::unexpected(fd.error());
  if (*fd < 0) return std::unexpected(IoError::from_errno(-*fd));
  return Directory(*fd, as_);
}

std::expected<ReadFile, IoError> Directory::open_file_below(const std::filesystem::path& relative) const {
  if (relative.empty()) return std::unexpected(IoError::from_errno(EINVAL));
  auto fd = as_person(as_, [&] { return open_below(fd_, relative, kFileFlags); });
  if (!fd) return std::unexpected(fd.error());
  if (*fd < 0) return std::unexpected(IoError::from_errno(-*fd));
  return ReadFile::adopt(*fd, relative.filename().native(), true);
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

std::expected<std::size_t, IoError> ReadFile::read_at(std::uint64_t offset,
                                                      std::span<std::uint8_t> buffer) const {
  return fd::fill(buffer, [&](std::uint8_t* data, std::size_t count, std::size_t done) {
    return ::pread(fd_, data, count, static_cast<off_t>(offset + done));
  });
}

namespace {

// Flushes an open folder so that the names just made in it are on the disk. A
// file system that cannot flush a folder at all says so with EINVAL and
// counts as flushed (its names are as safe as it can make them); any other
// failure means the new names may not survive a crash, and is reported.
std::expected<void, IoError> flush_open_folder(int dir) {
  if (::fsync(dir) == 0 || errno == EINVAL) return {};
  return std::unexpected(IoError::from_errno(errno));
}

// Opens and flushes the folder that holds `path`.
std::expected<void, IoError> flush_folder_of(const std::filesystem::path& path) {
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(IoError::from_errno(errno));
  auto flushed = flush_open_folder(dir);
  ::close(dir);
  return flushed;
}

}  // namespace

std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = NewFile::create(path, 0600, NewFile::Temp::Fixed);
  if (!file) return std::unexpected(file.error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto written = file->write({data, bytes.size()}); !written) return std::unexpected(written.error());
  return file->commit();
}

std::expected<void, IoError> replace_files(std::span<const FileBytes> files) {
  std::vector<std::filesystem::path> written;
  written.reserve(files.size());
  const auto fail = [&](int error, std::size_t renamed) {
    for (std::size_t i = renamed; i < written.size(); ++i) ::unlink(written[i].c_str());
    return std::unexpected(IoError::from_errno(error));
  };
  for (const FileBytes& file : files) {
    std::filesystem::path name = file.path;
    name += ".new";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno, 0);
    written.push_back(name);
    std::size_t done = 0;
    while (done < file.bytes.size()) {
      const ssize_t n = ::write(fd, file.bytes.data() + done, file.bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        return fail(error, 0);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR) return fail(errno, 0);
  }
  // The folders, each once: one flush of the file system that holds each
  // before the renames, one flush of each folder after them.
  std::vector<std::filesystem::path> parents;
  for (const FileBytes& file : files) {
    auto parent = file.path.has_parent_path() ? file.path.parent_path() : std::filesystem::path(".");
    if (std::find(parents.begin(), parents.end(), parent) == parents.end())
      parents.push_back(std::move(parent));
  }
  std::vector<int> folders;
  const auto close_folders = [&] {
    for (int fd : folders) ::close(fd);
  };
  for (const auto& parent : parents) {
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      close_folders();
      return fail(error, 0);
    }
    folders.push_back(fd);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::rename(written[i].c_str(), files[i].path.c_str()) != 0) {
      const int error = errno;
      close_folders();
      return fail(error, i);
    }
  }
  // Every file is renamed by now: a folder that cannot be flushed leaves them
  // in place (the old bytes are gone) but is reported, as they may not
  // survive a crash.
  std::expected<void, IoError> flushed;
  for (int fd : folders) {
    auto each = flush_open_folder(fd);
    if (!each && flushed) flushed = std::move(each);
  }
  close_folders();
  return flushed;
}

std::expected<NewFile, IoError> NewFile::create(const std::filesystem::path& path, unsigned mode, Temp temp) {
  const auto mode_bits = static_cast<mode_t>(mode & 07777);
  if (temp == Temp::Fixed) {
    std::filesystem::path name = path;
    name += ".new";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode_bits);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return NewFile(fd, name, path);
  }
  std::random_device seed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto name = path.parent_path() / fmt::format(".{}.{:08x}.new", path.filename().native(), seed());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_bits);
    if (fd >= 0) return NewFile(fd, name, path);
    if (errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      path_(std::move(other.path_)),
      written_(std::exchange(other.written_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::move(other.temp_);
    path_ = std::move(other.path_);
    written_ = std::exchange(other.written_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

NewFile::~NewFile() {
  discard();
}

void NewFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
  fd_ = -1;
}

std::expected<void, IoError> NewFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, IoError> NewFile::reserve(std::uint64_t bytes) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  if (bytes <= reserved_ || bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return {};
  // The file's length becomes `bytes` at once: what is written later lands
  // on blocks already allocated, and `trim` cuts off what stays unwritten.
  // No room is told now; anything else (a file system that cannot, a size
  // past a limit) is left to the writes, which meet it as they would have.
  if (::fallocate(fd_, 0, 0, static_cast<off_t>(bytes)) != 0) {
    if (errno == ENOSPC || errno == EDQUOT || errno == EIO)
      return std::unexpected(IoError::from_errno(errno));
    return {};
  }
  reserved_ = bytes;
  return {};
}

bool NewFile::trim() {
  if (reserved_ <= written_) return true;
  if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0) return false;
  reserved_ = written_;
  return true;
}

std::expected<void, IoError> NewFile::set_permissions(unsigned bits) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  if (::fchmod(fd_, static_cast<mode_t>(bits & 0777)) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> NewFile::set_modified(FileTime when) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  const auto ns = when.time_since_epoch().count();
  struct timespec times[2] = {{0, UTIME_OMIT}, {}};
  times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    --times[1].tv_sec;
  }
  if (::futimens(fd_, times) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<AppendFile, IoError> AppendFile::create(const std::filesystem::path& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(mode & 0777));
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> AppendFile::append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  errno = 0;
  if (!fd::write_all(fd_, bytes.data(), bytes.size()))
    return std::unexpected(IoError::from_errno(errno != 0 ? errno : EIO));
  return {};
}

bool AppendFile::gone() const {
  struct stat st {};
  return fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_nlink == 0;
}

void AppendFile::start_writeback() {
  if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::expected<void, IoError> AppendFile::flush_to_disk() {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  if (::fsync(fd_) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

void NewFile::start_writeback() {
  if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::expected<void, IoError> NewFile::flush_to_disk() {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  if (!trim() || ::fsync(fd_) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> NewFile::commit(FolderFlush folder, ContentsFlush contents) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  // The caller's flush covers the bytes, but a length cut back only now is
  // not covered by it.
  const bool flushed = contents == ContentsFlush::ByCaller && reserved_ <= written_;
  if (!trim() || (!flushed && ::fsync(fd_) != 0)) {
    const int err = errno;
    discard();
    return std::unexpected(IoError::from_errno(err));
  }
  ::close(fd_);
  fd_ = -1;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  if (folder == FolderFlush::ByCaller) return {};
  // The file stands under its name now, so a failed folder flush leaves it
  // there but is reported: its name may not survive a crash.
  return flush_folder_of(path_);
}

std::expected<void, IoError> NewFile::commit_all(std::span<NewFile* const> files, std::size_t* renamed) {
  std::size_t unused = 0;
  if (renamed == nullptr) renamed = &unused;
  *renamed = 0;
  // Every file's bytes start for the disk before the first flush, so that
  // one flush's journal commit takes the others' block maps too and the
  // later flushes find little left.
  for (NewFile* file : files) {
    if (file->fd_ >= 0 && file->trim()) (void)::sync_file_range(file->fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  for (NewFile* file : files) {
    if (file->fd_ >= 0 && file->trim() && ::fsync(file->fd_) == 0) continue;
    const int err = file->fd_ < 0 ? EBADF : errno;
    for (NewFile* each : files) each->discard();
    return std::unexpected(IoError::from_errno(err));
  }
  // One file of each folder, whose folder is flushed once.
  std::vector<const std::filesystem::path*> parents;
  for (std::size_t i = 0; i < files.size(); ++i) {
    NewFile& file = *files[i];
    ::close(file.fd_);
    file.fd_ = -1;
    if (::rename(file.temp_.c_str(), file.path_.c_str()) != 0) {
      const int err = errno;
      ::unlink(file.temp_.c_str());
      for (std::size_t later = i + 1; later < files.size(); ++later) files[later]->discard();
      return std::unexpected(IoError::from_errno(err));
    }
    ++*renamed;
    if (std::none_of(parents.begin(), parents.end(), [&](const std::filesystem::path* each) {
          return each->parent_path() == file.path_.parent_path();
        }))
      parents.push_back(&file.path_);
  }
  std::expected<void, IoError> flushed;
  for (const std::filesystem::path* path : parents) {
    auto each = flush_folder_of(*path);
    if (!each && flushed) flushed = std::move(each);
  }
  return flushed;
}

// The clone request of the file systems that share blocks between files;
// spelled here, as the kernel header that has it clashes with the C library's.
#ifndef FICLONE
#define FICLONE _IOW(0x94, 9, int)
#endif

namespace {

// The largest piece one copy call moves, so a huge file is not one call.
constexpr std::size_t kKernelCopyPiece = std::size_t{64} << 20;
constexpr std::size_t kPlainCopyBlock = std::size_t{1} << 20;

// Moves the bytes from `offset` on with read and write.
std::expected<std::uint64_t, IoError> copy_by_reading(int from, int to, std::uint64_t offset) {
  std::vector<std::uint8_t> block(kPlainCopyBlock);
  for (;;) {
    auto got = fd::fill(block, [&](std::uint8_t* data, std::size_t count, std::size_t done) {
      return ::pread(from, data, count, static_cast<off_t>(offset + done));
    });
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return offset;
    errno = 0;
    if (!fd::write_all(to, block.data(), *got))
      return std::unexpected(IoError::from_errno(errno != 0 ? errno : EIO));
    offset += *got;
  }
}

// Whether a failed kernel copy says only that this pair of files cannot be
// copied that way (another file system, a kernel without it).
bool copy_not_offered(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EPERM || error == ETXTBSY || error == EBADF;
}

std::expected<std::uint64_t, IoError> copy_descriptor(int from, int to, CopyWay way) {
  if (way == CopyWay::ReadWrite) return copy_by_reading(from, to, 0);
  if (::ioctl(to, FICLONE, from) == 0) {
    struct stat st {};
    if (::fstat(to, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }
  loff_t in = 0;
  loff_t out = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, &in, to, &out, kKernelCopyPiece, 0);
    if (n > 0) continue;
    if (n == 0) return static_cast<std::uint64_t>(in);
    if (errno == EINTR) continue;
    // What the kernel copied stays; the rest goes the plain way.
    if (copy_not_offered(errno) && in == out)
      return copy_by_reading(from, to, static_cast<std::uint64_t>(in));
    return std::unexpected(IoError::from_errno(errno));
  }
}

}  // namespace

std::expected<std::uint64_t, IoError> copy_to_new_file(const ReadFile& from, const std::filesystem::path& to,
                                                       unsigned mode, CopyWay way, Writeback writeback) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return std::unexpected(IoError::from_errno(errno));
  auto copied = copy_descriptor(from.fd_, out, way);
  if (copied && ::fchmod(out, mode & 0777) != 0) copied = std::unexpected(IoError::from_errno(errno));
  if (copied && writeback == Writeback::Start) (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(out) != 0 && copied) copied = std::unexpected(IoError::from_errno(errno));
  return copied;
}

std::expected<std::string, IoError> read_text_up_to(const std::filesystem::path& path, std::size_t limit) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  // Read straight into the text, in steps that start small (most files
  // read this way are a line or a page) and grow with the file.
  std::string text;
  std::size_t step = 4096;
  while (text.size() <= limit) {
    const std::size_t at = text.size();
    text.resize(at + step);
    auto got = file->read({reinterpret_cast<std::uint8_t*>(text.data() + at), step});
    if (!got) return std::unexpected(got.error());
    text.resize(at + *got);
    // A read is short only at the end of the file.
    if (*got < step) break;
    step = std::min<std::size_t>(step * 2, 1 << 20);
  }
  return text;
}

std::string ReadFile::owner_sid() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
  return processes::sid_for_account(st.st_uid);
}

}  // namespace app_lib::platform::fs
