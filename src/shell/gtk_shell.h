// The windowed desktop shell: GTK 3 with a WebKitGTK web view for the window
// "main" (the front end served from memory under the app's own page scheme,
// with the content security policy), the tray icon "main-tray", notifications
// and native dialogs. It is built only where its packages are found; the
// build that has it registers its maker here before the program starts.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ipc.h"
#include "base/records/fleet.h"
#include "app/shell.h"
#include "platform/desktop/global_shortcuts.h"
#include "service/protection/uninstall_check.h"

namespace app_lib::platform::gtk {

struct ShellOptions {
  std::string product = "Corvantis";
  std::string main_window = "main";
  std::string title = "Corvantis";
  LogicalSize size{1180, 760};
  std::string entry = "index.html";
  std::string content_security_policy;
  // The web view's own scheme: pages are "{scheme}://app/{path}".
  std::string page_scheme = "corvantis-ui";
  std::string tray_id = "main-tray";
  // Where the tray's picture files are written.
  std::filesystem::path runtime_folder;
  // Where the web view keeps its own data and cache.
  std::filesystem::path webview_folder;
};

// One call from the page: the command, its arguments, the window it came from
// and the resolver that answers it.
using InvokeHandler =
    std::function<void(std::string command, json::Value args, std::string window, ipc::Resolver)>;

class DesktopShell : public Shell {
 public:
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Runs the window loop until `exit` or `restart`; the exit code.
  virtual int run() = 0;
  virtual bool restart_requested() const = 0;
  // The desktop's global shortcuts on the window's own display, their presses
  // handed to `handler` on the window loop and given back when the loop ends.
  // An error where the display lets no program have them (a Wayland session).
  virtual std::expected<std::shared_ptr<global_shortcuts::Keyboard>, std::string> open_global_shortcuts(
      global_shortcuts::PressHandler handler) = 0;
};

using Maker = std::expected<std::shared_ptr<DesktopShell>, std::string> (*)(const ShellOptions&);

void register_maker(Maker maker);
// The registered maker, or null in a build without the windowed shell.
Maker maker();

// The uninstall password window: shows it for the product (the company's
// sentence when `managed`) and waits; each typed password goes to `check`,
// whose outcome the window follows. True when the right password was typed.
using PasswordPrompt = bool (*)(std::string_view product, bool managed,
                                const protection_service::uninstall_lock::Checker& check);

void register_password_prompt(PasswordPrompt prompt);
// The registered window, or null in a build without the desktop objects.
PasswordPrompt password_prompt();

// Whether this session has a display the shell can open ($DISPLAY or
// $WAYLAND_DISPLAY).
bool display_available();

}  // namespace app_lib::platform::gtk
