#include "platform/user_sessions.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "platform/launch.h"
#include "platform/session_processes.h"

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

}  // namespace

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
  for (const auto& process : processes::list()) {
    if (process.session == session && process.user_sid) {
      owner = process.user_sid;
      break;
    }
  }
  if (!owner) return std::unexpected(fmt::format("no one is signed in to session {}", session));
  if (*owner != processes::sid_for_account(static_cast<std::uint32_t>(::geteuid())))
    return std::unexpected(fmt::format(
        "session {} belongs to another account, which this process cannot start programs as", session));
  return launch::start_and_let_run(ProcessCommand{.program = program, .args = args});
}

}  // namespace app_lib::platform::sessions
