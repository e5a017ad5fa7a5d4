/*
 * Registers the commands that open a page or dialog outside the app and gives their outcomes one
 * form: null when it opened, the error text when it did not. Two of them look in the app's state
 * for SettingsPageOpeners and use its function when one is set; otherwise they call the built-in
 * opener.
 */
#include "app/commands/openers.h"

#include <fmt/format.h>

#include "platform/process/launch.h"
#include "platform/desktop/opener.h"
#include "platform/system/paths.h"

namespace app_lib::commands::openers {

namespace {
ipc::Answer null_or(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return json::Value();
}
}  // namespace

void register_commands(CommandTable& table) {
  table.add("open_account_page", CommandKind::Blocking,
            [](ipc::Invoke&) -> ipc::Answer { return null_or(open_account_page()); });
  table.add("open_for_website", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto place = call.arg<Place>("place");
    if (!place) return std::unexpected(place.error());
    auto openers = call.app ? call.app->state<SettingsPageOpeners>() : nullptr;
    // Both the state and the function inside it may be absent, and calling an empty std::function
    // would throw, so both are tested first.
    if (openers && openers->for_website) return null_or(openers->for_website(*place));
    return null_or(open_place(*place));
  });
  table.add("open_system_protection", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto openers = call.app ? call.app->state<SettingsPageOpeners>() : nullptr;
    if (openers && openers->system_protection) return null_or(openers->system_protection());
    return null_or(open_system_protection_dialog());
  });
  table.add("open_mac_settings", CommandKind::Sync, [](ipc::Invoke& call) -> ipc::Answer {
    // The page name is required even though the answer is a refusal, so a call without it gets the
    // argument's error instead.
    auto page = call.arg<std::string>("page");
    if (!page) return std::unexpected(page.error());
    return null_or(open_mac_settings(*page));
  });
}

}  // namespace app_lib::commands::openers
