#include "app/commands/autostart.h"

#include "app/startup/login_start.h"
#include "base/log.h"
#include "platform/system/paths.h"

namespace app_lib::commands::autostart {

namespace {
auto log() {
  return log::logger("app_lib::commands::settings");
}
}  // namespace

bool runs_packaged() {
  // The package's start-up task is found only for a copy with a package
  // identity: the same question as the current-package query.
  static const bool packaged = startup::task().has_value();
  return packaged;
}

ipc::Answer get_autostart_enabled(ipc::Invoke&) {
  if (runs_packaged()) {
    auto enabled = startup::is_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return *enabled;
  }
  return login_entry::is_enabled(login_entry::Description{});
}

ipc::Answer set_autostart_enabled(ipc::Invoke& call) {
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  if (runs_packaged()) {
    if (auto set = startup::set_enabled(*enabled); !set) return std::unexpected(set.error());
    log()->info("Autostart (StartupTask) set to {}", *enabled);
    return nullptr;
  }
  const login_entry::Description entry;
  auto set = *enabled ? enable_login_start(platform::executable_path(), entry) : login_entry::disable(entry);
  if (!set) return std::unexpected(set.error());
  log()->info("Autostart set to {}", *enabled);
  return nullptr;
}

void register_commands(CommandTable& table) {
  // The start-up task waits for Windows; the registry is read from its files.
  table.add("get_autostart_enabled", CommandKind::Blocking, get_autostart_enabled);
  table.add("set_autostart_enabled", CommandKind::Blocking, set_autostart_enabled);
}

}  // namespace app_lib::commands::autostart
