// Program entry: builds the application context on a thread with an 8 MiB
// stack, then chooses the role of this process from its command line.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace app_lib::entry {

enum class Role {
  UpdateService,      // --update-service
  UpdateRunner,       // --update-runner
  WebProtection,      // --web-protection on|test|off|status
  NetworkCutoff,      // --network-cutoff status|release CODE
  UninstallCheck,     // --uninstall-check [--silent]
  ProtectionApprove,  // --protection-approve DIGEST
  Desktop,            // anything else
};

// The role the arguments choose. Only the first argument after the program
// path counts, matched exactly, and only when it is valid text.
Role choose_role(std::span<const std::string> args);

// True when any argument, the program path included, is exactly "--minimized".
bool started_minimized(std::span<const std::string> args);

inline constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;
inline constexpr int kExitFailure = 101;

// Starts this program again, with the single argument "--minimized", as the
// person signed in to that session (the update runner does so after an
// update). The error text of a program path that cannot be found, or of the
// start; nothing is started then.
std::expected<void, std::string> relaunch_in_session(std::uint32_t session);

// The account of a security identifier: domain and user name joined by a
// backslash, or the lookup's error text.
std::expected<std::string, std::string> account_name(const std::string& sid);

// Runs the process: the exit code of the role that took it. Files and
// folders the process makes are private to its account, and the log is
// written out before the process ends.
int run(std::vector<std::string> args);
// The role's part of run().
int run_role(std::vector<std::string> args);

}  // namespace app_lib::entry
