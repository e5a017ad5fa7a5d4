/*
 * Describes files through statx, names the places where junk gathers, and deletes or trashes
 * single entries on Linux. Listing a folder and asking about one path share the same conversion,
 * so kinds, attributes and times mean the same in both. Moving to the trash runs in a fixed order:
 * the open-file check, the making of the trash folder, the claim of a free name through its info
 * note, and last the rename. Operations that can fail hand back an IoError, while the yes-or-no
 * questions settle a failed system call with a fixed answer. No state is kept here between calls.
 */
#include "platform/fs/file_care.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/devices/host_sources.h"
#include "platform/fs/fd_linux.h"
#include "platform/fs/trash.h"
#include "platform/system/paths.h"

namespace app_lib::platform::care {

namespace stdfs = std::filesystem;
namespace attr = fs::attr;

namespace {

using Fd = fd::Owned;

FileTime time_of(const struct statx_timestamp& t) {
  return FileTime(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

// Maps Unix facts onto Windows-style attributes. Size is filled in for regular files alone, so
// folders and links report 0, and a device, socket or FIFO keeps the kind `other`.
Entry entry_of(const struct statx& st, std::string name) {
  Entry e;
  e.name = std::move(name);
  const auto mode = st.stx_mode;
  if (S_ISREG(mode)) {
    e.kind = FileKind::file;
    e.size = st.stx_size;
  } else if (S_ISDIR(mode)) {
    e.kind = FileKind::folder;
    e.attributes |= attr::directory;
  } else if (S_ISLNK(mode)) {
    e.kind = FileKind::link;
    e.link = true;
    e.attributes |= attr::reparse_point;
  }
  // Read-only means that nobody has a write bit: mode 0444 gets the attribute, 0644 does not,
  // because the owner's 0200 remains.
  if ((mode & 0222) == 0) e.attributes |= attr::readonly;
  if (!e.name.empty() && e.name.front() == '.') e.attributes |= attr::hidden;
  e.modified = time_of(st.stx_mtime);
  // The kernel sets this bit in the returned mask only when it really filled in the birth time;
  // without the test a missing time would read as 1970.
  if (st.stx_mask & STATX_BTIME) e.created = time_of(st.stx_btime);
  e.owner = st.stx_uid;
  return e;
}

// `name` is looked up relative to `dir`, while `shown` is just the name stored in the entry, so
// the two may differ.
std::expected<Entry, IoError> statx_at(int dir, const char* name, int flags, std::string shown) {
  struct statx st {};
  if (::statx(dir, name, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return entry_of(st, std::move(shown));
}

// True when some process lists the file among its open files.
bool open_in_some_process(const struct stat& target) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    dirent* p = ::readdir(proc);
    if (!p) break;
    // Process folders are the ones named by a number; the rest of /proc is passed over.
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const std::string fds = fmt::format("/proc/{}/fd", p->d_name);
    DIR* dir = ::opendir(fds.c_str());
    // The descriptors of a process this account may not inspect cannot be listed, so that process
    // is skipped.
    if (!dir) continue;
    while (dirent* f = ::readdir(dir)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      // Flags of 0 follow the descriptor's link to the open file itself. Device and inode together
      // identify it, whatever name it was opened by.
      if (::fstatat(::dirfd(dir), f->d_name, &st, 0) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino) {
        found = true;
        break;
      }
    }
    ::closedir(dir);
  }
  ::closedir(proc);
  return found;
}

// Encodes byte by byte, so a space becomes %20 and a UTF-8 "é" becomes %C3%A9. A line break turns
// into %0A, which keeps the path on one line of the note, and "/" stays readable.
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The trash folder for a file: the person's own when it lies on the same
// mount, else "<top>/.Trash-<uid>" of the file's mount.
std::optional<stdfs::path> trash_folder(const stdfs::path& file) {
  const auto place = trash::place_for(file.parent_path());
  if (place.home) {
    std::error_code ec;
    // make_trash creates one level at a time with mkdir, so the folders above a home trash must
    // exist first.
    stdfs::create_directories(place.trash.parent_path(), ec);
  }
  return place.trash;
}

bool make_trash(const stdfs::path& trash) {
  // The trash itself comes first, since mkdir cannot make "files" or "info" without it.
  for (const stdfs::path& folder : {trash, trash / "files", trash / "info"}) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // An existing name passes mkdir's EEXIST, so what stands there is checked: a link, a plain
    // file or another account's folder is refused.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  }
  return true;
}

}  // namespace

FileTime now() {
  auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  if (const char* shift = std::getenv("CORVANTIS_CLOCK_SHIFT")) {
    char* end = nullptr;
    const long long seconds = std::strtoll(shift, &end, 10);
    // The shift counts only if the whole text is a number: "-3600" sets the clock back an hour,
    // "60s" is ignored.
    if (end && *end == '\0') t += std::chrono::seconds(seconds);
  }
  return t;
}

std::expected<std::vector<Entry>, IoError> list(const stdfs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(IoError::from_errno(errno));
  // fdopendir takes over the descriptor it is given and closedir closes it, so the stream gets a
  // duplicate and `dir` stays open for the statx calls.
  const int listing_fd = ::dup(dir.get());
  DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
  if (!listing) {
    if (listing_fd >= 0) ::close(listing_fd);
    return std::unexpected(IoError::from_errno(errno));
  }
  std::vector<Entry> out;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared here and again after each entry, because a failed statx would otherwise pass for a
  // failed listing.
  errno = 0;
  while (dirent* d = ::readdir(listing)) {
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    auto e = statx_at(dir.get(), d->d_name, AT_SYMLINK_NOFOLLOW, std::string(name));
    if (e) out.push_back(std::move(*e));
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  const int failed = errno;
  ::closedir(listing);
  if (failed != 0) return std::unexpected(IoError::from_errno(failed));
  return out;
}

std::expected<Entry, IoError> facts(const stdfs::path& path, bool follow) {
  // When a link is followed, the entry keeps the link's name but carries the target's kind, size
  // and owner.
  return statx_at(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, path.filename().string());
}

std::expected<stdfs::path, IoError> resolve(const stdfs::path& path) {
  std::error_code ec;
  auto resolved = stdfs::canonical(path, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  return resolved;
}

bool in_use(const stdfs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return true;
  // The kernel grants a write lease only while no other descriptor has the file open, so a grant
  // answers the question and is given back at once.
  if (::fcntl(file.get(), F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(file.get(), F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN || errno == EBUSY) return true;
  // No lease on this file system, or the file is another account's: look
  // through the open files of the processes this account may see.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return true;
  return open_in_some_process(st);
}

std::expected<void, IoError> remove_file(const stdfs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> remove_empty_folder(const stdfs::path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

// `uid` selects the places and the owner filter, but is not passed to the folder lookups.
std::vector<JunkPlace> junk_places(std::uint32_t uid) {
  std::vector<JunkPlace> out;
  stdfs::path cache;
  // A relative $XDG_CACHE_HOME is ignored and the home folder's .cache is used instead.
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    cache = *xdg;
  } else if (auto home = home_folder()) {
    cache = *home / ".cache";
  }
  if (!cache.empty()) {
    out.push_back({cache, "Cache Files", JunkKind::cache, std::nullopt});
    out.push_back({cache / "thumbnails", "Thumbnails", JunkKind::thumbnails, std::nullopt});
  }
  if (auto trash = trash::home_trash(); !trash.empty())
    out.push_back({trash, "Trash", JunkKind::trash, std::nullopt});
  if (uid != 0) {
    // An own $TMPDIR is cleaned by the same rule: every entry in it is the
    // person's.
    if (is_own_unshared_folder(temp_folder()))
      out.push_back({temp_folder(), "Temporary Files", JunkKind::temporary, uid});
    // The shared list drops the temporary folder under the same test that added it above, so it is
    // not listed twice.
    for (const auto& shared : shared_temp_folders())
      out.push_back({shared, "Temporary Files", JunkKind::temporary, uid});
  } else if (const auto packages = host_sources().apt_cache; !packages.empty()) {
    // Only root may empty the system's package cache.
    out.push_back({packages, "Package Cache", JunkKind::package_cache, std::nullopt});
  }
  return out;
}

std::vector<stdfs::path> shared_temp_folders() {
  std::vector<stdfs::path> out;
  const stdfs::path tmp = temp_folder();
  if (!is_own_unshared_folder(tmp)) out.push_back(tmp);
  const auto var_tmp = host_sources().var_tmp;
  // With $TMPDIR set to the folder kept across restarts, the two are equal and it is listed once.
  if (!var_tmp.empty() && var_tmp != tmp) out.push_back(var_tmp);
  return out;
}

bool is_own_entry(const Entry& entry, std::uint32_t uid) {
  return !entry.link && (entry.kind == FileKind::file || entry.kind == FileKind::folder) &&
         entry.owner == uid;
}

bool is_others_shared_temp_file(const stdfs::path& path, const std::vector<stdfs::path>& shared) {
  // Strictly below the folder, a trailing separator of its name or not.
  const auto below = [&](const stdfs::path& folder) {
    // Works on the text of the paths, resolving no links. Against /tmp, "/tmp/a/b" gives "a/b" and
    // counts, "/tmp" gives ".", and "/tmpfiles/a" gives "../tmpfiles/a"; the last two do not.
    const stdfs::path rest = path.lexically_relative(folder);
    return !rest.empty() && rest != "." && *rest.begin() != "..";
  };
  if (std::none_of(shared.begin(), shared.end(), below)) return false;
  struct stat st {};
  // lstat judges a link by its own owner, not its target's.
  return ::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid();
}

bool lock_held(const stdfs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock asked {};
  // A write lock conflicts with read and write locks alike, so asking about one finds either. The
  // length of 0 covers the whole file, and F_GETLK only asks: it takes no lock, and sets the type
  // to F_UNLCK when nothing stands in the way.
  asked.l_type = F_WRLCK;
  asked.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::vector<JunkPlace> junk_places() {
  return junk_places(::geteuid());
}

stdfs::path trash_info_file(const JunkPlace& trash, std::string_view name) {
  return trash.root / "info" / (std::string(name) + ".trashinfo");
}

std::optional<FileTime> trash_deletion_time(const stdfs::path& info_file) {
  // A trash's info file is a few lines; one that is larger, a link or not a
  // regular file (a FIFO would hold the junk scan) tells no time.
  constexpr std::size_t kMostInfoBytes = 64u << 10;
  auto text = fs::read_text_up_to(info_file, kMostInfoBytes);
  if (!text || text->size() > kMostInfoBytes) return std::nullopt;
  constexpr std::string_view key = "DeletionDate=";
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // The first line with the key decides; if its date cannot be parsed, later lines are not
    // tried.
    if (!line.starts_with(key)) continue;
    std::tm tm{};
    const char* end = ::strptime(line.c_str() + key.size(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) return std::nullopt;
    // A negative value makes mktime work out for itself whether summer time applied on that date.
    tm.tm_isdst = -1;
    const std::time_t when = ::mktime(&tm);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return FileTime(std::chrono::seconds(when));
  }
  return std::nullopt;
}

DriveKind drive_kind(const stdfs::path& path) {
  struct statfs fsinfo {};
  struct stat st {};
  if (::statfs(path.c_str(), &fsinfo) != 0 || ::stat(path.c_str(), &st) != 0) return DriveKind::other;
  switch (static_cast<unsigned long>(fsinfo.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
      return DriveKind::network;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return DriveKind::other;
    default:
      break;
  }
  // A block device that the kernel marks removable (a USB stick, a card).
  const unsigned major_id = major(st.st_dev), minor_id = minor(st.st_dev);
  // A partition has no "removable" file of its own. For 8:1 the first path fails, and the second
  // climbs from the partition's folder to that of its disk, where the flag is.
  for (const char* where : {"/sys/dev/block/{}:{}/removable", "/sys/dev/block/{}:{}/../removable"}) {
    std::ifstream in(fmt::format(fmt::runtime(where), major_id, minor_id));
    int flag = 0;
    if (in >> flag) return flag == 1 ? DriveKind::removable : DriveKind::fixed;
  }
  // File systems without a block device behind them, such as tmpfs, end here too.
  return DriveKind::fixed;
}

std::optional<std::string> volume_guid(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto dev = static_cast<std::uint64_t>(st.st_dev);
  // Built from the device number: 8:1 is 0x801 and gives {00000000-0000-0000-0000-000000000801}.
  // The id therefore lasts only as long as the system keeps that number for the volume.
  return fmt::format("{{{:08x}-0000-0000-0000-{:012x}}}", static_cast<std::uint32_t>(dev >> 32),
                     dev & 0xFFFFFFFFFFFFull);
}

// Asking has a side effect: the trash folders are created if they do not exist yet.
bool recycle_bin_ready(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  auto trash = trash_folder(path);
  return trash && make_trash(*trash);
}

std::expected<void, IoError> move_to_trash(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  // Only regular files are asked about; a folder or link goes on to the move.
  if (S_ISREG(st.st_mode) && in_use(path)) {
    IoError busy =
        IoError::other("The process cannot access the file because it is being used by another process.");
    busy.os_code = 32;
    return std::unexpected(busy);
  }
  auto trash = trash_folder(path);
  if (!trash || !make_trash(*trash)) return std::unexpected(IoError::from_errno(EACCES));
  const std::string base = path.filename().string();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  // Tries "a.txt", then "a.txt.1" up to "a.txt.999".
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? base : fmt::format("{}.{}", base, n);
    const stdfs::path info = *trash / "info" / (name + ".trashinfo");
    // Claiming the note's name claims the name in files/ too.
    Fd note(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (note.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    const std::string text = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                         percent_encoded(stdfs::absolute(path).string()), when);
    // The note is complete before the file moves, so a trashed file has its way back from the
    // start. Each later failure removes the note again, to leave none without a file.
    if (::write(note.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      const int failed = errno;
      ::unlink(info.c_str());
      return std::unexpected(IoError::from_errno(failed));
    }
    const stdfs::path target = *trash / "files" / name;
    struct stat taken {};
    // rename would silently replace a file already there, for instance one whose note was lost, so
    // the next name is tried.
    if (::lstat(target.c_str(), &taken) == 0) {
      ::unlink(info.c_str());
      continue;
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
      const int failed = errno;
      ::unlink(info.c_str());
      return std::unexpected(IoError::from_errno(failed));
    }
    return {};
  }
  // All 1000 names were taken; the file is still where it was.
  return std::unexpected(IoError::from_errno(EEXIST));
}

}  // namespace app_lib::platform::care
