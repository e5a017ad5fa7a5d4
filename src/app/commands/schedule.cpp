/*
 * Reads and stores the scan schedule, through the service while its link is up and through the
 * scheduler on the app's database otherwise. Both commands need database and link to be present
 * whichever route is taken, and a failed request is answered as an error without touching the
 * local schedule.
 */
#include "app/commands/schedule.h"

#include "app/commands/settings.h"
#include "base/records/schedule.h"
#include "engine/scheduler/scheduler.h"
#include "store/db/database.h"

namespace app_lib::commands::schedule {

namespace scheduler = engine::scheduler;

ipc::Answer get_scan_schedule(ipc::Invoke& call) {
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<settings::ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) {
    auto view =
        settings::ask_data_as<scheduler::ScheduleView>(**link, protection_service::ops::ScheduleGet{});
    if (!view) return std::unexpected(view.error());
    return codec::to_value(*view);
  }
  // The current time and the local time zone are passed in, so the next run is worked out afresh
  // for each call.
  auto view = scheduler::schedule_view(**database, scheduler::now(), scheduler::local_zone());
  if (!view) return std::unexpected(view.error());
  return codec::to_value(*view);
}

ipc::Answer set_scan_schedule(ipc::Invoke& call) {
  // A `config` that cannot be decoded ends the command before any state is looked up.
  auto config = call.arg<scheduler::ScheduleConfig>("config");
  if (!config) return std::unexpected(config.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<settings::ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) {
    // On this route nothing is written to the app's own database; the service alone receives the
    // new schedule.
    if (auto asked = settings::ask_done(**link, protection_service::ops::ScheduleSet{*config}); !asked)
      return std::unexpected(asked.error());
    return nullptr;
  }
  if (auto saved = scheduler::set_schedule(**database, *config, scheduler::now()); !saved) {
    return std::unexpected(saved.error());
  }
  return nullptr;
}

void register_commands(CommandTable& table) {
  table.add("get_scan_schedule", CommandKind::Blocking, get_scan_schedule);
  table.add("set_scan_schedule", CommandKind::Blocking, set_scan_schedule);
}

}  // namespace app_lib::commands::schedule
