#include "shell/entry.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "app/protection_tools.h"
#include "base/args.h"
#include "base/build_info.h"
#include "base/context.h"
#include "base/log.h"
#include "engine/cutoff/command_line.h"
#include "engine/cutoff/nft.h"
#include "engine/web_protection/fallback.h"
#include "platform/system/folders.h"
#include "platform/system/paths.h"
#include "platform/process/program_start.h"
#include "platform/process/thread.h"
#include "platform/service/user_sessions.h"
#include "service/protection/host.h"
#include "service/protection/requests_web.h"
#include "service/protection/uninstall_check.h"
#include "service/update/entry.h"
#include "service/update/lifecycle.h"
#include "shell/desktop.h"
#include "shell/gtk_shell.h"

namespace app_lib {

namespace entry {

namespace {
// The argument at this place as text; missing or not valid text is none.
std::optional<std::string> arg_text(std::span<const std::string> args, std::size_t at) {
  if (at >= args.size()) return std::nullopt;
  return os_arg_text(args[at]);
}

// The fall-back check's run: the resolver is taken back when it is pointed at
// a filter that does not answer. It ends with 0 whatever happened.
int web_fallback(const std::optional<std::string>& folder_argument) {
  std::filesystem::path folder;
  if (folder_argument && !folder_argument->empty()) {
    folder = *folder_argument;
  } else if (auto data = protection_service::host::service_data_folder()) {
    folder = *data / "web_protection";
  } else {
    return 0;
  }
  auto redirect = protection_service::host::WebHost::redirect_for(folder);
  if (redirect) (void)web_protection::fallback::run_once(*redirect, folder, web_protection::fallback::system_probe());
  return 0;
}

// The program's own tools folder beside the executable is where its Windows
// tools are found, unless the environment names another.
void use_own_tools_folder() {
  if (auto named = platform::env("CORVANTIS_TOOLS_DIR"); named && !named->empty()) return;
  auto exe = exe_folder();
  if (!exe) return;
  std::error_code ec;
  const auto tools = *exe / "tools";
  if (!std::filesystem::is_directory(tools, ec)) return;
  auto folders = platform::folders();
  folders.tools = tools;
  platform::set_folders(std::move(folders));
}
}  // namespace

int run(std::vector<std::string> args) {
  // Nothing the program writes is for other accounts unless it says so.
  platform::make_new_files_private();
  use_own_tools_folder();
  log::install();
  const int code = run_role(std::move(args));
  log::flush();
  return code;
}

std::string shown_version() {
  if (!build::carries_test_key()) return std::string(build::version());
  return fmt::format("{}{} (a test build: it trusts the published test key, so it must never be installed on a "
                     "computer in use)",
                     build::version(), build::kTestKeySuffix);
}

std::string usage_text(std::string_view product) {
  std::string text;
  text += fmt::format("{} {}\n\n", product, shown_version());
  text += "Started without a switch, the desktop app opens (with --minimized, in the tray only).\n\n";
  text += "Switches (the first argument only):\n";
  text += "  --update-service                 the background service (run by the system, as root)\n";
  text += "  --update-runner JOB              installs a downloaded update (started by the service)\n";
  text += "  --web-protection on|test|off|status\n";
  text += "                                   the web filter of this computer, through the service\n";
  text += "  --web-protection-fallback [FOLDER]\n";
  text += "                                   gives the resolver back when the filter does not answer\n";
  text += "  --network-cutoff status|release CODE\n";
  text += "                                   the company's network cut-off: its state, or releasing it\n";
  text += "  --uninstall-check [--silent]     whether removing the program may go on (run by the package)\n";
  text += "  --uninstall-password-window own|company\n";
  text += "                                   the password window of that check (started by it)\n";
  text += "  --protection-approve=KIND DIGEST an administrator's approval of a protection change\n";
  text += "  --version                        the program's version\n";
  text += "  --help, -h                       this text\n";
  return text;
}

int run_role(std::vector<std::string> args) {
  // Asking what the program is starts none of it.
  if (const auto role = choose_role(args); role == Role::Help || role == Role::Version) {
    const std::string product = AppContext{}.product_name;
    const std::string text =
        role == Role::Help ? usage_text(product) : fmt::format("{} {}\n", product, shown_version());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::optional<AppContext> context;
  // A failure while the context is built must not escape the thread: it is
  // reported below with its own line and exit code.
  auto made = platform::thread::run_with_stack(kContextStackBytes, [&] {
    try {
      context = build_context();
    } catch (...) {
      context.reset();
    }
  });
  if (!made) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return kExitFailure;
  }
  if (!context) {
    std::fprintf(stderr, "The generated application context failed during creation.\n");
    return kExitFailure;
  }

  switch (choose_role(args)) {
    // The update roles take the process; the service ends with 1 when it
    // cannot serve, the command-line tools with their own exit code.
    case Role::UpdateService:
      return update_service::run_update_service(*context);
    case Role::UpdateRunner:
      return update_service::run_update_runner(*context, args);
    case Role::WebProtection:
      return cli::web_protection(context->product_name, arg_text(args, 2));
    case Role::WebFallback:
      return web_fallback(arg_text(args, 2));
    case Role::NetworkCutoff:
    {
      // Without the service the cut-off is released here, over its own folder.
      cli::ToolSetup setup;
      setup.cutoff.release_now = [](std::ostream& out) {
        return network_cutoff::uninstall_cleanup(out, "service", network_cutoff::nft::system_filters);
      };
      setup.cutoff.release_without_service = [](std::ostream& out, const std::string& code) {
        return network_cutoff::standalone_release(out, "service", code, network_cutoff::nft::system_filters,
                                                  DateTime::now());
      };
      return cli::network_cutoff(context->product_name, arg_text(args, 2), arg_text(args, 3), std::move(setup));
    }
    case Role::UninstallCheck:
    {
      const bool silent = uninstall_check_silent(args);
      // The window is drawn by a helper of its own, never in this process,
      // which may run as root with the caller's environment.
      protection_service::uninstall_lock::Ask ask;
      if (platform::gtk::password_prompt()) ask = protection_service::uninstall_lock::window_helper();
      return protection_service::uninstall_lock::uninstall_check(context->product_name, silent, ask);
    }
    case Role::UninstallWindow:
      return protection_service::uninstall_lock::password_window(
          context->product_name, arg_text(args, 2).value_or(""), platform::gtk::password_prompt());
    case Role::ProtectionApprove:
      // The whole first argument: the approval policy's action matched it, and
      // the kind follows its "=".
      return cli::protection_approve(context->product_name, arg_text(args, 1).value_or(""),
                                     arg_text(args, 2));
    case Role::Help:
    case Role::Version:
    case Role::Desktop:
      break;
  }
  return desktop::run(std::move(*context), std::move(args));
}

}  // namespace entry
}  // namespace app_lib
