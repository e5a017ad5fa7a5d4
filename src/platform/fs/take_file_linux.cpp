/*
 * Takes a file away in one of two ways: staged in a private folder and then removed, or moved to
 * the desktop trash with a record of where it was. Both open the file's folder without links and
 * work relative to that descriptor, and both move names with `move_no_replace` into folders opened
 * by `open_private_folder`. A `HeldFile` is opened, read, staged, and then either removed for good
 * or put back; dropping it while staged puts the name back. The trash side first chooses a place
 * on the file's own mount, then writes the record, then moves the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fd_linux.h"
#include "platform/fs/mount_table.h"
#include "platform/system/paths.h"
#include "platform/fs/take_file.h"
#include "platform/fs/trash.h"

namespace app_lib::platform {

namespace {

// O_NOFOLLOW with O_DIRECTORY makes the open fail when the last component is a link or anything
// but a folder.
constexpr int kNoLinkFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The code is passed in, not read from errno here, because callers close descriptors first and
// close may change errno.
take::TakeError take_failure(take::Refusal kind, int code) {
  return take::TakeError{kind, IoError::from_errno(code)};
}

// Inode numbers are unique within one file system only, so the device has to match too.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves a name without ever replacing what is at the target.
int move_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  // On failure errno is left for the caller: `stage` tells EXDEV and ENOENT from the rest by it.
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: look first, then move.
  struct stat st {};
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str());
}

// A folder that only this account can enter, made when missing; relative to
// `at` (AT_FDCWD for an absolute path).
int open_private_folder(int at, const char* path) {
  // EEXIST is no failure here: a folder that already exists goes through the same checks below as
  // a new one.
  if (::mkdirat(at, path, 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(at, path, kNoLinkFolderFlags);
  if (fd < 0) return -1;
  struct stat st {};
  // An existing folder must belong to this account and give group and others nothing: 0700 & 077
  // is 0 and passes, 0755 & 077 is 055 and is refused.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    // Set after the close, since a refusal by owner or mode comes from a successful fstat, which
    // leaves no errno of its own.
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

}  // namespace app_lib::platform

namespace app_lib::platform::take {

// Opens the folder first and the file within it, and keeps both descriptors: the file's for
// reading and identity, the folder's for later renames. Until the object is built at the end,
// every failure has to close what is already open.
std::expected<HeldFile, TakeError> HeldFile::open(const std::filesystem::path& path) {
  if (!path.is_absolute() || !path.has_filename())
    return std::unexpected(take_failure(Refusal::Open, EINVAL));
  const std::string name = path.filename().native();
  if (name == "." || name == "..") return std::unexpected(take_failure(Refusal::NotAFile, EISDIR));
  const int folder = fd::open_folder_without_links(path.parent_path());
  if (folder < 0) return std::unexpected(take_failure(Refusal::Open, errno));
  // O_NONBLOCK keeps a FIFO at the name from holding the open until a writer comes; its kind is
  // checked afterwards. Reads of a regular file are not changed by it.
  const int file = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    const int code = errno;
    ::close(folder);
    // ELOOP is what O_NOFOLLOW gives for a link at the name, so it is told apart from an ordinary
    // failure to open.
    return std::unexpected(take_failure(code == ELOOP ? Refusal::NotAFile : Refusal::Open, code));
  }
  struct stat st {};
  if (::fstat(file, &st) != 0) {
    const int code = errno;
    ::close(file);
    ::close(folder);
    return std::unexpected(take_failure(Refusal::Io, code));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(file);
    ::close(folder);
    return std::unexpected(take_failure(Refusal::NotAFile, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  // Kind, size, identity and time come from the open descriptor. The attributes alone are asked
  // for by path, and when that fails they keep their default and the open still succeeds.
  auto facts = fs::facts_of(path);
  fs::FileFacts held;
  held.kind = fs::FileKind::file;
  held.size = static_cast<std::uint64_t>(st.st_size);
  held.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  held.modified =
      fs::FileTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  if (facts) held.attributes = facts->attributes;
  // From here the object owns both descriptors.
  return HeldFile(folder, file, name, held);
}

bool HeldFile::removable_by(const user_access::Identity& who) const {
  return user_access::may_remove_in(folder_, who, owner());
}

// Asked of the descriptor at each call, so it gives the present owner even after the name has been
// moved.
std::optional<std::uint32_t> HeldFile::owner() const {
  struct stat st {};
  if (::fstat(file_, &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_uid);
}

// 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
// becomes 0644. The time is in nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
user_access::FileOrigin HeldFile::origin() const {
  struct stat st {};
  if (::fstat(file_, &st) != 0) return {};
  return {static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
          static_cast<std::uint32_t>(st.st_mode & 07777),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The source is left with -1 in its descriptors, so its destructor neither closes them nor moves a
// staged name back.
HeldFile::HeldFile(HeldFile&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      file_(std::exchange(other.file_, -1)),
      name_(std::move(other.name_)),
      facts_(other.facts_),
      staging_(std::exchange(other.staging_, -1)),
      staged_name_(std::move(other.staged_name_)),
      fallback_name_(std::move(other.fallback_name_)) {}

// What this object held is let go first, which also puts back a name it had staged; without the
// self check, a self-assignment would close its own descriptors.
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    close_all();
    folder_ = std::exchange(other.folder_, -1);
    file_ = std::exchange(other.file_, -1);
    name_ = std::move(other.name_);
    facts_ = other.facts_;
    staging_ = std::exchange(other.staging_, -1);
    staged_name_ = std::move(other.staged_name_);
    fallback_name_ = std::move(other.fallback_name_);
  }
  return *this;
}

HeldFile::~HeldFile() {
  close_all();
}

// The name is put back before `folder_` is closed, because `unstage` renames into that folder. A
// failure to do so is dropped, as there is no one to report it to in a destructor.
void HeldFile::close_all() {
  if (staging_ >= 0) (void)unstage();
  if (file_ >= 0) ::close(file_);
  if (folder_ >= 0) ::close(folder_);
  file_ = folder_ = -1;
}

std::expected<std::size_t, IoError> HeldFile::read(std::span<std::uint8_t> buffer) {
  return fd::read_full(file_, buffer);
}

// Chooses a staging folder, renames the file into it, and then checks what was moved. The check
// has to follow the rename, since a rename acts on whatever the name stands for at that moment.
// `staging_` stays open on success only and marks the object as staged.
std::expected<void, TakeError> HeldFile::stage(const std::filesystem::path& staging,
                                               const std::string& fallback_name,
                                               const std::string& staging_name) {
  if (staging_ >= 0) return std::unexpected(take_failure(Refusal::Io, EBUSY));
  struct stat held {};
  if (::fstat(file_, &held) != 0) return std::unexpected(take_failure(Refusal::Io, errno));

  int folder = open_private_folder(AT_FDCWD, staging.c_str());
  struct stat st {};
  // A rename cannot cross file systems, so a staging folder on another device is given up before
  // it is tried.
  if (folder >= 0 && (::fstat(folder, &st) != 0 || st.st_dev != held.st_dev)) {
    ::close(folder);
    folder = -1;
  }
  // An earlier round of staging may have left its name here, and a set name means the folder is
  // removed afterwards.
  fallback_name_.clear();
  if (folder < 0) {
    folder = open_private_folder(folder_, fallback_name.c_str());
    if (folder < 0) return std::unexpected(take_failure(Refusal::Io, errno));
    fallback_name_ = fallback_name;
  }
  staging_ = folder;
  int moved_here = move_no_replace(folder_, name_, staging_, staging_name);
  // The same file system reached through another mount (a bind mount) takes
  // no rename from the staging folder either: the file's own folder does.
  if (moved_here != 0 && errno == EXDEV && fallback_name_.empty()) {
    ::close(staging_);
    staging_ = open_private_folder(folder_, fallback_name.c_str());
    if (staging_ < 0) return std::unexpected(take_failure(Refusal::Io, errno));
    fallback_name_ = fallback_name;
    moved_here = move_no_replace(folder_, name_, staging_, staging_name);
  }
  if (moved_here != 0) {
    const int code = errno;
    ::close(staging_);
    staging_ = -1;
    // AT_REMOVEDIR removes an empty folder only, so one that still holds other staged files stays.
    if (!fallback_name_.empty()) (void)::unlinkat(folder_, fallback_name_.c_str(), AT_REMOVEDIR);
    // ENOENT means the name is gone from the folder although the file is still open, which counts
    // as Replaced.
    return std::unexpected(take_failure(code == ENOENT ? Refusal::Replaced : Refusal::Io, code));
  }
  staged_name_ = staging_name;
  struct stat moved {};
  if (::fstatat(staging_, staged_name_.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(moved, held)) {
    // If the wrong entry cannot be moved back, that failure is reported in place of Replaced,
    // since the promise that it was put back would not hold.
    if (auto back = unstage(); !back) return std::unexpected(TakeError{Refusal::Io, back.error()});
    return std::unexpected(take_failure(Refusal::Replaced, ESTALE));
  }
  return {};
}

// Does nothing when no name is staged. The staged state ends even when the move fails, for example
// with EEXIST because a new file has taken the old name; the entry then stays in the staging
// folder and a later call does not try again.
std::expected<void, IoError> HeldFile::unstage() {
  if (staging_ < 0) return {};
  const int moved = move_no_replace(staging_, staged_name_, folder_, name_);
  // Saved before the close and the folder's removal, both of which may change errno.
  const int code = errno;
  ::close(staging_);
  staging_ = -1;
  if (!fallback_name_.empty()) (void)::unlinkat(folder_, fallback_name_.c_str(), AT_REMOVEDIR);
  if (moved != 0) return std::unexpected(IoError::from_errno(code));
  return {};
}

std::expected<void, IoError> HeldFile::remove_staged() {
  if (staging_ < 0) return std::unexpected(IoError::from_errno(ENOENT));
  // On failure the name remains staged, so the caller may try again or let the destructor put it
  // back.
  if (::unlinkat(staging_, staged_name_.c_str(), 0) != 0) return std::unexpected(IoError::from_errno(errno));
  ::close(staging_);
  staging_ = -1;
  if (!fallback_name_.empty()) (void)::unlinkat(folder_, fallback_name_.c_str(), AT_REMOVEDIR);
  return {};
}

}  // namespace app_lib::platform::take

namespace app_lib::platform::trash {

namespace {

// A path for the info file's Path key: bytes outside the URL's unreserved set
// and "/" are written as %XX.
std::string encode_path(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up format as two hex digits: a blank becomes %20 and the
    // UTF-8 bytes C3 A9 become %C3%A9.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '/' || b == '-' ||
        b == '_' || b == '.' || b == '~') {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32] = {};
  // Local time without a zone; the 19 characters fit the buffer with room to spare.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The path with its links resolved as far as it exists; as given when even
// that fails.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// Closes whichever of the two was opened, so `open_trash` can fail halfway without closing
// anything itself.
struct TrashFolders {
  int files = -1;
  int info = -1;
  ~TrashFolders() {
    if (files >= 0) ::close(files);
    if (info >= 0) ::close(info);
  }
};

// Opens the trash and its two subfolders, making them when missing; all three must pass the
// private folder checks. Parent folders are made only with `make_top`, and an error there is
// ignored because the open that follows fails in its turn.
bool open_trash(const std::filesystem::path& top, TrashFolders& out, bool make_top) {
  if (make_top) {
    std::error_code ec;
    std::filesystem::create_directories(top.parent_path(), ec);
  }
  const int base = open_private_folder(AT_FDCWD, top.c_str());
  if (base < 0) return false;
  out.files = open_private_folder(base, "files");
  out.info = open_private_folder(base, "info");
  ::close(base);
  return out.files >= 0 && out.info >= 0;
}

}  // namespace

// Empty when there is no data folder, which `place_for` reads as having no home trash.
std::filesystem::path home_trash() {
  auto data = local_app_data();
  return data ? *data / "Trash" : std::filesystem::path();
}

// The home trash serves when it shares the folder's mount point, so that the move is a plain
// rename. Otherwise, for /mnt/usb/docs on a mount at /mnt/usb and uid 1000, the answer is
// /mnt/usb/.Trash-1000 with `home` false.
Place place_for(const std::filesystem::path& folder, const std::filesystem::path& home_trash,
                std::span<const mounts::Mount> table, unsigned uid) {
  auto top = mounts::mount_point_of(table, folder);
  if (top.empty()) top = folder.root_path();
  if (!home_trash.empty()) {
    auto home_top = mounts::mount_point_of(table, home_trash);
    if (home_top.empty()) home_top = home_trash.root_path();
    if (home_top == top) return {home_trash, top, true};
  }
  return {top / fmt::format(".Trash-{}", uid), top, false};
}

// Both paths are resolved first, because `mount_point_of` compares components and would be misled
// by a link to another mount.
Place place_for(const std::filesystem::path& folder) {
  const auto home = home_trash();
  return place_for(resolved(folder), home.empty() ? home : resolved(home), mounts::read(), ::geteuid());
}

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
  if (!path.is_absolute() || !path.has_filename())
    return std::unexpected(std::string("Only a file named by its full path goes to the trash."));
  const std::string name = path.filename().native();
  const int folder = fd::open_folder_without_links(path.parent_path());
  if (folder < 0)
    return std::unexpected(fmt::format("Its folder could not be opened: {}", std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{folder};
  struct stat file {};
  if (::fstatat(folder, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(std::string("It is no longer there."));

  // The home trash when it is on the file's mount, else the top folder's own
  // trash for this account.
  TrashFolders trash;
  std::string shown_path = path.native();
  const auto place = place_for(path.parent_path());
  if (!open_trash(place.trash, trash, place.home)) {
    return std::unexpected(std::string(
        "This drive has no trash that Corvantis can use, so the file was not deleted. Quarantine it "
        "instead."));
  }
  // The home trash records the full path, a mount's own trash one relative to its top:
  // /mnt/usb/docs/a.txt becomes docs/a.txt.
  if (!place.home) shown_path = resolved(path).lexically_relative(place.top).native();

  // Claims a free name in the trash by making its info file first.
  std::string target;
  int info = -1;
  // The names tried are a.txt, a.txt.2, a.txt.3 and so on up to a.txt.1000. O_EXCL lets just one
  // process make a given record, so EEXIST means the name is claimed and the next is tried.
  for (int n = 1; n <= 1000 && info < 0; ++n) {
    target = n == 1 ? name : fmt::format("{}.{}", name, n);
    struct stat taken {};
    // A file may lie in the trash without a record, so a free record name alone is not enough.
    if (::fstatat(trash.files, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    info =
        ::openat(trash.info, (target + ".trashinfo").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (info < 0 && errno != EEXIST)
      return std::unexpected(fmt::format("The trash could not take it: {}", std::strerror(errno)));
  }
  if (info < 0)
    return std::unexpected(std::string("The trash could not take it: no free name is left there."));
  const std::string text =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_path(shown_path), deletion_date());
  // A short write counts as a failure, and the record is synced before the file moves, so a file
  // in the trash does not go there ahead of its record.
  const bool written =
      ::write(info, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(info) == 0;
  ::close(info);
  const std::string info_name = target + ".trashinfo";
  if (!written) {
    (void)::unlinkat(trash.info, info_name.c_str(), 0);
    return std::unexpected(std::string("The trash could not take it: its record could not be written."));
  }
  // Should the move fail, the record is removed again, so that none is left for a file that never
  // arrived.
  if (move_no_replace(folder, name, trash.files, target) != 0) {
    const int code = errno;
    (void)::unlinkat(trash.info, info_name.c_str(), 0);
    return std::unexpected(fmt::format("It could not be moved to the trash: {}", std::strerror(code)));
  }
  return {};
}

}  // namespace app_lib::platform::trash
