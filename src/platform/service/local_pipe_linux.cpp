#include "platform/service/local_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/fd_linux.h"
#include "platform/fs/fs.h"
#include "platform/service/code_mapping_watch_linux.h"
#include "platform/service/local_pipe_checks.h"
#include "platform/system/paths.h"
#include "platform/service/service_manager.h"
#include "platform/process/session_processes.h"
#include "platform/process/session_processes_linux.h"

// The pidfd of a socket's peer (Linux 6.5); older headers lack the name.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace app_lib::platform::local_pipe {
namespace {

constexpr std::string_view kPipeSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";
constexpr std::string_view kPrivateFolderSddl = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr std::string_view kSystemOnlySddl = "O:SYG:SYD:(A;;CCRC;;;SY)";
// The most connections that wait to be accepted; past it a client is busy.
constexpr int kBacklog = 64;

using Fd = fd::Owned;

// The last part of the pipe's name, which must be a plain word so that no
// name can point outside the pipes folder.
std::expected<std::string, IoError> name_part(std::string_view pipe_name) {
  const auto cut = pipe_name.find_last_of("\\/");
  const std::string_view part = cut == std::string_view::npos ? pipe_name : pipe_name.substr(cut + 1);
  bool plain = !part.empty() && part != "." && part != "..";
  for (char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    plain = plain && ok;
  }
  if (!plain) return std::unexpected(IoError::other("not a pipe name: " + std::string(pipe_name)));
  return std::string(part);
}

std::expected<sockaddr_un, IoError> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path))
    return std::unexpected(IoError::other(text + " is too long for a socket"));
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// What the kernel tells of a pidfd's process by ioctl (Linux 6.13); older
// headers lack it. Only the first fields are asked for.
struct PidfdInfo {
  std::uint64_t mask = 0;
  std::uint64_t cgroupid = 0;
  std::uint32_t pid = 0;
  std::uint32_t ids[10] = {};  // tgid, ppid, then the real, effective, saved and file ids
  std::int32_t exit_code = 0;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr std::uint64_t kPidfdInfoPid = 1;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

// The process id a pidfd stands for; none once that process has ended.
std::optional<std::uint32_t> pidfd_pid(int pidfd) {
  PidfdInfo info;
  info.mask = kPidfdInfoPid;
  if (::ioctl(pidfd, kPidfdGetInfo, &info) == 0) {
    if ((info.mask & kPidfdInfoPid) != 0 && info.pid > 0) return info.pid;
  } else if (errno == ESRCH) {
    return std::nullopt;
  }
  // A kernel without the ioctl tells it in the pidfd's fdinfo.
  auto text = fs::read_text_up_to(fmt::format("/proc/self/fdinfo/{}", pidfd), 4096);
  if (!text) return std::nullopt;
  const auto at = text->find("\nPid:");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 5;
  while (i < text->size() && ((*text)[i] == ' ' || (*text)[i] == '\t')) ++i;
  std::int64_t pid = 0;
  const auto [end, error] = std::from_chars(text->data() + i, text->data() + text->size(), pid);
  (void)end;
  if (error != std::errc() || pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

// A pidfd of the socket's peer: the one the system took when the connection
// was made, else one opened now by the peer's id.
Fd peer_pidfd(int socket, std::uint32_t pid) {
  int pidfd = -1;
  socklen_t size = sizeof(pidfd);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0 && pidfd >= 0) return Fd(pidfd);
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

// The kernel's answer about one mapping of a process (Linux 6.11), asked
// through its maps file; older headers lack it.
struct MappingQuery {
  std::uint64_t size = sizeof(MappingQuery);
  std::uint64_t query_flags = 0;
  std::uint64_t query_addr = 0;
  std::uint64_t vma_start = 0;
  std::uint64_t vma_end = 0;
  std::uint64_t vma_flags = 0;
  std::uint64_t vma_page_size = 0;
  std::uint64_t vma_offset = 0;
  std::uint64_t inode = 0;
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
  std::uint32_t vma_name_size = 0;
  std::uint32_t build_id_size = 0;
  std::uint64_t vma_name_addr = 0;
  std::uint64_t build_id_addr = 0;
};
static_assert(sizeof(MappingQuery) == 104);
constexpr unsigned long kMappingQuery = _IOWR('f', 17, MappingQuery);
constexpr std::uint64_t kQueryExecutable = 0x04;
constexpr std::uint64_t kQueryThisOrNext = 0x10;

// One executable mapping as the kernel answers for it.
struct ExecutableMapping {
  std::uint64_t start = 0, end = 0, offset = 0, inode = 0;
  std::uint32_t dev_major = 0, dev_minor = 0;
  std::string_view path;  // empty for an anonymous mapping
};

// A file as the kernel names it in a mapping: its device and inode.
using FileId = std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>;

// The files this program itself runs as code from its own or the system's
// folders, each held open while it runs, so that its device and inode name
// that one file and no other can come to carry them.
class OwnCode {
 public:
  void add(FileId id, Fd held) {
    ids_.push_back(id);
    held_.push_back(std::move(held));
  }
  void sort() { std::sort(ids_.begin(), ids_.end()); }
  bool contains(const FileId& id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

 private:
  std::vector<FileId> ids_;
  std::vector<Fd> held_;
};

// Whether a file's state is the one seen before: the same file, not changed
// since. Any write to it, a change of its rights, a rename, a new link to it
// or its removal sets its change time anew.
bool same_state(const struct stat& now, const struct stat& seen) {
  return now.st_dev == seen.st_dev && now.st_ino == seen.st_ino && now.st_size == seen.st_size &&
         now.st_nlink == seen.st_nlink && now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec;
}

// How many times a caller's code file has been judged by the file at its path.
std::atomic<std::uint64_t> judged_by_path{0};

// Code files of callers that were judged to be the very files at their paths
// in the allowed folders, each held open while kept, so that its device and
// inode name that one file and no other can come to carry them. A later
// mapping of one counts by its device and inode alone, as this program's own
// files do, while the file is as it was when judged; one changed since (in
// place, renamed, linked or removed) is forgotten and judged again. At most
// kMost are held; past that a file is judged each time.
class VerifiedCode {
 public:
  static constexpr std::size_t kMost = 256;

  // Whether `id` is a held file unchanged since it was judged; a changed one
  // is let go.
  bool unchanged(const FileId& id) {
    {
      std::shared_lock lock(mutex_);
      const auto found = held_.find(id);
      if (found == held_.end()) return false;
      struct stat now {};
      if (::fstat(found->second.fd.get(), &now) == 0 && same_state(now, found->second.seen)) return true;
    }
    std::unique_lock lock(mutex_);
    const auto found = held_.find(id);
    struct stat now {};
    if (found != held_.end() &&
        (::fstat(found->second.fd.get(), &now) != 0 || !same_state(now, found->second.seen)))
      held_.erase(found);
    return false;
  }

  // Holds `fd`, the file of `id` as `seen` when it was judged. Files removed
  // since they were judged are let go here (looked for at most once a
  // second, and whenever no more may be held), so that no removed library's
  // space stays taken by this service.
  void add(const FileId& id, Fd fd, const struct stat& seen) {
    std::unique_lock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - swept_ >= std::chrono::seconds(1) || held_.size() >= kMost) {
      swept_ = now;
      std::erase_if(held_, [](const auto& entry) {
        struct stat st {};
        return ::fstat(entry.second.fd.get(), &st) != 0 || st.st_nlink == 0;
      });
    }
    if (held_.size() >= kMost && !held_.contains(id)) return;
    held_.insert_or_assign(id, Held{std::move(fd), seen});
  }

 private:
  struct Held {
    Fd fd;
    struct stat seen;
  };
  std::shared_mutex mutex_;
  std::map<FileId, Held> held_;
  std::chrono::steady_clock::time_point swept_{};
};

// What a look at a caller's mappings passed them on, beyond this program's
// own code files: the callers' files it found to be the ones at their paths
// (held in VerifiedCode), and whether that is all (a mapping passed on what
// its file was at the moment, removed or seen through map_files, is not).
struct Relied {
  std::vector<FileId> files;
  bool only_held_files = true;
};

// The code files a check passes over by their device and inode alone; each
// judged file passed over is noted in `relied`, when given.
struct KnownCode {
  const OwnCode& own;
  VerifiedCode& verified;
  Relied* relied = nullptr;
  bool contains(const FileId& id) const {
    if (own.contains(id)) return true;
    if (!verified.unchanged(id)) return false;
    if (relied) relied->files.push_back(id);
    return true;
  }
};

// Asks the kernel, through an open maps file, for each executable mapping
// in turn and hands it to `each`, which
// says whether to go on; a mapping of one of `known`'s files, when given, is
// passed over without its name being asked for (which is most of the
// question's work). None when this kernel does not answer such questions (or
// a name does not fit).
template <class Each>
std::optional<std::expected<void, IoError>> each_asked_mapping(int maps, const KnownCode* known,
                                                               Each&& each) {
  // A path is at most PATH_MAX with " (deleted)" after it.
  std::array<char, 4096 + 64> name;
  MappingQuery query;
  // The mapping at `at` or the next one after it; false with errno set when
  // the kernel does not answer.
  auto ask = [&](std::uint64_t at, bool named) {
    query = MappingQuery{};
    query.query_flags = kQueryExecutable | kQueryThisOrNext;
    query.query_addr = at;
    if (named) {
      query.vma_name_addr = reinterpret_cast<std::uintptr_t>(name.data());
      query.vma_name_size = static_cast<std::uint32_t>(name.size());
    }
    return ::ioctl(maps, kMappingQuery, &query) == 0;
  };
  for (std::uint64_t from = 0;;) {
    bool answered = ask(from, known == nullptr);
    if (answered && known) {
      if (query.vma_end <= from) return std::nullopt;
      if (known->contains({query.dev_major, query.dev_minor, query.inode})) {
        from = query.vma_end;
        continue;
      }
      // Another file: the same mapping (or, changed since, what is there
      // now) asked again with its name.
      answered = ask(query.vma_start, true);
    }
    if (!answered) {
      if (errno == ENOENT) return std::expected<void, IoError>();  // no executable mapping past `from`
      if (errno == ESRCH) return std::unexpected(IoError::from_errno(errno));
      return std::nullopt;
    }
    if (query.vma_end <= from) return std::nullopt;
    const ExecutableMapping mapping{query.vma_start,
                                    query.vma_end,
                                    query.vma_offset,
                                    query.inode,
                                    query.dev_major,
                                    query.dev_minor,
                                    {name.data(), query.vma_name_size > 0 ? query.vma_name_size - 1 : 0}};
    if (!each(mapping)) return std::expected<void, IoError>();
    from = query.vma_end;
  }
}

// The executable mappings as maps lines, asked of the kernel; none when this
// kernel does not answer such questions.
std::optional<std::expected<std::string, IoError>> asked_mappings(int maps) {
  std::string lines;
  auto asked = each_asked_mapping(maps, nullptr, [&](const ExecutableMapping& m) {
    std::string path(m.path);
    // As the list's text writes a line feed in a name, so that a name never
    // ends its line.
    for (std::size_t at = path.find('\n'); at != std::string::npos; at = path.find('\n', at))
      path.replace(at, 1, "\\012");
    // The list pads both ends to eight digits at least.
    lines += fmt::format("{:08x}-{:08x} --xp {:08x} {:02x}:{:02x} {} {}\n", m.start, m.end, m.offset, m.dev_major,
                         m.dev_minor, m.inode, path);
    return true;
  });
  if (!asked) return std::nullopt;
  if (!*asked) return std::unexpected(asked->error());
  return lines;
}

// Each executable mapping of a maps list's text, handed to `each` (which says
// whether to go on): "start-end perms offset major:minor inode   path", the
// path being what follows the fifth field and its blanks (it may hold blanks
// of its own). A line that does not read so is passed over.
template <class Each>
void each_listed_mapping(std::string_view text, Each&& each) {
  auto hex = [](std::string_view field, auto& out) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out, 16);
    return error == std::errc() && end == field.data() + field.size();
  };
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::string_view fields[5];
    for (auto& field : fields) {
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      const auto cut = std::min(line.find(' '), line.size());
      field = line.substr(0, cut);
      line.remove_prefix(cut);
    }
    if (fields[1].size() < 3 || fields[1][2] != 'x') continue;
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    ExecutableMapping mapping;
    mapping.path = line;
    const auto dash = fields[0].find('-');
    const auto colon = fields[3].find(':');
    if (dash != std::string_view::npos) {
      (void)hex(fields[0].substr(0, dash), mapping.start);
      (void)hex(fields[0].substr(dash + 1), mapping.end);
    }
    (void)hex(fields[2], mapping.offset);
    if (colon != std::string_view::npos) {
      (void)hex(fields[3].substr(0, colon), mapping.dev_major);
      (void)hex(fields[3].substr(colon + 1), mapping.dev_minor);
    }
    (void)std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), mapping.inode);
    if (!each(mapping)) return;
  }
}

// A namespace's identity: the device and inode of its file under a /proc
// folder (`folder` open, or AT_FDCWD for a path of its own), as the kernel
// gives one file per namespace.
using NamespaceId = std::pair<dev_t, ino_t>;
std::optional<NamespaceId> namespace_of(int folder, const char* path) {
  struct stat st {};
  if (::fstatat(folder, path, &st, 0) != 0) return std::nullopt;
  return NamespaceId{st.st_dev, st.st_ino};
}

// Whether the process of this open /proc folder runs in another user
// namespace than this service: inside one of its own a person may mount what
// they like at any path (a library of theirs at a /usr path), which the
// names of its mappings cannot tell apart.
std::optional<std::string> foreign_namespace_of(int process) {
  static const std::optional<NamespaceId> own = namespace_of(AT_FDCWD, "/proc/self/ns/user");
  if (!own) return std::string("this service's own user namespace cannot be read");
  const auto theirs = namespace_of(process, "ns/user");
  if (!theirs) return "its user namespace cannot be read: " + IoError::from_errno(errno).display();
  if (*theirs != *own) return std::string("it runs in a user namespace of its own");
  return std::nullopt;
}

// Whether the process of this open /proc folder sees the same mount tree as
// this service.
bool same_mount_namespace(int process) {
  static const std::optional<NamespaceId> own = namespace_of(AT_FDCWD, "/proc/self/ns/mnt");
  const auto theirs = namespace_of(process, "ns/mnt");
  return own && theirs && *theirs == *own;
}

// Whether an executable mapping's file is the very file at its path as this
// service sees it: the device and inode the kernel lists for the mapping
// against the file found at that path here. A name alone proves nothing: in
// another mount namespace any file may stand at a system path. Where a file
// system gives stat another device number than the list (btrfs subvolumes),
// the mapped file itself is asked through the process's map_files. Mappings
// that are not files ([vdso], anonymous ones) are judged by their names.
//
// A file removed or replaced since it was mapped (a library upgraded while
// the app ran) has no file at its path to compare with. In the mount tree
// this service sees, only root writes the allowed folders, so such a mapping
// of a caller in the same mount namespace was root's file there and counts;
// in a mount namespace of the caller's own, anything may have stood there.
//
// A file found to be the very one mapped is held in `verified`, opened at its
// path, as it was when judged.
std::optional<std::string> unlike_its_path(int process, const ExecutableMapping& m, VerifiedCode& verified,
                                           Relied* relied) {
  if (m.path.empty() || m.path.front() != '/') return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (m.path.ends_with(kDeleted)) {
    if (relied) relied->only_held_files = false;
    if (same_mount_namespace(process)) return std::nullopt;
    return fmt::format("{} was removed or replaced since it was loaded, in a mount namespace of its own",
                       m.path.substr(0, m.path.size() - kDeleted.size()));
  }
  const std::string path(m.path);
  judged_by_path.fetch_add(1, std::memory_order_relaxed);
  Fd at_path(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat here {};
  if (at_path.get() < 0 || ::fstat(at_path.get(), &here) != 0 || !S_ISREG(here.st_mode))
    return path + " is loaded, but no such file is at that path";
  if (major(here.st_dev) == m.dev_major && minor(here.st_dev) == m.dev_minor && here.st_ino == m.inode) {
    verified.add({m.dev_major, m.dev_minor, m.inode}, std::move(at_path), here);
    if (relied) relied->files.push_back({m.dev_major, m.dev_minor, m.inode});
    return std::nullopt;
  }
  if (relied) relied->only_held_files = false;
  const std::string mapped_file = fmt::format("map_files/{:x}-{:x}", m.start, m.end);
  struct stat mapped {};
  if (::fstatat(process, mapped_file.c_str(), &mapped, 0) == 0 && mapped.st_dev == here.st_dev &&
      mapped.st_ino == here.st_ino)
    return std::nullopt;
  return path + " is loaded from another file than the one at that path";
}

// Reads an open file of a process's folder to its end, at most `most` bytes
// (a longer one says so by its length).
std::expected<std::string, IoError> read_to_end(int fd, std::size_t most) {
  std::string text;
  std::size_t step = 4096;
  while (text.size() <= most) {
    const std::size_t at = text.size();
    text.resize(at + step);
    const auto got = ::read(fd, text.data() + at, step);
    if (got < 0 && errno == EINTR) {
      text.resize(at);
      continue;
    }
    if (got < 0) return std::unexpected(IoError::from_errno(errno));
    text.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
    step = std::min<std::size_t>(step * 2, 1 << 20);
  }
  return text;
}

// Opens a file of a process's folder for reading.
std::expected<Fd, IoError> open_at(int folder, const char* name) {
  Fd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  return fd;
}

// The most of a process's environment and of its list of mappings that is read.
constexpr std::size_t kEnvironMost = 1 << 20;
constexpr std::size_t kMapsMost = 8 << 20;

// This program's own file as the system names it, read once;
// empty when it cannot be read.
const std::string& own_path() {
  static const std::string path = [] {
    auto own = executable_path();
    return own ? own->string() : std::string();
  }();
  return path;
}

// The folders this program's code may come from: the system's, and the one
// that holds this program.
// This program's file does not change while it runs, so they are read once.
const std::vector<std::string>& code_folders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> out(std::begin(kSystemCodeFolders), std::end(kSystemCodeFolders));
    const std::filesystem::path own = own_path();
    if (!own.empty() && own.has_parent_path()) {
      std::string folder = own.parent_path().string();
      if (!folder.ends_with('/')) folder += '/';
      out.push_back(std::move(folder));
    }
    return out;
  }();
  return folders;
}

// This program's own code files, as it maps them once its libraries are
// loaded. A file counts only when it is from the allowed folders and the file
// opened at its path is the very one mapped; a library loaded later is not
// among them, and is looked at by its name like any other.
const OwnCode& own_code() {
  static const OwnCode own = [] {
    OwnCode out;
    const Fd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (maps.get() < 0) return out;
    (void)each_asked_mapping(maps.get(), nullptr, [&](const ExecutableMapping& m) {
      if (foreign_file(m.path, code_folders())) return true;
      const std::string path(m.path);
      Fd held(::open(path.c_str(), O_PATH | O_CLOEXEC));
      struct stat st {};
      if (held.get() >= 0 && ::fstat(held.get(), &st) == 0 && major(st.st_dev) == m.dev_major &&
          minor(st.st_dev) == m.dev_minor && st.st_ino == m.inode)
        out.add({m.dev_major, m.dev_minor, m.inode}, std::move(held));
      return true;
    });
    out.sort();
    return out;
  }();
  return own;
}

// The code files of callers found to be the files at their paths, shared by
// every check.
VerifiedCode& verified_code() {
  static auto* verified = new VerifiedCode();
  return *verified;
}

// The watch over the code every process maps, opened on first use; none
// where it cannot be.
CodeMappingWatch* mapping_watch() {
  static const auto watch = CodeMappingWatch::open().release();
  return watch;
}

// A process as the kernel names it while it runs and never again in this
// boot: its pidfd's inode, where pidfds are files of their own file system
// (Linux 6.9); none before, where every pidfd shares one.
std::optional<std::uint64_t> process_identity(int pidfd) {
  constexpr long kPidfdFileSystem = 0x50494446;
  struct statfs where {};
  struct stat st {};
  if (pidfd < 0 || ::fstatfs(pidfd, &where) != 0 || where.f_type != kPidfdFileSystem || ::fstat(pidfd, &st) != 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino);
}

// The callers whose mappings were last found to run only this program's and
// the system's code, each with what that look passed them on: one that has
// mapped no code since (as the watch tells) and whose judged files are as
// they were passes again without its mappings being asked for one by one.
class PassedMappings {
 public:
  struct Passed {
    std::uint64_t identity = 0;
    CodeMappingWatch::Mark mark;
    std::vector<FileId> files;
  };

  bool still_pass(std::uint32_t pid, std::uint64_t identity, CodeMappingWatch& watch, VerifiedCode& verified) {
    Passed passed;
    {
      std::lock_guard lock(mutex_);
      const auto found = passed_.find(pid);
      if (found == passed_.end() || found->second.identity != identity) return false;
      passed = found->second;
    }
    if (!watch.unchanged_since(static_cast<pid_t>(pid), passed.mark)) return false;
    return std::all_of(passed.files.begin(), passed.files.end(),
                       [&](const FileId& id) { return verified.unchanged(id); });
  }

  void keep(std::uint32_t pid, Passed passed) {
    std::lock_guard lock(mutex_);
    if (passed_.size() >= kMost && !passed_.contains(pid)) passed_.clear();
    passed_.insert_or_assign(pid, std::move(passed));
  }

  void forget(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    passed_.erase(pid);
  }

 private:
  static constexpr std::size_t kMost = 4096;
  std::mutex mutex_;
  std::map<std::uint32_t, Passed> passed_;
};

PassedMappings& passed_mappings() {
  static auto* passed = new PassedMappings();
  return *passed;
}

// What in the process of this open /proc folder runs code from elsewhere; a
// process whose lists cannot be read counts as one that does. `pid` and
// `identity` name the process, when known, for the verdict kept on its
// mappings.
std::optional<std::string> foreign_code_of(int process, std::uint32_t pid = 0,
                                           std::optional<std::uint64_t> identity = std::nullopt) {
  auto environ_file = open_at(process, "environ");
  if (!environ_file) return "its environment cannot be read: " + environ_file.error().display();
  auto environ_text = read_to_end(environ_file->get(), kEnvironMost);
  if (!environ_text) return "its environment cannot be read: " + environ_text.error().display();
  if (environ_text->size() > kEnvironMost) return std::string("its environment is too large to check");
  // The environment is a first look only: the process may have renamed a
  // variable in its own block since it started.
  if (auto found = foreign_in_environment(*environ_text)) return found;
  if (auto found = foreign_namespace_of(process)) return found;
  // A caller that has mapped no code since its mappings last passed passes
  // on that verdict while the files it relied on are unchanged.
  CodeMappingWatch* watch = identity ? mapping_watch() : nullptr;
  auto& passed = passed_mappings();
  CodeMappingWatch::Mark mark;
  if (watch) {
    if (passed.still_pass(pid, *identity, *watch, verified_code())) return std::nullopt;
    passed.forget(pid);
    mark = watch->mark(static_cast<pid_t>(pid));
  }
  auto maps = open_at(process, "maps");
  if (!maps) return "its mappings cannot be read: " + maps.error().display();
  // Each executable mapping is looked at as the kernel gives it, by its name
  // and by its file unless it is one of this program's own code files or
  // one judged so before and unchanged since (the same file, held open here,
  // whatever name the caller opened it by); the whole list as text only
  // where the kernel does not answer so.
  Relied relied;
  const KnownCode known{own_code(), verified_code(), &relied};
  std::optional<std::string> found;
  auto judge = [&](const ExecutableMapping& m) {
    found = foreign_file(m.path, code_folders());
    if (!found) found = unlike_its_path(process, m, known.verified, &relied);
    return !found;
  };
  auto asked = each_asked_mapping(maps->get(), &known, judge);
  if (asked && !*asked) return "its mappings cannot be read: " + asked->error().display();
  if (asked) {
    if (!found && watch && relied.only_held_files)
      passed.keep(pid, {*identity, mark, std::move(relied.files)});
    return found;
  }
  auto text = read_to_end(maps->get(), kMapsMost);
  if (!text) return "its mappings cannot be read: " + text.error().display();
  if (text->size() > kMapsMost) return std::string("it has too many mappings to check");
  if (auto by_name = foreign_code_in({}, *text, code_folders())) return by_name;
  each_listed_mapping(*text, [&](const ExecutableMapping& m) {
    if (known.contains({m.dev_major, m.dev_minor, m.inode})) return true;
    found = unlike_its_path(process, m, known.verified, nullptr);
    return !found;
  });
  return found;
}

// The code checks of callers, shared by the connections of one process made
// at the same time. A process is named by its id: every connection that
// shares a check holds its process to the end of its own, and the check
// begins after each of them came, so the id names that one process all the
// while.
SharedChecks<std::uint32_t, std::optional<std::string>>& code_checks() {
  static auto* checks = new SharedChecks<std::uint32_t, std::optional<std::string>>();
  return *checks;
}

// Looks, without sleeping, for at most `within` or until the socket is
// readable (or fails); other threads ready to run go first on each look.
void look_for(int socket, std::chrono::microseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (pollfd one{.fd = socket, .events = POLLIN, .revents = 0};;) {
    if (::poll(&one, 1, 0) != 0 || std::chrono::steady_clock::now() >= until) return;
    ::sched_yield();
  }
}

class SocketStream final : public ServedStream {
 public:
  explicit SocketStream(Fd fd) : fd_(std::move(fd)) {}

  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const auto n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto ready = wait_until_ready(POLLOUT); !ready) return ready;
        continue;
      }
      if (n < 0) return std::unexpected(IoError::from_errno(errno));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const auto n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::from_errno(errno));
      if (auto ready = wait_until_ready(POLLIN); !ready) return std::unexpected(ready.error());
    }
  }

  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    while (!buffer.empty()) {
      auto n = read_some(buffer);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(IoError::other("the pipe was closed before the message ended"));
      buffer = buffer.subspan(*n);
    }
    return {};
  }

  void finish_writing() override { ::shutdown(fd_.get(), SHUT_WR); }

  void look_for_input(std::chrono::microseconds within) override { look_for(fd_.get(), within); }

  void set_time_limit(std::chrono::milliseconds limit) override {
    deadline_ = std::chrono::steady_clock::now() + limit;
  }

  bool line_waiting() override {
    std::array<char, 4096> waiting;
    for (;;) {
      const auto n = ::recv(fd_.get(), waiting.data(), waiting.size(), MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && std::memchr(waiting.data(), '\n', static_cast<std::size_t>(n)) != nullptr;
    }
  }

  std::optional<std::uint32_t> peer_uid() override {
    auto peer = credentials();
    if (!peer) return std::nullopt;
    return peer->uid;
  }

  std::expected<ClientProcess, std::string> client() override {
    auto credentials_read = credentials();
    if (!credentials_read) return std::unexpected("who is asking: " + credentials_read.error().display());
    const ucred peer = *credentials_read;
    if (peer.pid <= 0) return std::unexpected(std::string("who is asking: the system did not say"));
    ClientProcess out;
    out.pid = static_cast<std::uint32_t>(peer.pid);
    out.uid = peer.uid;
    // Held from here on, so that what is read below is known to belong to
    // the process that connected and not to a later one with the same id.
    const Fd pidfd = peer_pidfd(fd_.get(), out.pid);
    // Its folder of the process table, opened once: what is read through it
    // belongs to the process it was opened for (a later one with the same id
    // has a folder of its own).
    const std::string folder = fmt::format("/proc/{}", out.pid);
    const Fd process(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat theirs {};
    if (process.get() < 0 || ::fstatat(process.get(), "exe", &theirs, 0) != 0) {
      return std::unexpected(fmt::format("the program of process {} cannot be read: {}", out.pid,
                                         IoError::from_errno(errno).display()));
    }
    out.runs_this_program = service_manager::is_this_program(theirs.st_dev, theirs.st_ino);
    if (out.runs_this_program) {
      out.image_path = own_path();
    } else {
      std::array<char, 4096 + 64> target;
      const auto n = ::readlinkat(process.get(), "exe", target.data(), target.size());
      if (n < 0) {
        return std::unexpected(fmt::format("the program of process {} cannot be read: {}", out.pid,
                                           IoError::from_errno(errno).display()));
      }
      out.image_path.assign(target.data(), static_cast<std::size_t>(n));
      constexpr std::string_view kDeleted = " (deleted)";
      if (out.image_path.ends_with(kDeleted)) out.image_path.resize(out.image_path.size() - kDeleted.size());
    }
    // The kernel's own record of the sign-in: neither the environment nor
    // the control group, which the process itself can choose.
    out.session = processes::kernel_session_at(process.get());
    if (out.runs_this_program) {
      // Every connection that shares a check holds this one process.
      const auto identity = process_identity(pidfd.get());
      out.foreign_code = code_checks().run(out.pid, [&](bool for_others) -> std::optional<std::string> {
        if (!for_others) return foreign_code_of(process.get(), out.pid, identity);
        // Opened anew: the folder opened above may be older than the
        // connections that share the answer.
        const Fd now(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (now.get() < 0) return "its environment cannot be read: " + IoError::from_errno(errno).display();
        return foreign_code_of(now.get(), out.pid, identity);
      });
    }
    if (pidfd.get() < 0 || pidfd_pid(pidfd.get()) != out.pid)
      return std::unexpected(fmt::format("who is asking: process {} has ended", out.pid));
    return out;
  }

 private:
  // Waits for the socket to be ready until the deadline, when one is set.
  std::expected<void, IoError> wait_until_ready(short events) {
    for (;;) {
      int wait_ms = -1;
      if (deadline_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(IoError::from_errno(ETIMEDOUT));
        wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
      }
      pollfd one{.fd = fd_.get(), .events = events, .revents = 0};
      const int n = ::poll(&one, 1, wait_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(IoError::from_errno(errno));
      if (n > 0) return {};
    }
  }

  // The peer's process and accounts as the system recorded them when the
  // connection was made; they do not change, so they are asked once.
  std::expected<ucred, IoError> credentials() {
    if (peer_) return *peer_;
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
      return std::unexpected(IoError::from_errno(errno));
    peer_ = peer;
    return peer;
  }

  Fd fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<ucred> peer_;
};

class SocketServer final : public Server {
 public:
  SocketServer(Fd fd, Fd lock, std::filesystem::path path)
      : fd_(std::move(fd)), lock_(std::move(lock)), path_(std::move(path)) {}
  ~SocketServer() override {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  void look_for_caller(std::chrono::microseconds within) override { look_for(fd_.get(), within); }

  std::expected<std::unique_ptr<ServedStream>, IoError> accept() override {
    for (;;) {
      const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0 && errno == EINTR) continue;
      if (client < 0) return std::unexpected(IoError::from_errno(errno));
      return std::make_unique<SocketStream>(Fd(client));
    }
  }

  // Shutting the listening socket down wakes a waiting accept with an error.
  void stop() override { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  Fd fd_;
  Fd lock_;  // held while serving; the socket is removed before it is let go
  std::filesystem::path path_;
};

}  // namespace

std::optional<std::string> foreign_in_environment(std::string_view environ_text) {
  for (std::string_view rest = environ_text; !rest.empty();) {
    const auto end = std::min(rest.find('\0'), rest.size());
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    for (std::string_view name : {"LD_PRELOAD", "LD_AUDIT"}) {
      if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=')
        return std::string(name) + " is set";
    }
  }
  return std::nullopt;
}

std::optional<std::string> foreign_file(std::string_view path, std::span<const std::string> allowed_folders) {
  if (path.empty() || path == "[vdso]" || path == "[vsyscall]") return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  const bool allowed = path.starts_with('/') && path.find("/../") == std::string_view::npos &&
                       std::any_of(allowed_folders.begin(), allowed_folders.end(),
                                   [&](const std::string& folder) { return path.starts_with(folder); });
  if (allowed) return std::nullopt;
  return std::string(path) + " is loaded";
}

std::optional<std::string> foreign_code_in(std::string_view environ_text, std::string_view maps_text,
                                           std::span<const std::string> allowed_folders) {
  if (auto found = foreign_in_environment(environ_text)) return found;
  std::optional<std::string> found;
  each_listed_mapping(maps_text, [&](const ExecutableMapping& m) {
    found = foreign_file(m.path, allowed_folders);
    return !found;
  });
  return found;
}

std::uint64_t code_files_judged() {
  return judged_by_path.load(std::memory_order_relaxed);
}

std::expected<std::string, IoError> executable_mappings(std::uint32_t pid, std::size_t most) {
  const std::string file = fmt::format("/proc/{}/maps", pid);
  const Fd maps(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (maps.get() < 0) return std::unexpected(IoError::from_errno(errno));
  if (auto asked = asked_mappings(maps.get())) return std::move(*asked);
  return read_to_end(maps.get(), most);
}

std::filesystem::path socket_path(std::string_view pipe_name) {
  auto part = name_part(pipe_name);
  return folders().service_runtime / "pipes" / (part ? *part : std::string("invalid"));
}

std::expected<SecurityDescriptor, std::string> security_descriptor_from_sddl(std::string_view sddl) {
  if (sddl == kPipeSddl) return SecurityDescriptor{0666};
  if (sddl == kPrivateFolderSddl) return SecurityDescriptor{0700};
  if (sddl == kSystemOnlySddl) return SecurityDescriptor{0600};
  return std::unexpected(fmt::format("bad security descriptor {}: The parameter is incorrect.", sddl));
}

bool is_time_out(const IoError& error) {
  return error.os_code == ETIMEDOUT;
}
bool is_busy(const IoError& error) {
  return error.os_code == EAGAIN || error.os_code == EWOULDBLOCK;
}

std::expected<Opened, IoError> open(std::string_view pipe_name) {
  if (auto part = name_part(pipe_name); !part) return std::unexpected(part.error());
  auto addr = address_of(socket_path(pipe_name));
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  // A local stream socket connects at once or not at all; a full queue of
  // waiting connections answers EAGAIN, which is the pipe being busy.
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(IoError::from_errno(errno));
  }
  Opened opened;
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
    opened.server_uid = peer.uid;
    const Fd pidfd = peer_pidfd(fd.get(), static_cast<std::uint32_t>(peer.pid));
    if (pidfd.get() >= 0) opened.server_pid = pidfd_pid(pidfd.get());
  }
  opened.stream = std::make_unique<SocketStream>(std::move(fd));
  return opened;
}

std::expected<std::unique_ptr<Server>, IoError> serve(std::string_view pipe_name) {
  if (auto part = name_part(pipe_name); !part) return std::unexpected(part.error());
  const auto descriptor = security_descriptor_from_sddl(kPipeSddl);
  const std::filesystem::path path = socket_path(pipe_name);
  // The runtime folder and the pipes folder: only their owner may put a
  // socket there, and no link leads elsewhere.
  if (auto made = service_manager::open_own_folder(path.parent_path().parent_path()); !made)
    return std::unexpected(made.error());
  if (auto made = service_manager::open_own_folder(path.parent_path()); !made) return std::unexpected(made.error());
  // A live server keeps its pipe: it holds the lock beside the socket. A
  // socket without a holder is left from an earlier run and is replaced.
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(IoError::from_errno(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(IoError::other("the pipe is already served"));
    return std::unexpected(IoError::from_errno(errno));
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
    return std::unexpected(IoError::from_errno(errno));
  // Any local person may connect, as to the Windows pipes.
  if (::chmod(path.c_str(), descriptor->mode) != 0) return std::unexpected(IoError::from_errno(errno));
  if (::listen(fd.get(), kBacklog) != 0) return std::unexpected(IoError::from_errno(errno));
  return std::unique_ptr<Server>(std::make_unique<SocketServer>(std::move(fd), std::move(lock), path));
}

}  // namespace app_lib::platform::local_pipe
