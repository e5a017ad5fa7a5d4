// The service's software-update requests: `software_update` starts the
// update of an app installed for everyone as the host's one job, on a thread
// of its own ("software-update-job"); `software_update_status` answers that
// job as it stands.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "base/records/datetime.h"
#include "base/records/software_job.h"
#include "service/protection/dispatch.h"
#include "service/protection/host.h"
#include "service/protection/job_slot.h"

namespace app_lib::software_updates {

using RunForEveryone =
    std::function<engine::software::Outcome(const engine::software::SoftwareUpdateRequest&)>;

// Checks the request, puts a new job into the slot unless one runs, and
// starts its thread, which stores the outcome when the update ends. The
// reason when it is refused: `bad_request`, `not_reviewed`, `busy` or `other`.
std::expected<void, engine::software::Reason> start_service_job(
    const std::shared_ptr<JobSlot>& slot, engine::software::SoftwareUpdateRequest request, RunForEveryone run,
    const DateTime& now = DateTime::now());

}  // namespace app_lib::software_updates

namespace app_lib::protection_service::host {

// Adds the handlers of `software_update` and `software_update_status`.
void add_software_handlers(DispatchParts& parts, ProtectionHost& host);

}  // namespace app_lib::protection_service::host
