#include "platform/service/user_sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/fs/fd_linux.h"
#include "platform/process/launch.h"
#include "platform/process/session_processes.h"
#include "platform/process/session_processes_linux.h"
#include "platform/process/talking_child.h"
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

// An account id as the login manager and the kernel write it; nothing for
// any other text and for 4294967295, which stands for no account.
std::optional<std::uint32_t> account_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value >= 4294967295ull)
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The most of a session record read.
constexpr std::size_t kRecordLimit = 65536;

// The person the login manager's record of the session names: its UID=, else
// its USER= as the account database knows it. Nothing when there is no
// record, when it is not a plain file of root's or of this account that only
// its owner may write, or when it names no account.
std::optional<std::uint32_t> recorded_person(std::uint32_t session, const SessionSources& from) {
  const auto path = from.records / std::to_string(session);
  fd::Owned file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_size > static_cast<off_t>(kRecordLimit))
    return std::nullopt;
  std::string text(kRecordLimit, '\0');
  const auto read = fd::fill(
      {reinterpret_cast<std::uint8_t*>(text.data()), text.size()},
      [&](std::uint8_t* at, std::size_t count, std::size_t) { return ::read(file.get(), at, count); });
  if (!read) return std::nullopt;
  text.resize(*read);
  std::optional<std::uint32_t> uid;
  std::optional<std::string> user;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("UID=")) uid = account_number(line.substr(4));
    if (line.starts_with("USER=")) user = std::string(line.substr(5));
  }
  if (uid) return uid;
  if (!user || user->empty()) return std::nullopt;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user->c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return static_cast<std::uint32_t>(found->pw_uid);
}

// Calls `visit` with the open folder and the owner of each process of the
// session in the process table, in the table's order, until it returns true.
template <class Visit>
void each_process_of(std::uint32_t session, const SessionSources& from, Visit visit) {
  fd::Owned table(::open(from.processes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (table.get() < 0) return;
  const int listed = ::dup(table.get());
  if (listed < 0) return;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    fd::Owned folder(::openat(table.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (folder.get() < 0) continue;  // it ended meanwhile
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || processes::kernel_session_at(folder.get()) != session) continue;
    if (visit(std::move(folder), static_cast<std::uint32_t>(st.st_uid))) break;
  }
  ::closedir(listing);
}

// The most of a process's environment taken over.
constexpr std::size_t kEnvironmentLimit = 262144;

// The environment of the person's oldest process in the session: the
// variables their sign-in gave them (display, runtime folder, message bus,
// home), which a program started for them needs to reach their desktop. What
// it lacks of the account's own settings (home, names, path, runtime folder
// and bus: an ssh session's oldest process of theirs is the server's, with
// the server's environment) is taken from the account; nothing of the
// administrator's. None when the environment cannot be read.
std::optional<std::vector<std::string>> session_environment(
    const std::vector<processes::ProcessInfo>& running, std::uint32_t session, std::uint32_t uid) {
  const std::string sid = processes::sid_for_account(uid);
  const processes::ProcessInfo* oldest = nullptr;
  for (const auto& process : running) {
    if (process.session != session || process.user_sid != sid) continue;
    if (!oldest || process.started < oldest->started) oldest = &process;
  }
  std::vector<std::string> out;
  if (oldest) {
    std::ifstream in("/proc/" + std::to_string(oldest->pid) + "/environ", std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    bytes.resize(kEnvironmentLimit);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::size_t start = 0;
    while (start < bytes.size()) {
      const std::size_t end = bytes.find('\0', start);
      if (end == std::string::npos) break;  // a variable cut by the limit is left out
      if (end > start && bytes.find('=', start) < end) out.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
  }
  for (auto& setting : account_environment(uid)) {
    const std::string_view name(setting.data(), setting.find('='));
    const bool given = std::any_of(out.begin(), out.end(), [&](const std::string& e) {
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
    if (!given) out.push_back(std::move(setting));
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

std::expected<std::uint32_t, std::string> session_person(std::uint32_t session, const SessionSources& from) {
  if (auto recorded = recorded_person(session, from)) return *recorded;
  // Every process of a session carries the login user id it was signed in
  // with; a process may hand its session on, never change its login user id
  // within it.
  std::optional<std::uint32_t> login;
  each_process_of(session, from, [&](fd::Owned folder, std::uint32_t) {
    login = processes::login_uid_at(folder.get());
    return login.has_value();
  });
  if (login) return *login;
  return std::unexpected(fmt::format("no one is signed in to session {}", session));
}

std::expected<SessionToken, std::string> session_user_token(std::uint32_t session,
                                                            const SessionSources& from) {
  const auto person = session_person(session, from);
  if (!person) return std::unexpected(person.error());
  if (*person == 0) return std::unexpected(fmt::format("session {} is root's own, no person's", session));
  std::optional<SessionToken> token;
  each_process_of(session, from, [&](fd::Owned folder, std::uint32_t owner) {
    if (owner == *person) token = SessionToken(folder.release());
    return token.has_value();
  });
  if (!token)
    return std::unexpected(fmt::format("no process of the person signed in to session {} runs", session));
  return std::move(*token);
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
  const auto person = session_person(session);
  if (!person) return std::unexpected(person.error());
  if (*person == 0)
    return std::unexpected(fmt::format("session {} is root's own; no app is started as root", session));
  if (*person == static_cast<std::uint32_t>(::geteuid()))
    return launch::start_and_let_run(ProcessCommand{.program = program, .args = args});
  // Another person's session: only the administrator starts programs as them.
  if (::geteuid() != 0)
    return std::unexpected(fmt::format(
        "session {} belongs to another account, which this process cannot start programs as", session));
  auto environment = session_environment(processes::list(), session, *person);
  if (!environment)
    return std::unexpected(fmt::format("the environment of session {} could not be read", session));
  std::string home = "/";
  for (const auto& e : *environment)
    if (e.starts_with("HOME=")) home = e.substr(5);
  return start_as(user_access::identity_of(*person), home, program, args, *environment);
}

}  // namespace app_lib::platform::sessions
