/*
 * Opens the Windows startup apps page through Explorer and offers that as a command, which answers
 * null on success and the error text otherwise.
 */
#include "commands/windows_pages.h"

#include "platform/launch.h"
#include "platform/paths.h"

namespace app_lib::commands::windows_pages {

std::expected<void, std::string> open_startup_settings() {
  platform::ProcessCommand command;
  // A full path, so the search path has no say in which program starts.
  command.program = platform::system_folder() / "explorer.exe";
  command.args.emplace_back(kStartupAppsPage);
  // Only the start is checked, not whether the page appeared.
  auto started = platform::launch::start_and_let_run(command);
  if (!started) return std::unexpected(std::string(kStartupSettingsFailed) + started.error());
  return {};
}

void register_commands(CommandTable& table) {
  table.add("open_startup_settings", CommandKind::Blocking, [](ipc::Invoke&) -> ipc::Answer {
    if (auto opened = open_startup_settings(); !opened) return std::unexpected(opened.error());
    return nullptr;
  });
}

}  // namespace app_lib::commands::windows_pages
