#include "shell/desktop.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/commands.h"
#include "app/commands/quick_fix_keys.h"
#include "app/dev_server.h"
#include "app/notify/notify.h"
#include "app/quit/quit.h"
#include "app/startup/setup.h"
#include "app/startup/setup_hook.h"
#include "app/window_size/window_size.h"
#include "base/log.h"
#include "engine/scanner/scan_state.h"
#include "engine/state.h"
#include "platform/process/launch.h"
#include "platform/system/paths.h"
#include "platform/process/single_instance.h"
#include "platform/process/stop_request.h"
#include "shell/entry.h"
#include "shell/gtk_shell.h"
#include "store/db/database.h"

namespace app_lib::desktop {

std::shared_ptr<App> assemble(const AppContext& context, std::shared_ptr<Shell> shell) {
  auto app = std::make_shared<App>(std::make_shared<Runtime>(), std::move(shell));
  app->manage(std::make_shared<AppContext>(context));
  app->manage(state::AppState::make());
  app->manage(std::make_shared<notify::PendingPage>());
  app->manage(std::make_shared<startup::StartupOutcome>());
  return app;
}

void install_hooks(const std::shared_ptr<App>& app, std::vector<std::string> args) {
  std::weak_ptr<App> weak = app;
  app->shell().on_page_load([weak, args](const PageLoadEvent& event) {
    if (auto a = weak.lock()) startup::page_load_rule(*a, event, args);
  });
  app->shell().on_window_event([weak](Window& window, WindowEvent& event) {
    auto a = weak.lock();
    if (!a) return;
    if (event.kind == WindowEventKind::CloseRequested && !a->shell().tray_shown()) {
      // With no tray to bring a hidden window back from, closing the window
      // quits, after the tray's own question; the window stays until the
      // person has answered, and stays when they keep the app running.
      event.prevent_close = true;
      quit::ask_before_quitting(a);
      return;
    }
    on_window_event(a->shell(), window, event);
  });
  app->shell().on_toast_click([weak](const std::string& launch) {
    auto a = weak.lock();
    if (!a) return;
    const auto program = platform::executable_path();
    std::vector<std::string> launch_args{program ? program->string() : std::string("corvantis"), launch};
    std::error_code ec;
    notify::on_second_start(*a, launch_args, std::filesystem::current_path(ec));
  });
}

Built build_headless(const AppContext& context, std::span<const std::string>) {
  Built b;
  b.shell = std::make_shared<HeadlessShell>();
  b.app = assemble(context, b.shell);
  b.table = std::make_shared<const CommandTable>(build_command_table());
  return b;
}

std::expected<std::unique_ptr<DevServer>, std::string> open_command_socket(
    const std::shared_ptr<App>& app, std::shared_ptr<HeadlessShell> shell,
    std::shared_ptr<const CommandTable> table, const std::filesystem::path& socket) {
  app->setup_gate().begin();
  return DevServer::start(app, std::move(shell), std::move(table), socket);
}

ShellKind choose_shell() {
  if (platform::env("CORVANTIS_SHELL") == std::optional<std::string>("headless")) return ShellKind::Headless;
  if (!platform::gtk::maker() || !platform::gtk::display_available()) return ShellKind::Headless;
  return ShellKind::Windowed;
}

namespace {

platform::gtk::ShellOptions shell_options(const AppContext& context) {
  platform::gtk::ShellOptions o;
  o.product = context.product_name;
  o.main_window = context.main_window;
  if (auto config = window_size::window_config(context.main_window)) {
    o.title = config->title;
    o.size = config->size;
  }
  o.entry = context.entry;
  o.content_security_policy = context.content_security_policy;
  o.runtime_folder = platform::folders().runtime;
  if (!platform::folders().app_data.empty()) o.webview_folder = platform::folders().app_data / "webview";
  return o;
}

void route(const std::shared_ptr<App>& app, const std::shared_ptr<const CommandTable>& table,
           std::string command, json::Value args, std::string window, ipc::Resolver resolver) {
  ipc::Invoke call;
  call.command = command;
  call.body = std::move(args);
  call.app = app;
  call.window = std::move(window);
  call.resolver = resolver;
  if (!invoke_router(*table, std::move(call))) resolver.reject(not_found_text(command));
}

// The person's own folders are theirs alone before anything is written there.
std::expected<void, std::string> own_folders() {
  const auto f = platform::folders();
  for (const auto& folder : {f.app_data, f.user_config}) {
    if (folder.empty()) continue;
    if (auto owned = platform::own_private_folder(folder); !owned) return owned;
  }
  return {};
}

// How long an end in order waits for a set-up that is still running, so that
// the database it opens is closed too.
constexpr auto kSetupWait = std::chrono::seconds(15);

// The end of the app, whatever asked for it: no command is taken any more, a
// running scan stops, the tasks end, the database is closed (its log moved
// into the file) and the log is written out.
void end_in_order(const std::shared_ptr<App>& app) {
  const auto give_up = std::chrono::steady_clock::now() + kSetupWait;
  for (;;) {
    const auto outcome = startup::startup_outcome(*app);
    if (outcome.ready || outcome.failed || std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (auto app_state = app->state<state::AppState>(); app_state && app_state->scan) {
    (void)app_state->scan->with([](engine::scanner::ScanState& scan) {
      using engine::scanner::ScanStatus;
      if (scan.status == ScanStatus::Scanning || scan.status == ScanStatus::Paused)
        scan.status = ScanStatus::Cancelled;
    });
  }
  app->runtime().shutdown();
  if (auto database = app->state<db::Database>()) {
    if (auto closed = database->close(); !closed) {
      log::logger("app_lib")->error("The database was not closed cleanly: {}", closed.error().display());
    }
  }
  log::flush();
}

// The window's global shortcuts as the quick fixes' shortcut facility.
class DesktopShortcutFacility final : public commands::quick_fixes::ShortcutFacility {
 public:
  explicit DesktopShortcutFacility(std::shared_ptr<platform::global_shortcuts::Keyboard> keyboard)
      : keyboard_(std::move(keyboard)) {}
  bool reads(std::string_view accelerator) const override { return keyboard_->reads(accelerator); }
  std::expected<void, std::string> register_keys(std::string_view accelerator, std::size_t fix) override {
    return keyboard_->grab(accelerator, fix);
  }
  std::expected<void, std::string> unregister_keys(std::string_view accelerator) override {
    return keyboard_->release(accelerator);
  }

 private:
  std::shared_ptr<platform::global_shortcuts::Keyboard> keyboard_;
};

// Installed before the set-up, whose step "quick fix shortcuts" registers the
// stored ones; where the desktop has none, every registration says so.
void install_desktop_shortcuts(const std::shared_ptr<App>& app, platform::gtk::DesktopShell& shell) {
  std::weak_ptr<App> weak = app;
  auto keyboard = shell.open_global_shortcuts([weak](std::size_t fix, bool pressed) {
    if (auto a = weak.lock()) commands::quick_fixes::on_shortcut_pressed(a, fix, pressed);
  });
  if (!keyboard) {
    log::logger("app_lib")->warn("Quick fix shortcuts are not available: {}", keyboard.error());
    return;
  }
  app->manage(std::static_pointer_cast<commands::quick_fixes::ShortcutFacility>(
      std::make_shared<DesktopShortcutFacility>(std::move(*keyboard))));
}

}  // namespace

int run(AppContext context, std::vector<std::string> args) {
  auto log = log::logger("app_lib");

  if (auto owned = own_folders(); !owned) {
    std::fprintf(stderr, "Corvantis could not start: %s\n", owned.error().c_str());
    return entry::kExitFailure;
  }

  // One app per person: a later start hands its launch to the first and ends.
  std::error_code ec;
  platform::single_instance::Launch launch{args, std::filesystem::current_path(ec)};
  auto instance = platform::single_instance::acquire(platform::folders().runtime, "desktop", launch);
  if (!instance) {
    std::fprintf(stderr, "Corvantis could not start: %s\n", instance.error().c_str());
    return entry::kExitFailure;
  }
  if (!instance->primary) return 0;

  std::shared_ptr<platform::gtk::DesktopShell> windowed;
  std::shared_ptr<HeadlessShell> headless;
  if (choose_shell() == ShellKind::Windowed) {
    auto made = platform::gtk::maker()(shell_options(context));
    if (made) {
      windowed = *made;
    } else {
      log->warn("The window could not be opened ({}); Corvantis runs without one", made.error());
    }
  }
  if (!windowed) headless = std::make_shared<HeadlessShell>();
  std::shared_ptr<Shell> shell = windowed ? std::static_pointer_cast<Shell>(windowed) : headless;

  // SIGTERM and SIGINT end the loop below like Quit does, so that the app
  // ends in order.
  std::weak_ptr<Shell> asked = shell;
  auto stop_watch = platform::stop_request::Watch::start([asked](int signal) {
    log::logger("app_lib")->info("Asked to stop by signal {}; Corvantis ends in order", signal);
    if (auto s = asked.lock()) s->exit(0);
  });
  if (!stop_watch) log->warn("Requests to stop are not caught: {}", stop_watch.error());

  auto app = assemble(context, shell);
  auto table = std::make_shared<const CommandTable>(build_command_table());
  install_hooks(app, args);

  std::unique_ptr<DevServer> dev_server;
  if (windowed) {
    install_desktop_shortcuts(app, *windowed);
    // The window's commands wait for the set-up from the first one on.
    app->setup_gate().begin();
    std::weak_ptr<App> weak = app;
    windowed->set_invoke_handler(
        [weak, table](std::string command, json::Value body, std::string window, ipc::Resolver resolver) {
          auto a = weak.lock();
          if (!a) return resolver.reject("The app is closing.");
          route(a, table, std::move(command), std::move(body), std::move(window), std::move(resolver));
        });
  } else {
    const auto socket = platform::folders().runtime / kDevSocketName;
    auto server = open_command_socket(app, headless, table, socket);
    if (!server) {
      log->error("The command socket could not be opened: {}", server.error());
      return entry::kExitFailure;
    }
    dev_server = std::move(*server);
    log->info("Corvantis {} runs without a window; commands are served on {}", context.version,
              socket.string());
  }

  {
    std::weak_ptr<App> weak = app;
    instance->primary->serve([weak](platform::single_instance::Launch second) {
      auto a = weak.lock();
      if (!a) return;
      a->shell().run_on_main([weak, second = std::move(second)] {
        if (auto b = weak.lock()) notify::on_second_start(*b, second.args, second.working_folder);
      });
    });
  }

  // No launch and no command is taken any more, then the app ends in order,
  // and the process at once: the app's own threads (a watcher's scan, a
  // command still at work) hold the app and the program's lasting objects,
  // and must not see them destroyed, nor the libraries cleaned up at exit.
  const auto end_all = [&] {
    instance->primary->stop();
    if (dev_server) dev_server->stop();
    end_in_order(app);
  };
  if (auto set_up = startup::setup_hook(app, args); !set_up) {
    std::fprintf(stderr, "Corvantis failed to run: %s\n", set_up.error().c_str());
    end_all();
    platform::launch::end_now(entry::kExitFailure);
  }

  int code = 0;
  bool restart = false;
  if (windowed) {
    code = windowed->run();
    restart = windowed->restart_requested();
  } else {
    // Without a page, the front end counts as loaded at once.
    headless->fire_page_load({PageLoadEvent::Kind::Finished, context.main_window, ""});
    code = headless->wait_for_exit();
    restart = headless->restart_requested();
  }

  end_all();
  if (restart) {
    const auto failed = platform::launch::restart_self(args);
    log->error("Corvantis could not start again: {}", failed);
    log::flush();
  }
  platform::launch::end_now(code);
}

}  // namespace app_lib::desktop
