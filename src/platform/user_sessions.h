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
