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
// not wait for it. Here a process can only start programs as its own account:
// a session of another person fails with a text that says so.
std::expected<void, std::string> start_in_session(std::uint32_t session, const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

}  // namespace app_lib::platform::sessions
