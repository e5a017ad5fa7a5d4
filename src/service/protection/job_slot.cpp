/*
 * Touches the job only inside the slot's `with`, so the finishing thread and a status request take
 * turns.
 */
#include "service/protection/job_slot.h"

#include "service/update/files.h"

namespace app_lib::software_updates {

void finish_job(JobSlot& slot, engine::software::Outcome outcome, const DateTime& now) {
  (void)slot.with([&](std::optional<engine::software::SoftwareUpdateJob>& job) {
    if (!job) return;
    job->outcome = std::move(outcome);
    job->finished_at = update_service::outcome_time(now);
  });
}

std::optional<engine::software::SoftwareUpdateJob> job_snapshot(JobSlot& slot) {
  auto copy = slot.with([](const std::optional<engine::software::SoftwareUpdateJob>& job) { return job; });
  // The outer optional is empty when the lock failed, the inner one when no job is held.
  return copy ? *copy : std::nullopt;
}

}  // namespace app_lib::software_updates
