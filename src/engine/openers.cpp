/*
 * Leads the person to pages and dialogs outside the app and turns failures into text that can be
 * shown. Web pages go through a link opener that the caller can replace, while settings pages go
 * to Explorer or, where there is none, to the desktop's own panels. Nothing here keeps state
 * between calls.
 */
#include "engine/openers.h"

#include <fmt/format.h>
#include "platform/process/launch.h"
#include "platform/desktop/opener.h"
#include "platform/system/paths.h"
#include "platform/desktop/settings_pages.h"

namespace app_lib::commands::openers {

namespace {

// The sign-in place has no settings page, so it breaks out to the final return; `open_place` deals
// with it before asking here.
std::string_view settings_target(Place place) {
  switch (place) {
    case Place::DateTime:
      return "ms-settings:dateandtime";
    case Place::Proxy:
      return "ms-settings:network-proxy";
    case Place::WindowsUpdate:
      return "ms-settings:windowsupdate";
    case Place::SignIn:
      break;
  }
  return "";
}

// A variable that is set but empty counts as unset, so the search moves on to the next one and at
// last to the fixed folder.
std::filesystem::path windows_folder() {
  if (auto root = platform::env("SystemRoot"); root && !root->empty()) return *root;
  if (auto windir = platform::env("windir"); windir && !windir->empty()) return *windir;
  return "C:\\Windows";
}

}  // namespace

std::expected<void, std::string> open_in_browser(std::string_view url) {
  auto opened = platform::opener::open_folder(std::filesystem::path(std::string(url)));
  if (opened) return {};
  if (!opened.error().code)
    return std::unexpected(std::string("no program to open web pages could be started"));
  return std::unexpected(fmt::format("the opener of web pages answered {}", *opened.error().code));
}

std::expected<void, std::string> open_settings(std::string_view page, std::string_view failed) {
  const auto explorer = platform::system_folder() / "explorer.exe";
  std::error_code ec;
  // With the error code passed in, a failed look does not throw; it counts as no Explorer, and the
  // desktop's own panel is tried.
  if (!std::filesystem::exists(explorer, ec)) return platform::settings_pages::open(page);
  platform::ProcessCommand command;
  command.program = explorer;
  command.args.emplace_back(page);
  auto started = platform::launch::start_and_let_run(command);
  if (!started) return std::unexpected(std::string(failed) + started.error());
  return {};
}

std::expected<void, std::string> open_place(Place place, const LinkOpener& open_link) {
  if (place == Place::SignIn) {
    auto opened = open_link(kSignInTest);
    if (!opened) return std::unexpected("The browser did not open: " + opened.error());
    return {};
  }
  return open_settings(settings_target(place), "The system's settings did not open: ");
}

std::expected<void, std::string> open_system_protection_dialog(const LinkOpener& open_link) {
  if (!platform::env("SystemRoot") && !platform::env("windir"))
    return platform::settings_pages::open(kSystemProtectionPage);
  const auto folder = windows_folder().string();
  const char* sep = folder.find('/') != std::string::npos ? "/" : "\\";
  // The separator follows the folder's own style and is not doubled: `C:\Windows` gives
  // `C:\Windows\System32\...`, and `/mnt/win/` gives `/mnt/win/System32/...`.
  const auto program = fmt::format("{}{}System32{}SystemPropertiesProtection.exe", folder,
                                   folder.ends_with(sep) ? "" : sep, sep);
  auto opened = open_link(program);
  if (!opened) return std::unexpected("System Protection did not open: " + opened.error());
  return {};
}

std::expected<void, std::string> open_account_page(const LinkOpener& open_link) {
  auto opened = open_link(kAccountPage);
  if (!opened) return std::unexpected("Could not open the browser: " + opened.error());
  return {};
}

std::expected<void, std::string> open_mac_settings(std::string_view page) {
  // Known Mac pages and unknown names get different refusals, so a mistyped name is not reported
  // as a page that a Mac would have.
  if (page == "firewall" || page == "full_disk_access" || page == "files_and_folders") {
    return std::unexpected(std::string("Only on a Mac."));
  }
  return std::unexpected(std::string("No such settings page."));
}

}  // namespace app_lib::commands::openers
