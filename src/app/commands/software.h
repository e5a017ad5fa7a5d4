// The software-updates page's commands: `get_software_updates`,
// `check_software_updates`, `update_software`, `update_all_software`,
// `ignore_software_update` and `cancel_software_update`, each answering the
// update status (the last check with its ignored rows marked, the last failed
// check, whether a check runs and the update records); the software check
// that `check_software_updates` and the update worker run; and the worker's
// start at set-up.
#pragma once

#include <atomic>
#include <memory>

#include "app/app.h"
#include "app/ipc.h"
#include "app/router.h"
#include "engine/software/update_list.h"

namespace app_lib::commands::software {

inline constexpr std::string_view kChangedEvent = "software-updates-changed";
inline constexpr std::string_view kCheckedEvent = "software-checked";

// The software check's state: one check runs at a time
// (`software_checks::check_seen`).
struct SoftwareCheckState {
  std::atomic<bool> checking{false};
};

// The worker's shared state and the check's state, registered once, the
// records left running made to retry later, and the worker started.
void set_up(const std::shared_ptr<App>& app);

ipc::Answer get_software_updates(ipc::Invoke& call);
ipc::Answer check_software_updates(ipc::Invoke& call);
ipc::Answer update_software(ipc::Invoke& call);
ipc::Answer update_all_software(ipc::Invoke& call);
ipc::Answer ignore_software_update(ipc::Invoke& call);
ipc::Answer cancel_software_update(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::software
