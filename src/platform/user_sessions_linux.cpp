/*
 * Answers questions about signed-in sessions on Linux from the process list: which sessions exist,
 * whose they are, and whether a program may be started in one. A session's token is an open
 * descriptor on the /proc folder of one of its processes, and the token's account is read back
 * from that folder's owner. Accounts travel as SID strings, which `processes` converts to and from
 * numeric user ids. Failures come back as error text.
 */
#include "platform/user_sessions.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "platform/launch.h"
#include "platform/session_processes.h"

namespace app_lib::platform::sessions {
namespace {

std::string computer_name() {
  char name[256] = {};
  // One byte is held back from the zero-filled buffer, so the name ends in a zero even if it was
  // cut.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "LOCALHOST";
  std::string out(name);
  // Only the part before the first dot is kept, then put in capitals: "lab7.local" gives "LAB7".
  if (const auto dot = out.find('.'); dot != std::string::npos) out.erase(dot);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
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
  // Without this test a self-move would close the descriptor and leave -1 behind.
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
  // The -1 makes a second call do nothing, so an emptied or moved-from token can still be
  // destroyed.
  fd_ = -1;
}

std::expected<SessionToken, std::string> session_user_token(std::uint32_t session) {
  const std::string system_sid = processes::sid_for_account(0);
  for (const auto& process : processes::list()) {
    // A process without a session never equals the number asked for. Processes of user id 0 are
    // passed over, so a session that has no others counts as having no one signed in.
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
  // A missing entry is reported as success with `found` left null, so both are tested. The strings
  // in `entry` point into `buffer`, which must live until the name is copied below.
  if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::unexpected(fmt::format("no account has the identifier {}", sid));
  return computer_name() + "\\" + entry.pw_name;
}

std::expected<void, std::string> start_in_session(std::uint32_t session, const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
  // The session's person: the owner of a process in it.
  std::optional<std::string> owner;
  for (const auto& process : processes::list()) {
    if (process.session == session && process.user_sid) {
      owner = process.user_sid;
      break;
    }
  }
  if (!owner) return std::unexpected(fmt::format("no one is signed in to session {}", session));
  // No change of account is made here, so the session's owner must be the effective user of this
  // process.
  if (*owner != processes::sid_for_account(static_cast<std::uint32_t>(::geteuid())))
    return std::unexpected(fmt::format(
        "session {} belongs to another account, which this process cannot start programs as", session));
  return launch::start_and_let_run(ProcessCommand{.program = program, .args = args});
}

}  // namespace app_lib::platform::sessions
