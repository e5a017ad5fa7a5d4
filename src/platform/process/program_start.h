// How this program is started: the role its arguments choose, whether it
// starts minimised, and starting it again in a person's session.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace app_lib::entry {

enum class Role {
  UpdateService,      // --update-service
  UpdateRunner,       // --update-runner
  WebProtection,      // --web-protection on|test|off|status
  WebFallback,        // --web-protection-fallback [FOLDER], run by the system's scheduled check
  NetworkCutoff,      // --network-cutoff status|release CODE
  UninstallCheck,     // --uninstall-check [--silent]
  UninstallWindow,    // --uninstall-password-window own|company, started by the check
  ProtectionApprove,  // --protection-approve=KIND DIGEST (also the switch alone, which the tool refuses)
  Help,               // --help or -h: what the switches are, printed
  Version,            // --version: the program's name and version, printed
  Desktop,            // anything else
};

// The role the arguments choose. Only the first argument after the program
// path counts, matched exactly (the approval as "--protection-approve" or by
// its "--protection-approve=" beginning), and only when it is valid text.
Role choose_role(std::span<const std::string> args);

// Whether the uninstall check is silent: only "--silent" itself, right after
// the switch.
bool uninstall_check_silent(std::span<const std::string> args);

// True when any argument, the program path included, is exactly "--minimized".
bool started_minimized(std::span<const std::string> args);

// Starts this program again, with the single argument "--minimized", as the
// person signed in to that session (the update runner does so after an
// update). The error text of a program path that cannot be found, or of the
// start; nothing is started then.
std::expected<void, std::string> relaunch_in_session(std::uint32_t session);

// The account of a security identifier: domain and user name joined by a
// backslash, or the lookup's error text.
std::expected<std::string, std::string> account_name(const std::string& sid);

}  // namespace app_lib::entry
