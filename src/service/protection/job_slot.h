// The service host's software-update job slot: at most one person's update
// runs at a time on its own thread, which records here how it ended; the
// request `software_update_status` answers with a copy.
#pragma once

#include <optional>

#include "base/guarded.h"
#include "base/records/datetime.h"
#include "base/records/software_job.h"

namespace app_lib::software_updates {

using JobSlot = Guarded<std::optional<engine::software::SoftwareUpdateJob>>;

// Records the outcome and the time it ended on the job that the slot holds;
// nothing when it holds none or its lock is poisoned.
void finish_job(JobSlot& slot, engine::software::Outcome outcome, const DateTime& now = DateTime::now());

// A copy of the held job; none when there is none or the lock is poisoned.
std::optional<engine::software::SoftwareUpdateJob> job_snapshot(JobSlot& slot);

}  // namespace app_lib::software_updates
