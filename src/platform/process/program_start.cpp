/*
 * Turns the program's arguments into a role and small start options, and passes session work on to
 * the platform layer. The role depends on the first argument alone, and whatever is not recognised
 * falls back to the desktop app.
 */
#include "platform/process/program_start.h"

#include "base/args.h"
#include "platform/system/paths.h"
#include "platform/service/user_sessions.h"

namespace app_lib::entry {

// The first element is the program path, so fewer than two means no switch was given.
Role choose_role(std::span<const std::string> args) {
  if (args.size() < 2) return Role::Desktop;
  const auto first = utf8_arg_text(args[1]);
  if (!first) return Role::Desktop;
  if (*first == "--update-service") return Role::UpdateService;
  if (*first == "--update-runner") return Role::UpdateRunner;
  if (*first == "--web-protection") return Role::WebProtection;
  if (*first == "--web-protection-fallback") return Role::WebFallback;
  if (*first == "--network-cutoff") return Role::NetworkCutoff;
  if (*first == "--uninstall-check") return Role::UninstallCheck;
  if (*first == "--uninstall-password-window") return Role::UninstallWindow;
  // The approval tool, with its kind or without: never the window.
  if (*first == "--protection-approve" || first->starts_with("--protection-approve="))
    return Role::ProtectionApprove;
  if (*first == "--help" || *first == "-h") return Role::Help;
  if (*first == "--version") return Role::Version;
  return Role::Desktop;
}

// The size is checked before the third element is read; "--silent" further back does not count.
bool uninstall_check_silent(std::span<const std::string> args) {
  return args.size() > 2 && args[2] == "--silent";
}

bool started_minimized(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a == "--minimized") return true;
  }
  return false;
}

std::expected<void, std::string> relaunch_in_session(std::uint32_t session) {
  // Without a program path this returns before the session is touched.
  auto program = platform::executable_path();
  if (!program) return std::unexpected(program.error());
  return platform::sessions::start_in_session(session, *program, {"--minimized"});
}

std::expected<std::string, std::string> account_name(const std::string& sid) {
  return platform::sessions::account_name(sid);
}

}  // namespace app_lib::entry
