// The desktop app role: the builder that assembles the app on the desktop
// shell (the windowed shell where a display and the shell's build are there,
// the headless shell otherwise or when CORVANTIS_SHELL=headless), registers the
// shared objects the first commands need, installs the shell's hooks, keeps one
// app per person, runs the set-up hook and then the window loop.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dev_server.h"
#include "app/headless_shell.h"
#include "app/router.h"
#include "base/context.h"

namespace app_lib::desktop {

struct Built {
  std::shared_ptr<App> app;
  std::shared_ptr<HeadlessShell> shell;
  std::shared_ptr<const CommandTable> table;
};

// The app on a shell: the runtime, the shared objects registered before the
// first command (the context, the app state, the pending page and the start-up
// outcome), in that order.
std::shared_ptr<App> assemble(const AppContext& context, std::shared_ptr<Shell> shell);

// The shell's hooks: the page-load rule, the window events of the main
// window, and a click on a notification (handled as a second start with its
// launch text).
void install_hooks(const std::shared_ptr<App>& app, std::vector<std::string> args);

// The app on the headless shell, with the command table.
Built build_headless(const AppContext& context, std::span<const std::string> args);

// Opens the headless app's command socket. The set-up's gate is begun first,
// so that a command that arrives before the set-up has ended waits for it as
// the window's commands do.
std::expected<std::unique_ptr<DevServer>, std::string> open_command_socket(
    const std::shared_ptr<App>& app, std::shared_ptr<HeadlessShell> shell,
    std::shared_ptr<const CommandTable> table, const std::filesystem::path& socket);

enum class ShellKind { Windowed, Headless };
// Headless when CORVANTIS_SHELL is "headless", when no display is there, or
// when this build has no windowed shell.
ShellKind choose_shell();

int run(AppContext context, std::vector<std::string> args);

}  // namespace app_lib::desktop
