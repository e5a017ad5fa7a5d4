#include "lib/desktop.h"

#include <thread>

#include "lib/commands.h"
#include "lib/dev_server.h"
#include "lib/entry.h"
#include "lib/log.h"
#include "lib/state.h"
#include "platform/paths.h"
#include "startup/setup.h"

namespace app_lib::desktop {

Built build_headless(const AppContext& context, std::span<const std::string>) {
  Built b;
  b.shell = std::make_shared<HeadlessShell>();
  b.app = std::make_shared<App>(std::make_shared<Runtime>(), b.shell);
  b.app->manage(std::make_shared<AppContext>(context));
  b.app->manage(state::AppState::make());
  b.app->manage(std::make_shared<startup::StartupOutcome>());
  b.table = std::make_shared<const CommandTable>(build_command_table());
  return b;
}

int run(AppContext context, std::vector<std::string> args) {
  Built b = build_headless(context, args);
  auto log = log::logger("app_lib");

  const auto socket = platform::folders().runtime / kDevSocketName;
  auto server = DevServer::start(b.app, b.shell, b.table, socket);
  if (!server) {
    log->error("The command socket could not be opened: {}", server.error());
    return entry::kExitFailure;
  }
  log->info("Corvantis {} runs without a window; commands are served on {}", context.version, socket.string());

  std::thread setup([app = b.app] { startup::run_background_setup(app); });
  setup.detach();
  if (!entry::started_minimized(args)) startup::show_main_window_once(*b.app);

  const int code = b.shell->wait_for_exit();
  (*server)->stop();
  b.app->runtime().shutdown();
  return code;
}

}  // namespace app_lib::desktop
