/*
 * Runs one software update at a time for everyone on the machine and lets callers poll how it
 * went. Both handlers share one job slot: the start handler has the request checked, a job without
 * an outcome stored and a detached thread spawned, then replies at once. The thread puts the
 * outcome in the slot when the run ends, and the status handler reads a snapshot of it. A
 * successful start reply therefore does not mean that the update worked.
 */
#include "service/protection/requests_software.h"

#include "base/log.h"
#include "base/records/software.h"
#include "engine/software/manifest.h"
#include "engine/software/outcome.h"
#include "engine/software/run.h"
#include "platform/packages/package_id.h"
#include "platform/process/thread.h"
#include "service/protection/host_dispatch.h"
#include "service/update/files.h"

namespace app_lib::software_updates {

using engine::software::Reason;
using engine::software::SoftwareUpdateJob;
using engine::software::SoftwareUpdateRequest;

std::expected<void, Reason> start_service_job(const std::shared_ptr<JobSlot>& slot,
                                              SoftwareUpdateRequest request, RunForEveryone run,
                                              const DateTime& now) {
  if (!platform::package_id::valid_update(request.package, request.to))
    return std::unexpected(Reason::BadRequest);
  if (!engine::software::manifest::reviewed_package(request.package))
    return std::unexpected(Reason::NotReviewed);
  request.for_this_user = false;
  {
    // Test and store share one lock, so two simultaneous requests cannot both find the slot free.
    auto guard = slot->lock();
    if (!guard) return std::unexpected(Reason::Other);
    // A job without an outcome is still running; a finished one is replaced, and its outcome goes
    // with it.
    if (**guard && !(**guard)->outcome) return std::unexpected(Reason::Busy);
    SoftwareUpdateJob job;
    job.request = request;
    job.started_at = update_service::outcome_time(now);
    **guard = std::move(job);
  }
  auto started =
      platform::thread::spawn_detached("software-update-job", [slot, request, run = std::move(run)] {
        engine::software::Outcome outcome;
        // A throwing run must still leave an outcome, or every later start would be answered Busy.
        try {
          outcome = run(request);
        } catch (const std::exception& e) {
          outcome = software::outcome_from_reason(Reason::Other, e.what());
        }
        finish_job(*slot, std::move(outcome));
      });
  // With no thread to finish it, the job is finished here. The caller still gets success and
  // learns of the failure from the status.
  if (!started)
    finish_job(*slot,
               software::outcome_from_reason(Reason::Other, "no thread: " + started.error().display()));
  return {};
}

}  // namespace app_lib::software_updates

namespace app_lib::protection_service::host {

void add_software_handlers(DispatchParts& parts, ProtectionHost& host) {
  auto slot = std::make_shared<software_updates::JobSlot>();
  const std::filesystem::path temp_root = host.data_folder / "software-temp";
  software_updates::RunForEveryone run = [temp_root](const engine::software::SoftwareUpdateRequest& request) {
    return software::run::update_for_everyone(request, temp_root);
  };
  parts.more_handlers["software_update"] = [slot, run](const Request& request, const Caller&,
                                                       const PathScope&) -> Handled {
    const auto* op = std::get_if<ops::SoftwareUpdate>(&request.value);
    if (!op) return std::unexpected(not_served_text(request));
    auto started = software_updates::start_service_job(slot, {op->package, op->to, false}, run);
    if (!started) return std::unexpected(std::string(software::reason_sentence(started.error())));
    return Reply::done();
  };
  parts.more_handlers["software_update_status"] = [slot](const Request&, const Caller&,
                                                         const PathScope&) -> Handled {
    const auto job = software_updates::job_snapshot(*slot);
    if (!job) return Reply::data(json::Value());
    return Reply::data(codec::to_value(*job));
  };
}

}  // namespace app_lib::protection_service::host
