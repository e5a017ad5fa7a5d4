// The Windows settings page beside the start-up list: `open_startup_settings`
// starts "explorer.exe" from the system folder with the Startup apps page's
// address as its one argument and answers at once, without waiting for the
// page. Nothing the page sends reaches the program's arguments. (The website
// check's settings pages and the System Protection dialog are opened by the
// openers of commands/openers.h.)
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/router.h"

namespace app_lib::commands::windows_pages {

inline constexpr std::string_view kStartupAppsPage = "ms-settings:startupapps";
inline constexpr std::string_view kStartupSettingsFailed = "The desktop's start-up settings did not open: ";

inline constexpr std::string_view kOptionalUpdatesPage = "ms-settings:windowsupdate-optionalupdates";
inline constexpr std::string_view kDriverUpdatesFailed = "Windows Update did not open: ";
inline constexpr std::string_view kInstalledAppsPage = "ms-settings:appsfeatures";
inline constexpr std::string_view kInstalledAppsFailed = "Windows' Installed apps did not open: ";

// Starts explorer.exe with the settings page's address and does not wait;
// `failed` followed by the system's text when it does not start.
std::expected<void, std::string> open_settings_page(std::string_view page, std::string_view failed);

// Adds `open_startup_settings`, `open_driver_updates` and
// `open_installed_apps` to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::windows_pages
