// Sending the person somewhere outside the app: the account page of the web
// console, a Windows settings page or test page that explains why a website
// does not open, the System Protection dialog, and a clear refusal for the
// pages that only exist on a Mac. The commands of app/commands/openers.h and
// the site check's advice use them.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include "base/records/record.h"

namespace app_lib::commands::openers {

// The account security page, at its section about deleting the account.
inline constexpr std::string_view kAccountPage =
    "https://console.corvantis.com/account/security#delete-title";
// The network's sign-in page is found through this test address, which a
// captive network redirects.
inline constexpr std::string_view kSignInTest = "http://www.msftconnecttest.com/redirect";

enum class Place { DateTime, Proxy, WindowsUpdate, SignIn };

// The openers of the settings pages. The settings part may register its own
// as a shared object; without one the built-in openers below serve.
struct SettingsPageOpeners {
  std::function<std::expected<void, std::string>(Place)> for_website;
  std::function<std::expected<void, std::string>()> system_protection;
};

// Opens an address in the person's default browser; the system's reason when
// it does not.
using LinkOpener = std::function<std::expected<void, std::string>(std::string_view url)>;
std::expected<void, std::string> open_in_browser(std::string_view url);

// The address `open_system_protection_dialog` asks the desktop's settings
// panels for where no Windows folder is set.
inline constexpr std::string_view kSystemProtectionPage = "system-protection";

// Opens a Windows settings page: through "explorer.exe" with the page's
// address where the system folder holds one (then `failed` and the system's
// text when it does not start), else through the desktop's own settings panel
// for it ("This computer has no settings panel for ..." without one).
std::expected<void, std::string> open_settings(std::string_view page, std::string_view failed);

// The built-in openers: "explorer.exe" from the system folder with the
// settings page's address, the sign-in test in the browser, and the Windows
// folder's System32\SystemPropertiesProtection.exe opened with the shell.
std::expected<void, std::string> open_place(Place place, const LinkOpener& open_link = open_in_browser);
std::expected<void, std::string> open_system_protection_dialog(const LinkOpener& open_link = open_in_browser);

// The answers of the four commands.
std::expected<void, std::string> open_account_page(const LinkOpener& open_link = open_in_browser);
std::expected<void, std::string> open_mac_settings(std::string_view page);

}  // namespace app_lib::commands::openers

template <>
struct app_lib::codec::EnumInfo<app_lib::commands::openers::Place> {
  using P = app_lib::commands::openers::Place;
  static constexpr std::string_view name = "Place";
  static constexpr std::array<std::pair<P, std::string_view>, 4> words{{{P::DateTime, "date_time"},
                                                                        {P::Proxy, "proxy"},
                                                                        {P::WindowsUpdate, "windows_update"},
                                                                        {P::SignIn, "sign_in"}}};
};
