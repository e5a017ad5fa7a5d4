#include "platform/service/user_sessions.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "platform/fs/fd_linux.h"
#include "platform/process/launch.h"
#include "platform/process/session_processes.h"
#include "platform/fs/user_access.h"

namespace app_lib::platform::sessions {
namespace {

std::string computer_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "LOCALHOST";
  std::string out(name);
  if (const auto dot = out.find('.'); dot != std::string::npos) out.erase(dot);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The most of a process's environment taken over.
constexpr std::size_t kEnvironmentLimit = 262144;

// The environment of the person's oldest process in the session: the
// variables their sign-in gave them (display, runtime folder, message bus,
// home), which a program started for them needs to reach their desktop.
std::optional<std::vector<std::string>> session_environment(const std::vector<processes::ProcessInfo>& running,
                                                            std::uint32_t session, const std::string& sid) {
  const processes::ProcessInfo* oldest = nullptr;
  for (const auto& process : running) {
    if (process.session != session || process.user_sid != sid) continue;
    if (!oldest || process.started < oldest->started) oldest = &process;
  }
  if (!oldest) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(oldest->pid) + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  bytes.resize(kEnvironmentLimit);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) break;  // a variable cut by the limit is left out
    if (end > start && bytes.find('=', start) < end) out.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Starts the program as another account from this administrator's process:
// in a child that leaves this process's session and process group, gives
// itself a login session of that person (its login user id written), takes
// the person's groups, group and user id, and replaces itself with the
// program in the person's home folder with the given environment, its
// standard input, output and error the null device and no other descriptor
// of this process's open. The child
// forks once more and ends at once, so the program is not this process's to
// reap. Everything is prepared before the fork.
std::expected<void, std::string> start_as(const user_access::Identity& who, const std::string& home,
                                          const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& environment) {
  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<gid_t> groups(who.groups.begin(), who.groups.end());
  const std::string login = std::to_string(who.uid);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));

  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string(std::strerror(e)));
  }
  if (child == 0) {
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int failed = 0;
    ::setsid();
    // A login session of the person's own: the kernel starts one when the
    // login user id of a process without one is written.
    const int loginuid = ::open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
    if (loginuid >= 0) {
      (void)fd::write_all(loginuid, login.data(), login.size());
      ::close(loginuid);
    }
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
        ::setresuid(who.uid, who.uid, who.uid) != 0) {
      failed = errno;
    } else {
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      // The person's program gets nothing else of the administrator's process.
      fd::close_above_stderr_on_exec();
      if (::chdir(home.c_str()) != 0) (void)::chdir("/");
      ::execve(program_text.c_str(), argv.data(), envp.data());
      failed = errno;
    }
    (void)fd::write_all(report[1], &failed, sizeof failed);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int failed = 0;
  ssize_t n;
  while ((n = ::read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("the start could not be prepared"));
  if (n == static_cast<ssize_t>(sizeof failed) && failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  return {};
}

}  // namespace

std::vector<std::uint32_t> session_ids() {
  std::vector<std::uint32_t> ids;
  for (const auto& process : processes::list()) {
    if (process.session && std::find(ids.begin(), ids.end(), *process.session) == ids.end())
      ids.push_back(*process.session);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

SessionToken::SessionToken(SessionToken&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

SessionToken& SessionToken::operator=(SessionToken&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SessionToken::~SessionToken() {
  close();
}

void SessionToken::close() {
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = -1;
}

std::expected<SessionToken, std::string> session_user_token(std::uint32_t session) {
  const std::string system_sid = processes::sid_for_account(0);
  for (const auto& process : processes::list()) {
    if (process.session != session || !process.user_sid || *process.user_sid == system_sid) continue;
    const std::string folder = "/proc/" + std::to_string(process.pid);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // it ended meanwhile
    return SessionToken(fd);
  }
  return std::unexpected(fmt::format("no one is signed in to session {}", session));
}

std::expected<std::string, std::string> token_user_sid(const SessionToken& token) {
  struct stat st {};
  if (token.handle() < 0) return std::unexpected(std::string("The handle is invalid."));
  if (::fstat(token.handle(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return processes::sid_for_account(static_cast<std::uint32_t>(st.st_uid));
}

std::expected<std::string, std::string> account_name(const std::string& sid) {
  const std::optional<std::uint32_t> uid = processes::account_of_sid(sid);
  if (!uid) return std::unexpected(fmt::format("no account has the identifier {}", sid));
  if (*uid == 0) return std::string("NT AUTHORITY\\SYSTEM");
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::unexpected(fmt::format("no account has the identifier {}", sid));
  return computer_name() + "\\" + entry.pw_name;
}

std::expected<void, std::string> start_in_session(std::uint32_t session, const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
  // The session's person: the owner of a process in it.
  std::optional<std::string> owner;
  const auto running = processes::list();
  for (const auto& process : running) {
    if (process.session == session && process.user_sid) {
      owner = process.user_sid;
      break;
    }
  }
  if (!owner) return std::unexpected(fmt::format("no one is signed in to session {}", session));
  if (*owner == processes::sid_for_account(static_cast<std::uint32_t>(::geteuid())))
    return launch::start_and_let_run(ProcessCommand{.program = program, .args = args});
  // Another person's session: only the administrator starts programs as them.
  if (::geteuid() != 0)
    return std::unexpected(fmt::format(
        "session {} belongs to another account, which this process cannot start programs as", session));
  const std::optional<std::uint32_t> uid = processes::account_of_sid(*owner);
  if (!uid) return std::unexpected(fmt::format("no one is signed in to session {}", session));
  auto environment = session_environment(running, session, *owner);
  if (!environment) return std::unexpected(fmt::format("the environment of session {} could not be read", session));
  std::string home = "/";
  for (const auto& e : *environment)
    if (e.starts_with("HOME=")) home = e.substr(5);
  return start_as(user_access::identity_of(*uid), home, program, args, *environment);
}

}  // namespace app_lib::platform::sessions
