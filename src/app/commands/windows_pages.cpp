#include "app/commands/windows_pages.h"

#include "engine/openers.h"

namespace app_lib::commands::windows_pages {

std::expected<void, std::string> open_settings_page(std::string_view page, std::string_view failed) {
  return openers::open_settings(page, failed);
}

void register_commands(CommandTable& table) {
  auto opener = [](std::string_view page, std::string_view failed) {
    return [page, failed](ipc::Invoke&) -> ipc::Answer {
      if (auto opened = open_settings_page(page, failed); !opened) return std::unexpected(opened.error());
      return nullptr;
    };
  };
  table.add("open_startup_settings", CommandKind::Blocking, opener(kStartupAppsPage, kStartupSettingsFailed));
  table.add("open_driver_updates", CommandKind::Blocking, opener(kOptionalUpdatesPage, kDriverUpdatesFailed));
  table.add("open_installed_apps", CommandKind::Blocking, opener(kInstalledAppsPage, kInstalledAppsFailed));
}

}  // namespace app_lib::commands::windows_pages
