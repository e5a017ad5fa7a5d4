#include "platform/process/process.h"

#include <limits>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error.h"

extern char** environ;

namespace app_lib::platform {

namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input and error to the null device, standard output to `out_fd`,
  // no other descriptor; the child leads a new process group, with no blocked
  // signals and the default action for every signal (a parent that ignores
  // SIGPIPE must not hand that on).
  int prepare(int out_fd) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&actions_, out_fd, 1)) return rc;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0)) return rc;
    // Nothing else of this process: a program left running must not keep open
    // what this process was handed (its caller's pipes among them).
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return rc;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
    if (int rc = posix_spawnattr_setpgroup(&attr_, 0)) return rc;
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return posix_spawnattr_setflags(&attr_, flags);
  }

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

OutputPipe::OutputPipe(OutputPipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputPipe::~OutputPipe() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> OutputPipe::read(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno).display());
  }
}

std::expected<std::vector<std::uint8_t>, std::string> OutputPipe::read_all() {
  return read_up_to(std::numeric_limits<std::size_t>::max());
}

std::expected<std::vector<std::uint8_t>, std::string> OutputPipe::read_up_to(std::size_t most) {
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[16384];
  while (out.size() <= most) {
    auto n = read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.insert(out.end(), chunk, chunk + *n);
  }
  return out;
}

std::expected<ChildProcess, std::string> ChildProcess::start(const ProcessCommand& command) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno).display());
  OutputPipe read_end(fds[0]);
  OutputPipe write_end(fds[1]);

  SpawnSetup setup;
  if (int rc = setup.prepare(fds[1])) return std::unexpected(IoError::from_errno(rc).display());
  if (command.working_folder) {
    if (int rc = posix_spawn_file_actions_addchdir_np(setup.actions(), command.working_folder->c_str()))
      return std::unexpected(IoError::from_errno(rc).display());
  }

  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc).display());
  // The write end lives on in the child only, so the reader sees the end of the
  // output once the child and everything it started have closed it.
  write_end = OutputPipe();
  return ChildProcess(pid, std::move(read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      output_(std::move(other.output_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !reaped_) {
      kill_group();
      wait();
    }
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    output_ = std::move(other.output_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill_group();
    wait();
  }
}

OutputPipe ChildProcess::take_output() {
  return std::exchange(output_, OutputPipe());
}

std::expected<std::optional<std::int32_t>, std::string> ChildProcess::exit_status() {
  if (pid_ <= 0 || reaped_) return std::unexpected(std::string("the program was already waited for"));
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno).display());
    }
    if (info.si_pid == 0) return std::optional<std::int32_t>();
    if (info.si_code == CLD_EXITED) return std::optional<std::int32_t>(info.si_status);
    return std::optional<std::int32_t>(128 + info.si_status);
  }
}

void ChildProcess::kill_group() {
  // The child is not reaped before wait(), so its id still names its group.
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace app_lib::platform
