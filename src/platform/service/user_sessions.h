// The signed-in people's sessions as the update service needs them: who is
// signed in to a session, the account behind a security identifier, and
// starting a program in a session as the person signed in to it. Security
// identifiers are written as `processes::sid_for_account` writes them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace app_lib::platform::sessions {

// The computer's sessions that hold processes, in ascending order.
std::vector<std::uint32_t> session_ids();

// Where the facts of the sessions are read: the process table and the login
// manager's records of its sessions (one file per session, named by its id).
// Tests point both at trees of their own.
struct SessionSources {
  std::filesystem::path processes = "/proc";
  std::filesystem::path records = "/run/systemd/sessions";
};

// The account of the person signed in to a login session: the user that the
// login manager's record of the session names (its UID=, else its USER= in the
// account database), else the login user id of the session's processes. Never
// the owner of a process in it: the first process of an ssh or su session,
// and a display manager's, are root's. A record is read only when it is a
// plain file of root's (or of this process's account) that no one else may
// write. Root's own sessions give 0. Fails with "no one is signed in to
// session {n}" when neither tells.
std::expected<std::uint32_t, std::string> session_person(std::uint32_t session,
                                                         const SessionSources& from = {});

// The person signed in to a session, held for as long as the token lives
// (here a handle on one of that person's processes in the session).
class SessionToken {
 public:
  SessionToken(SessionToken&& other) noexcept;
  SessionToken& operator=(SessionToken&& other) noexcept;
  SessionToken(const SessionToken&) = delete;
  SessionToken& operator=(const SessionToken&) = delete;
  ~SessionToken();
  // Lets the handle go; a failure to close is ignored.
  void close();
  int handle() const { return fd_; }

 private:
  friend std::expected<SessionToken, std::string> session_user_token(std::uint32_t session,
                                                                     const SessionSources& from);
  explicit SessionToken(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The token of the person signed in to the session (`session_person`): a
// process of theirs in it. The error text for a session that no person is
// signed in to, one that is root's own (no person's), and one where no process
// of its person runs.
std::expected<SessionToken, std::string> session_user_token(std::uint32_t session,
                                                            const SessionSources& from = {});
// The security identifier of the token's account.
std::expected<std::string, std::string> token_user_sid(const SessionToken& token);

// The account as the computer's or authority's name, a backslash and the user
// name ("NT AUTHORITY\SYSTEM" for the system account); the error text when no
// account has that identifier.
std::expected<std::string, std::string> account_name(const std::string& sid);

// Starts the program with the arguments as the person of that session
// (`session_person`) and does not wait for it. A person's process starts
// programs in a session of its own account directly; the administrator starts
// one for the person with that person's groups and ids, the environment their
// sign-in gave their oldest process in the session (display, runtime folder,
// message bus; what it lacks of their home, names and runtime folder from
// the account), in their home folder and in a login session of that person's
// own (the kernel gives a process its session when its login user id is
// written; it cannot join an existing one). Nothing is ever started as root:
// a session that is root's own fails with "session {n} is root's own; no app
// is started as root", one no person is signed in to with "no one is signed
// in to session {n}". Any other process fails for another person's session
// with a text that says so.
std::expected<void, std::string> start_in_session(std::uint32_t session, const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

}  // namespace app_lib::platform::sessions
