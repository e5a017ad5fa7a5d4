#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fs.h"
#include "platform/system/paths.h"

namespace app_lib::platform::service_manager {

// What a process runs, as far as this account may see.
enum class Program { this_one, another, unseen, gone };

// What tells one version of a record file from another: a new record is a
// new file put in its place, and any change in place moves its times.
struct RecordVersion {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const RecordVersion&) const = default;
};

namespace {

bool plain_word(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path state_file(std::string_view service_name) {
  return folders().service_runtime / "services" / (std::string(service_name) + ".pid");
}

template <class N>
std::optional<N> number(std::string_view digits) {
  N n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return n;
}

// When the process started, in clock ticks since boot: field 22 of its stat
// line. Together with the id it names one process, never a later one that
// got the same id.
std::optional<std::uint64_t> start_time(std::uint32_t pid) {
  auto line = fs::read_text_up_to(fmt::format("/proc/{}/stat", pid), 4096);
  if (!line) return std::nullopt;
  // The fields after the command name, which stands in parentheses: the
  // first of them is field 3.
  const auto close = line->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*line).substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto end = std::min(rest.find(' '), rest.size());
    if (field == 22) return number<std::uint64_t>(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// Whether the process runs this same program file. A process of another
// account may not be looked at: `unseen`.
Program program_of(std::uint32_t pid) {
  struct stat theirs {};
  if (::stat(fmt::format("/proc/{}/exe", pid).c_str(), &theirs) != 0)
    return errno == EACCES ? Program::unseen : Program::gone;
  return is_this_program(theirs.st_dev, theirs.st_ino) ? Program::this_one : Program::another;
}

std::optional<RecordVersion> record_version(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return RecordVersion{st.st_dev, st.st_ino, st.st_size,
                       st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

// Whether the process a pidfd stands for has ended: its pidfd is then readable.
bool has_ended(int pidfd) {
  pollfd one{.fd = pidfd, .events = POLLIN, .revents = 0};
  for (;;) {
    const int n = ::poll(&one, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

// The program file a process runs, as the system names it.
std::optional<std::filesystem::path> program_file(std::uint32_t pid) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  if (error || target.empty()) return std::nullopt;
  return target;
}

}  // namespace

bool is_this_program(std::uint64_t device, std::uint64_t inode) {
  static const std::optional<std::pair<std::uint64_t, std::uint64_t>> own =
      []() -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    struct stat ours {};
    if (::stat("/proc/self/exe", &ours) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{ours.st_dev, ours.st_ino};
  }();
  return own && own->first == device && own->second == inode;
}

std::optional<std::uint32_t> running_process_id(std::string_view service_name) {
  auto found = service_process(service_name);
  return found ? std::optional(*found) : std::nullopt;
}

std::expected<std::uint32_t, NotRunning> service_process(std::string_view service_name) {
  const auto none = std::unexpected(NotRunning{});
  if (!plain_word(service_name)) return none;
  // "{pid} {start time}" on the first line; a pid is at most 10 digits and a
  // start time at most 20.
  auto text = fs::read_text_up_to(state_file(service_name), 64);
  if (!text || text->size() > 64) return none;
  std::string_view line = *text;
  if (const auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  const auto blank = line.find(' ');
  const auto pid = number<std::uint32_t>(line.substr(0, blank));
  if (!pid || *pid == 0) return none;
  // With a start time recorded the record names exactly one process; a
  // record without one counts only for a process whose program is seen.
  const bool timed = blank != std::string_view::npos;
  if (timed) {
    const auto recorded = number<std::uint64_t>(line.substr(blank + 1));
    if (!recorded || start_time(*pid) != recorded) return none;
  } else if (!start_time(*pid)) {
    return none;
  }
  switch (program_of(*pid)) {
    case Program::this_one:
      return *pid;
    case Program::unseen:
      // Another account's service: the service itself judges who may ask.
      if (timed) return *pid;
      return none;
    case Program::gone:
      return none;
    case Program::another:
      break;
  }
  // The record names this very process (its start time matched): the
  // service runs, from another program file.
  if (timed) return std::unexpected(NotRunning{program_file(*pid), *pid});
  return none;
}

struct WatchedService::Found {
  std::uint32_t pid = 0;
  Program program = Program::gone;
  int pidfd = -1;
  RecordVersion record;
  ~Found() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

WatchedService::WatchedService(std::string service_name) : name_(std::move(service_name)) {}
WatchedService::~WatchedService() = default;

std::expected<std::uint32_t, NotRunning> WatchedService::process() {
  const auto record = state_file(name_);
  const auto before = record_version(record);
  {
    std::lock_guard lock(mutex_);
    if (found_ && before == found_->record && !has_ended(found_->pidfd) &&
        program_of(found_->pid) == found_->program)
      return found_->pid;
  }
  auto found = service_process(name_);
  std::unique_ptr<Found> kept;
  if (found && before) {
    kept = std::make_unique<Found>();
    kept->pid = *found;
    kept->program = program_of(*found);
    kept->record = *before;
    kept->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*found), 0));
    // The pidfd holds the process found only when, taken, the same record
    // still names it: else it may stand for a later process with its id.
    const auto again = service_process(name_);
    if (kept->pidfd < 0 || record_version(record) != before || !again || *again != *found) kept.reset();
  }
  std::lock_guard lock(mutex_);
  found_ = std::move(kept);
  return found;
}

std::expected<fs::Directory, IoError> open_own_folder(const std::filesystem::path& folder) {
  const auto absolute = std::filesystem::absolute(folder).lexically_normal();
  auto opened = fs::Directory::open_no_links(absolute);
  if (!opened && opened.error().os_code == ENOENT && absolute.has_relative_path() &&
      absolute.filename() != "." && absolute.filename() != "..") {
    // Made in a parent reached with no link on the way (itself made the
    // same way when it is missing too), never through one.
    const auto parent = absolute.parent_path();
    auto above = fs::Directory::open_no_links(parent);
    if (!above && above.error().os_code == ENOENT && parent != absolute.root_path())
      above = open_own_folder(parent);
    if (!above) return std::unexpected(above.error());
    const std::string name = absolute.filename().string();
    if (::mkdirat(above->native_handle(), name.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(IoError::from_errno(errno));
    opened = above->open_child(name);
  }
  if (!opened) return std::unexpected(opened.error());
  struct stat st {};
  if (::fstat(opened->native_handle(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return std::unexpected(
        IoError::other(fmt::format("{} is not the service's own folder (owned by uid {}, mode {:o})",
                                   absolute.string(), st.st_uid, st.st_mode & 07777)));
  if ((st.st_mode & 0755) != 0755 && ::fchmod(opened->native_handle(), (st.st_mode & 07777) | 0755) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return opened;
}

RunningMark::RunningMark(RunningMark&& other) noexcept
    : folder_(std::move(other.folder_)),
      lock_(std::exchange(other.lock_, -1)),
      record_(std::move(other.record_)) {}

RunningMark::~RunningMark() {
  if (lock_ < 0) return;
  // Only the holder of the lock writes the record, so it is this process's.
  ::unlinkat(folder_.native_handle(), record_.c_str(), 0);
  ::close(lock_);
}

std::expected<RunningMark, IoError> mark_running(std::string_view service_name) {
  if (!plain_word(service_name)) return std::unexpected(IoError::other("not a service name"));
  auto runtime = open_own_folder(folders().service_runtime);
  if (!runtime) return std::unexpected(runtime.error());
  auto folder = open_own_folder(state_file(service_name).parent_path());
  if (!folder) return std::unexpected(folder.error());
  const int at = folder->native_handle();
  const std::string name(service_name);
  const int lock = ::openat(at, (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return std::unexpected(IoError::from_errno(errno));
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock);
    if (error != EWOULDBLOCK) return std::unexpected(IoError::from_errno(error));
    const auto other = running_process_id(service_name);
    return std::unexpected(IoError::other(other
                                              ? fmt::format("the service already runs as process {}", *other)
                                              : std::string("the service already runs in another process")));
  }
  RunningMark mark(std::move(*folder), lock, name + ".pid");
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto started = start_time(pid);
  if (!started) return std::unexpected(IoError::other("this process's start time cannot be read"));
  // Written beside the record and put in its place, never through a link;
  // every account's processes ask whether the service runs.
  const std::string temp = name + ".pid.new";
  ::unlinkat(at, temp.c_str(), 0);
  const int fd = ::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const std::string text = fmt::format("{} {}\n", pid, *started);
  const bool written =
      ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  if (!written || ::renameat(at, temp.c_str(), at, (name + ".pid").c_str()) != 0) {
    const int failed = written ? errno : error;
    ::unlinkat(at, temp.c_str(), 0);
    return std::unexpected(IoError::from_errno(failed));
  }
  return mark;
}

}  // namespace app_lib::platform::service_manager
