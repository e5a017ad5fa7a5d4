#include "platform/fs/user_access.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "platform/fs/fd_linux.h"

namespace app_lib::platform::user_access {
namespace {

using Clock = std::chrono::steady_clock;

// What the helper writes to its status pipe when it fails: the step and the
// system's error number, or one of the codes below for failures of no call.
struct HelperStatus {
  std::int32_t step = 0;
  std::int32_t error = 0;
};
constexpr std::int32_t kNotRegular = -1;
constexpr std::int32_t kNotPlainPath = -2;
constexpr std::int32_t kKeptRoot = -3;

enum class JobKind { Read, Write, Restore };

// Everything the helper needs, prepared before the fork so that the helper
// itself allocates nothing.
struct Job {
  JobKind kind = JobKind::Read;
  const char* path = nullptr;
  std::size_t path_size = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  const gid_t* groups = nullptr;
  std::size_t group_count = 0;
  std::uint64_t most_bytes = 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t byte_count = 0;
  // For a restore: what the file is given back.
  bool keep_group = false;
  gid_t file_group = 0;
  mode_t file_mode = 0600;
  bool keep_modified = false;
  struct timespec file_modified {};
  // Root's restore for an owner who may not write there: the file is given
  // to that owner and never takes a name that stands.
  bool give_away = false;
  uid_t file_owner = 0;
};


// --- The helper's side: system calls only. ---

[[noreturn]] void helper_fail(int status_fd, Step step, std::int32_t error) {
  const HelperStatus status{static_cast<std::int32_t>(step), error};
  const char* at = reinterpret_cast<const char*>(&status);
  std::size_t left = sizeof status;
  while (left > 0) {
    const ssize_t n = ::write(status_fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(1);
}

void close_all_but(int keep_a, int keep_b) {
  const int low = std::min(keep_a, keep_b);
  const int high = std::max(keep_a, keep_b);
  auto close_range = [](int first, int last) {
    if (first < 3) first = 3;
    if (first <= last)
      ::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u);
  };
  close_range(3, low - 1);
  close_range(low + 1, high - 1);
  close_range(high + 1, INT_MAX);
}

// Opens a folder below `dir` by one name, never through a link; -errno on
// failure.
int open_folder(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -ENOTDIR;
  }
  return fd;
}

// Walks the folders of the path from "/" and gives the folder that holds its
// last name, copied into `leaf`. Missing folders are made when `make` is set.
int open_holder(const Job& job, bool make, char (&leaf)[NAME_MAX + 1], int status_fd) {
  const char* p = job.path;
  const char* end = job.path + job.path_size;
  if (p == end || *p != '/') helper_fail(status_fd, Step::Open, kNotPlainPath);
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) helper_fail(status_fd, Step::Open, errno);
  char name[NAME_MAX + 1];
  while (true) {
    while (p != end && *p == '/') ++p;
    const char* start = p;
    while (p != end && *p != '/') ++p;
    const std::size_t size = static_cast<std::size_t>(p - start);
    if (size == 0) helper_fail(status_fd, Step::Open, kNotPlainPath);  // ends in "/"
    if (size > NAME_MAX) helper_fail(status_fd, Step::Open, ENAMETOOLONG);
    // A name with a NUL in it would open a shorter name than the one given.
    if (std::memchr(start, '\0', size) != nullptr) helper_fail(status_fd, Step::Open, kNotPlainPath);
    std::memcpy(name, start, size);
    name[size] = '\0';
    if ((size == 1 && name[0] == '.') || (size == 2 && name[0] == '.' && name[1] == '.'))
      helper_fail(status_fd, Step::Open, kNotPlainPath);
    const char* rest = p;
    while (rest != end && *rest == '/') ++rest;
    if (rest == end) {
      if (p != end) helper_fail(status_fd, Step::Open, kNotPlainPath);  // a trailing "/"
      std::memcpy(leaf, name, size + 1);
      return dir;
    }
    int next = open_folder(dir, name);
    if (next == -ENOENT && make) {
      if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST) helper_fail(status_fd, Step::MakeFolder, errno);
      next = open_folder(dir, name);
    }
    if (next < 0) helper_fail(status_fd, make ? Step::MakeFolder : Step::Open, -next);
    ::close(dir);
    dir = next;
  }
}

// Writes the unsigned number's digits at `at`; the end of what was written.
char* put_digits(char* at, unsigned long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

// A restore: a new file beside the name, written, given its group (where the
// person may), permission bits and modification time, then renamed over the
// name, so whatever stood there is replaced, never written into.
[[noreturn]] void restore_in(const Job& job, int dir, const char* leaf, int status_fd) {
  char temp[64] = ".corvantis-restore-";
  char* end = put_digits(temp + std::strlen(temp), static_cast<unsigned long>(::getpid()));
  *end = '\0';
  const int fd = ::openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) helper_fail(status_fd, Step::Write, errno);
  const auto fail = [&](int error) {
    ::unlinkat(dir, temp, 0);
    helper_fail(status_fd, Step::Write, error);
  };
  if (!fd::write_all(fd, job.bytes, job.byte_count)) fail(errno ? errno : EIO);
  if (job.give_away) {
    if (::fchown(fd, job.file_owner, job.keep_group ? job.file_group : static_cast<gid_t>(-1)) != 0) fail(errno);
  } else if (job.keep_group) {
    // A group the owner is no longer a member of stays the owner's own.
    (void)::fchown(fd, static_cast<uid_t>(-1), job.file_group);
  }
  if (::fchmod(fd, job.file_mode & 0777) != 0) fail(errno);
  if (job.keep_modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, job.file_modified};
    if (::futimens(fd, times) != 0) fail(errno);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) fail(errno);
  const unsigned rename_flags = job.give_away ? RENAME_NOREPLACE : 0u;
  if (::syscall(SYS_renameat2, dir, temp, dir, leaf, rename_flags) != 0) fail(errno);
  ::_exit(0);
}

[[noreturn]] void helper_main(const Job& job, int data_fd, int status_fd) {
  close_all_but(data_fd, status_fd);
  // The person's identity, groups first while the right to change them is
  // still held; then make sure root cannot be taken back.
  if (::syscall(SYS_setgroups, job.group_count, job.groups) != 0) helper_fail(status_fd, Step::Drop, errno);
  if (::syscall(SYS_setresgid, job.gid, job.gid, job.gid) != 0) helper_fail(status_fd, Step::Drop, errno);
  if (::syscall(SYS_setresuid, job.uid, job.uid, job.uid) != 0) helper_fail(status_fd, Step::Drop, errno);
  // The helper holds a copy of the service's memory: the person may not
  // look into it.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (job.uid != 0 && ::syscall(SYS_setresuid, 0, 0, 0) == 0) helper_fail(status_fd, Step::Drop, kKeptRoot);
  ::umask(077);

  char leaf[NAME_MAX + 1];
  const int dir = open_holder(job, job.kind != JobKind::Read, leaf, status_fd);
  if (job.kind == JobKind::Restore) restore_in(job, dir, leaf, status_fd);
  if (job.kind == JobKind::Read) {
    const int fd = ::openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) helper_fail(status_fd, Step::Open, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) helper_fail(status_fd, Step::Open, errno);
    if (!S_ISREG(st.st_mode)) helper_fail(status_fd, Step::Open, kNotRegular);
    std::uint8_t buffer[16384];
    std::uint64_t sent = 0;
    // One byte past the limit is enough to tell that the file is too large.
    while (sent <= job.most_bytes) {
      const std::uint64_t room = job.most_bytes + 1 - sent;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room));
      const ssize_t n = ::read(fd, buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) helper_fail(status_fd, Step::Read, errno);
      if (n == 0) break;
      if (!fd::write_all(data_fd, buffer, static_cast<std::size_t>(n))) ::_exit(2);
      sent += static_cast<std::uint64_t>(n);
    }
    ::_exit(0);
  }
  const int fd =
      ::openat(dir, leaf, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) helper_fail(status_fd, Step::Write, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) helper_fail(status_fd, Step::Write, errno);
  if (!S_ISREG(st.st_mode)) helper_fail(status_fd, Step::Write, kNotRegular);
  if (::ftruncate(fd, 0) != 0) helper_fail(status_fd, Step::Write, errno);
  if (!fd::write_all(fd, job.bytes, job.byte_count)) helper_fail(status_fd, Step::Write, errno ? errno : EIO);
  if (::fsync(fd) != 0) helper_fail(status_fd, Step::Write, errno);
  if (::close(fd) != 0) helper_fail(status_fd, Step::Write, errno);
  ::_exit(0);
}

// --- The service's side. ---

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

std::string error_text(std::int32_t error) {
  switch (error) {
    case kNotRegular:
      return "it is not a regular file";
    case kNotPlainPath:
      return "the path is not a whole path without \".\" or \"..\"";
    case kKeptRoot:
      return "the helper could still take back the service's rights";
    default:
      return IoError::from_errno(error).display();
  }
}

Failure helper_failure(std::string text) {
  return Failure{Step::Helper, std::move(text)};
}

void end_helper(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the descriptor to be readable until the deadline; false when
// the time ran out.
bool wait_readable(int fd, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd one{fd, POLLIN, 0};
    const int n = ::poll(&one, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

std::expected<std::vector<std::uint8_t>, Failure> run_helper(Job job, const Identity& who, Limits limits) {
  std::vector<gid_t> groups(who.groups.begin(), who.groups.end());
  job.uid = who.uid;
  job.gid = who.gid;
  job.groups = groups.data();
  job.group_count = groups.size();

  int data_pipe[2] = {-1, -1};
  int status_pipe[2] = {-1, -1};
  if (::pipe2(data_pipe, O_CLOEXEC) != 0) return std::unexpected(helper_failure(error_text(errno)));
  Descriptor data_read(data_pipe[0]), data_write(data_pipe[1]);
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return std::unexpected(helper_failure(error_text(errno)));
  Descriptor status_read(status_pipe[0]), status_write(status_pipe[1]);

  const auto deadline = Clock::now() + limits.time;
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(helper_failure(error_text(errno)));
  if (pid == 0) helper_main(job, data_write.get(), status_write.get());
  data_write.reset();
  status_write.reset();

  const auto too_slow = [&] {
    end_helper(pid);
    return std::unexpected(
        helper_failure(fmt::format("the helper did not finish within {} seconds",
                                   std::chrono::duration_cast<std::chrono::seconds>(limits.time).count())));
  };

  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  while (true) {
    if (!wait_readable(data_read.get(), deadline)) return too_slow();
    const ssize_t n = ::read(data_read.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      end_helper(pid);
      return std::unexpected(helper_failure(error_text(error)));
    }
    if (n == 0) break;
    // Never more than one byte past the limit is kept, whatever the helper sends.
    const std::uint64_t room = job.most_bytes + 1 - bytes.size();
    bytes.insert(bytes.end(), chunk, chunk + std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n)));
    if (bytes.size() > job.most_bytes) {
      end_helper(pid);
      return std::unexpected(Failure{Step::TooLarge, {}});
    }
  }

  HelperStatus status;
  std::size_t got = 0;
  while (got < sizeof status) {
    if (!wait_readable(status_read.get(), deadline)) return too_slow();
    const ssize_t n = ::read(status_read.get(), reinterpret_cast<char*>(&status) + got, sizeof status - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  int wait_status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(pid, &wait_status, 0)) < 0 && errno == EINTR) {
  }
  if (got == sizeof status)
    return std::unexpected(Failure{static_cast<Step>(status.step), error_text(status.error)});
  if (got != 0) return std::unexpected(helper_failure("the helper's answer was cut short"));
  const bool ended_well = waited == pid ? WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0
                                        : errno == ECHILD;  // children reaped elsewhere
  if (!ended_well) return std::unexpected(helper_failure("the helper ended without finishing"));
  return bytes;
}

}  // namespace

std::vector<AccountHome> account_homes() {
  // The account database's walk is one per process.
  static std::mutex walk_lock;
  std::lock_guard lock(walk_lock);
  std::vector<AccountHome> out;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    const std::uint32_t uid = entry->pw_uid;
    if (uid != 0 && (uid < 1000 || uid == kNoGroup)) continue;
    if (entry->pw_dir == nullptr || entry->pw_dir[0] == '\0' || std::string_view(entry->pw_dir) == "/") continue;
    out.push_back({uid, entry->pw_dir});
  }
  ::endpwent();
  return out;
}

Identity identity_of(std::uint32_t uid) {
  Identity who{uid, kNoGroup, {}};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return who;
  who.gid = found->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
    if (count > 65536) return who;
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));
  who.groups.assign(groups.begin(), groups.end());
  return who;
}

Identity own_identity() {
  Identity who{static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()), {}};
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return who;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int read = ::getgroups(count, groups.data());
  if (read > 0) who.groups.assign(groups.begin(), groups.begin() + read);
  return who;
}

std::expected<std::vector<std::uint8_t>, Failure> read_file_as(const Identity& who, const std::string& path,
                                                               std::uint64_t most_bytes, Limits limits) {
  if (most_bytes == UINT64_MAX) most_bytes = UINT64_MAX - 1;
  Job job;
  job.kind = JobKind::Read;
  job.path = path.c_str();
  job.path_size = path.size();
  job.most_bytes = most_bytes;
  return run_helper(job, who, limits);
}

namespace {

// A job that writes the bytes to the path; the path must outlive it.
Job writing_job(JobKind kind, const std::string& path, std::span<const std::uint8_t> bytes) {
  Job job;
  job.kind = kind;
  job.path = path.c_str();
  job.path_size = path.size();
  job.bytes = bytes.data();
  job.byte_count = bytes.size();
  return job;
}

}  // namespace

std::expected<void, Failure> write_file_as(const Identity& who, const std::string& path,
                                           std::span<const std::uint8_t> bytes, Limits limits) {
  Job job = writing_job(JobKind::Write, path, bytes);
  auto done = run_helper(job, who, limits);
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, Failure> restore_file_as(const Identity& who, const std::string& path,
                                             std::span<const std::uint8_t> bytes, const FileOrigin& origin,
                                             Limits limits) {
  Job job = writing_job(JobKind::Restore, path, bytes);
  if (who.uid == 0 && origin.owner && *origin.owner != 0) {
    job.give_away = true;
    job.file_owner = static_cast<uid_t>(*origin.owner);
  }
  if (origin.group) {
    job.keep_group = true;
    job.file_group = *origin.group;
  }
  if (origin.mode) job.file_mode = static_cast<mode_t>(*origin.mode & 0777);
  if (origin.modified_ns) {
    job.keep_modified = true;
    job.file_modified.tv_sec = static_cast<time_t>(*origin.modified_ns / 1'000'000'000);
    job.file_modified.tv_nsec = static_cast<long>(*origin.modified_ns % 1'000'000'000);
    if (job.file_modified.tv_nsec < 0) {
      job.file_modified.tv_nsec += 1'000'000'000;
      --job.file_modified.tv_sec;
    }
  }
  auto done = run_helper(job, who, limits);
  if (!done) return std::unexpected(done.error());
  return {};
}

namespace {

// The thread's file user and group ids: asking to set an invalid id changes
// nothing and answers the current one.
std::uint32_t thread_fsuid() {
  return static_cast<std::uint32_t>(::syscall(SYS_setfsuid, -1));
}
std::uint32_t thread_fsgid() {
  return static_cast<std::uint32_t>(::syscall(SYS_setfsgid, -1));
}

// Back to the thread's own rights, or the end of the process.
void take_back(std::uint32_t uid, std::uint32_t gid, const std::vector<std::uint32_t>& groups) {
  ::syscall(SYS_setfsuid, uid);
  ::syscall(SYS_setfsgid, gid);
  const bool groups_back = ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
  if (thread_fsuid() == uid && thread_fsgid() == gid && groups_back) return;
  static constexpr char kText[] = "could not stop acting as a user; ending the service\n";
  (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(70);
}

}  // namespace

std::expected<ActingAs, std::string> ActingAs::begin(const Identity& who) {
  ActingAs acting;
  acting.own_uid_ = thread_fsuid();
  acting.own_gid_ = thread_fsgid();
  if (who.uid == acting.own_uid_ && who.gid == acting.own_gid_) return acting;
  // The raw calls change only this thread (the library's wrappers would
  // change every thread of the process).
  const long count = ::syscall(SYS_getgroups, 0, nullptr);
  if (count < 0) return std::unexpected(fmt::format("could not act as the user: {}", std::strerror(errno)));
  acting.own_groups_.resize(static_cast<std::size_t>(count));
  if (count > 0 && ::syscall(SYS_getgroups, count, acting.own_groups_.data()) != count)
    return std::unexpected(fmt::format("could not act as the user: {}", std::strerror(errno)));
  acting.changed_ = true;
  if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0) {
    const int error = errno;
    take_back(acting.own_uid_, acting.own_gid_, acting.own_groups_);
    acting.changed_ = false;
    return std::unexpected(fmt::format("could not act as the user: {}", std::strerror(error)));
  }
  ::syscall(SYS_setfsgid, who.gid);
  ::syscall(SYS_setfsuid, who.uid);
  if (thread_fsuid() != who.uid || thread_fsgid() != who.gid) {
    take_back(acting.own_uid_, acting.own_gid_, acting.own_groups_);
    acting.changed_ = false;
    return std::unexpected(
        std::string("could not act as the user: the system kept the service's own rights"));
  }
  return acting;
}

ActingAs::ActingAs(ActingAs&& other) noexcept
    : changed_(std::exchange(other.changed_, false)),
      own_uid_(other.own_uid_),
      own_gid_(other.own_gid_),
      own_groups_(std::move(other.own_groups_)) {}

ActingAs::~ActingAs() {
  if (changed_) take_back(own_uid_, own_gid_, own_groups_);
}

bool may_remove_in(int folder, const Identity& who, std::optional<std::uint32_t> file_owner) {
  struct stat st {};
  if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const bool owns_file = file_owner && *file_owner == who.uid;
  if ((st.st_mode & S_ISVTX) != 0 && who.uid != st.st_uid && !owns_file) return false;
  auto acting = ActingAs::begin(who);
  if (!acting) return false;
  // With the thread's own (the person's) rights asked: the folder itself, or,
  // where the kernel does not take an empty path, the same folder through its
  // handle's link.
  if (::syscall(SYS_faccessat2, folder, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
  if (errno != EINVAL) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  return ::syscall(SYS_faccessat2, AT_FDCWD, link.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

namespace {

// The folder that holds the file, or the nearest folder above it that is
// there, opened with the person's rights and no link on the way, handed to
// `judge`; false when the path is not a plain absolute path or no folder on
// it opens.
template <class Judge>
bool judge_nearest_folder(const Identity& who, const std::filesystem::path& file, Judge judge) {
  if (!file.is_absolute() || !file.has_filename()) return false;
  for (const auto& part : file.relative_path()) {
    if (part == "." || part == "..") return false;
  }
  for (std::filesystem::path folder = file.parent_path();; folder = folder.parent_path()) {
    int opened = -1;
    int error = 0;
    {
      auto acting = ActingAs::begin(who);
      if (!acting) return false;
      opened = fd::open_folder_without_links(folder);
      error = errno;
    }
    if (opened >= 0) {
      const bool judged = judge(opened);
      ::close(opened);
      return judged;
    }
    if (error != ENOENT || folder == folder.root_path()) return false;
  }
}

}  // namespace

bool could_remove(const Identity& who, const std::filesystem::path& file,
                  std::optional<std::uint32_t> file_owner) {
  return judge_nearest_folder(who, file, [&](int folder) { return may_remove_in(folder, who, file_owner); });
}

bool could_replace(const Identity& who, const std::filesystem::path& file) {
  struct stat st {};
  std::optional<std::uint32_t> owner;
  if (::lstat(file.c_str(), &st) == 0) owner = st.st_uid;
  return could_remove(who, file, owner);
}

bool could_list_folder_of(const Identity& who, const std::filesystem::path& file) {
  // The folder opened for reading with the person's rights is the proof:
  // every folder above it let them through and this one lets them list it.
  return judge_nearest_folder(who, file, [](int) { return true; });
}

}  // namespace app_lib::platform::user_access
