// The signed-in people's sessions as the update service needs them: the
// account behind a security identifier, and starting a program in a session
// as the person signed in to it. Security identifiers are written as
// `processes::sid_for_account` writes them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace app_lib::platform::sessions {

// The computer's sessions that hold processes, in ascending order.
std::vector<std::uint32_t> session_ids();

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
  friend std::expected<SessionToken, std::string> session_user_token(std::uint32_t session);
  explicit SessionToken(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The token of the person signed in to the session; the error text for a
// session that no person is signed in to (the system's own, say).
std::expected<SessionToken, std::string> session_user_token(std::uint32_t session);
// The security identifier of the token's account.
std::expected<std::string, std::string> token_user_sid(const SessionToken& token);

// The account as the computer's or authority's name, a backslash and the user
// name ("NT AUTHORITY\SYSTEM" for the system account); the error text when no
// account has that identifier.
std::expected<std::string, std::string> account_name(const std::string& sid);

// Starts the program with the arguments as the person of that session and does
// not wait for it. A process starts programs as its own account directly; the
// administrator starts one for another person with that person's groups and
// ids, the environment their sign-in gave their oldest process in the session
// (display, runtime folder, message bus), in their home folder and in a login
// session of that person's own (the kernel gives a process its session when
// its login user id is written; it cannot join an existing one). Any other
// process fails for another person's session with a text that says so.
std::expected<void, std::string> start_in_session(std::uint32_t session, const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

}  // namespace app_lib::platform::sessions
