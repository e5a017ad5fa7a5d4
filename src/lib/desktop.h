// The desktop app role. Until the windowed shell is built it runs with the
// headless shell: it sets the app up, runs the background set-up and serves
// commands to the developer tool through a local socket.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/context.h"
#include "lib/headless_shell.h"
#include "lib/router.h"

namespace app_lib::desktop {

struct Built {
  std::shared_ptr<App> app;
  std::shared_ptr<HeadlessShell> shell;
  std::shared_ptr<const CommandTable> table;
};

// The builder: the runtime, the shell, the shared objects registered before the
// first command (the app state and the start-up outcome) and the command table.
Built build_headless(const AppContext& context, std::span<const std::string> args);

int run(AppContext context, std::vector<std::string> args);

}  // namespace app_lib::desktop
