#include "app/commands/fleet_usage.h"

#include "app/app.h"
#include "app/commands/settings.h"
#include "engine/usage/sharing.h"

namespace app_lib::commands::fleet_usage {

namespace fleet_usage_detail {

std::shared_ptr<settings::ProtectionLink> up_link(const ipc::Invoke& call) {
  auto link = call.app ? call.app->state<settings::ProtectionLink>() : nullptr;
  return link && link->is_up() ? link : nullptr;
}

// Asks the linked service for the op's fleet status, or builds it here after
// `locally` ran.
ipc::Answer status_of(ipc::Invoke& call, protection_service::Request op,
                      const std::function<void(db::Database&)>& locally) {
  if (auto link = up_link(call)) {
    auto asked = settings::ask_data_as<fleet::FleetStatus>(*link, std::move(op));
    if (!asked) return std::unexpected(asked.error());
    return codec::to_value(*asked);
  }
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  if (locally) locally(**database);
  return codec::to_value(usage_company::local_fleet_status(**database));
}

}  // namespace fleet_usage_detail

void register_commands(CommandTable& table) {
  // Each reads the settings or waits for the service.
  table.add("fleet_status", CommandKind::Blocking,
            [](ipc::Invoke& call) { return fleet_usage_detail::status_of(call, protection_service::ops::FleetStatus{}, {}); });
  table.add("fleet_usage_told", CommandKind::Blocking, [](ipc::Invoke& call) {
    return fleet_usage_detail::status_of(
        call, protection_service::ops::FleetUsageTold{}, [](db::Database& database) { usage_company::mark_told(database, ""); });
  });
}

}  // namespace app_lib::commands::fleet_usage
