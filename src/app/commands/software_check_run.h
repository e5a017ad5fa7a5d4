// One software check in the desktop app with everything around it: one check
// at a time, the fingerprint of the installed programs taken with it (it tells
// the advisories task later whether the programs changed), the result stored
// (a failed one apart), the ignored versions pruned, the page told, and the
// person told at most once a day when apps have security updates.
//
// The advisories task, the page's `check_software_updates` and the update
// worker after an update all start it the same way and wait for its end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/records/software_check.h"
#include "engine/advisories/advisories.h"

namespace app_lib::software_checks {

// The fingerprint of the installed-programs inventory as it stands now.
std::string installed_fingerprint();

// Runs one software check and answers it; none when the software check state
// is not there, another check runs (that one stores its own result), or the
// check did not come to its end. Blocks for up to three minutes.
std::optional<software::SoftwareCheck> check_seen(App& app);

// The log line of a finished check: the counts by status with a list, or why
// there was none (in its debugging form).
std::string check_log_line(const software::SoftwareCheck& check);

// What the advisories task needs of the software updates: the fingerprint,
// this check and the update worker's wake-up.
AdvisoryHooks advisory_hooks(const std::shared_ptr<App>& app);

}  // namespace app_lib::software_checks
