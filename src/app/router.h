// The command router: the one handler of the page's invoke messages. It knows
// the program's fixed list of command names, hands each recognised call to the
// body that serves it, and runs that body where it belongs: on the delivering
// thread (the few synchronous commands), on the task runtime, or on the
// blocking pool.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "app/ipc.h"

namespace app_lib {

enum class CommandKind {
  Sync,      // answers before the handler returns, on the delivering thread
  Async,     // runs as a task on the runtime's workers
  Blocking,  // runs on the blocking pool (Windows tools, files, dialogs)
};

using CommandBody = std::function<ipc::Answer(ipc::Invoke&)>;

class CommandTable {
 public:
  struct Entry {
    CommandKind kind;
    CommandBody body;
  };
  // Adds or replaces the body of one command of the fixed list. A name that
  // is not a command of the program is a programming error and is ignored.
  bool add(std::string_view name, CommandKind kind, CommandBody body);
  const Entry* find(std::string_view name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The 203 command names of the program.
std::span<const std::string_view> command_names();
// Whether the name is one of them: matched whole and byte for byte.
bool is_command_name(std::string_view name);

// The answer of a command whose subsystem this build does not have yet.
std::string not_available_text(std::string_view name);

// The commands served at once while the set-up runs: they need none of the
// objects it registers (the start-up state, the platform, the sign-in's
// cancel, the restart, the version, the pending page, notifications).
inline constexpr std::array<std::string_view, 8> kBeforeSetupCommands = {
    "sign_in_cancel", "get_install_source", "startup_restart",  "startup_status",
    "platform_info",  "get_app_version",    "take_pending_page", "show_notification"};
bool served_before_setup(std::string_view name);

// Routes one call. False when the name is not a command; the shell then
// rejects the call with `not_found_text`. While the set-up runs, a call of
// any other command is kept until it ended (see SetupGate).
bool invoke_router(const CommandTable& table, ipc::Invoke call);
std::string not_found_text(std::string_view name);

}  // namespace app_lib
