#include "platform/process/talking_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/fs/fd_linux.h"
#include "platform/fs/user_access.h"
#include "platform/process/session_processes.h"
#include "platform/service/user_sessions.h"
#include "platform/system/paths.h"

namespace app_lib::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<TalkingChild, std::string> TalkingChild::start(const HelperCommand& command) {
  // Everything the child needs is made before the fork.
  const std::string program = command.program.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : command.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::optional<user_access::Identity> who;
  if (command.account) who = user_access::identity_of(*command.account);
  std::vector<gid_t> groups;
  if (who) groups.assign(who->groups.begin(), who->groups.end());

  int to[2];
  int from[2];
  if (::pipe2(to, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(from, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(to[0]);
    ::close(to[1]);
    return std::unexpected(std::string(std::strerror(e)));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    for (int fd : {to[0], to[1], from[0], from[1]}) ::close(fd);
    return std::unexpected(std::string(std::strerror(e)));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(to[0], 0);
    ::dup2(from[1], 1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 2);
    fd::close_above_stderr_on_exec();
    if (who && (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(who->gid, who->gid, who->gid) != 0 ||
                ::setresuid(who->uid, who->uid, who->uid) != 0))
      ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(to[0]);
  ::close(from[1]);
  // A helper that stops reading must not end this process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  return TalkingChild(pid, to[1], from[0]);
}

TalkingChild::TalkingChild(TalkingChild&& other) noexcept
    : pid_(other.pid_), to_(other.to_), from_(other.from_), buffered_(std::move(other.buffered_)) {
  other.pid_ = -1;
  other.to_ = -1;
  other.from_ = -1;
}

TalkingChild::~TalkingChild() { end(); }

bool TalkingChild::write(std::string_view text) {
  return to_ >= 0 && fd::write_all(to_, text.data(), text.size());
}

std::optional<std::string> TalkingChild::read_line(std::chrono::steady_clock::time_point deadline, std::size_t most) {
  for (;;) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (from_ < 0 || buffered_.size() > most) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wanted{from_, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    char piece[512];
    const ssize_t n = ::read(from_, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_fd(from_);
      return std::nullopt;
    }
    buffered_.append(piece, static_cast<std::size_t>(n));
  }
}

void TalkingChild::end() {
  close_fd(to_);
  close_fd(from_);
  if (pid_ <= 0) return;
  // A helper that ended by itself is reaped; one still running is ended.
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

std::vector<std::string> display_environment() {
  std::vector<std::string> out;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) {
    const auto value = env(name);
    if (!value || value->empty() || value->find('\n') != std::string::npos) continue;
    if (std::string_view(name) == "XAUTHORITY" && (*value)[0] != '/') continue;
    out.push_back(std::string(name) + "=" + *value);
  }
  return out;
}

std::optional<std::uint32_t> session_account() {
  const auto session = processes::kernel_session(static_cast<std::uint32_t>(::getpid()));
  if (!session) return std::nullopt;
  const auto person = sessions::session_person(*session);
  if (!person || *person == 0) return std::nullopt;
  return *person;
}

std::vector<std::string> account_environment(std::optional<std::uint32_t> account) {
  const std::uint32_t uid = account.value_or(static_cast<std::uint32_t>(::geteuid()));
  std::vector<std::string> out{"PATH=/usr/bin:/bin"};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    out.push_back(std::string("HOME=") + found->pw_dir);
    out.push_back(std::string("USER=") + found->pw_name);
    out.push_back(std::string("LOGNAME=") + found->pw_name);
  } else {
    out.push_back("HOME=/");
  }
  const std::string runtime = "/run/user/" + std::to_string(uid);
  struct stat seen {};
  if (::lstat(runtime.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) && seen.st_uid == uid) {
    out.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (::lstat((runtime + "/bus").c_str(), &seen) == 0 && S_ISSOCK(seen.st_mode))
      out.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  return out;
}

}  // namespace app_lib::platform
