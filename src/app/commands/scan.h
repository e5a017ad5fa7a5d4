// The scan page's commands (start, custom and re-check scans, pause, resume,
// cancel, progress and history) and the two actions on a finding of the last
// scan (trust the file, exclude its folder). Each asks the protection service
// over the link while it is up; otherwise the app does the work on its own
// scan state and database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc.h"
#include "app/router.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/records/exclusion.h"
#include "base/records/results.h"
#include "base/records/scan.h"
#include "engine/scanner/findings_marks.h"
#include "engine/scanner/scan_state.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::commands::scan {

ipc::Answer start_scan(ipc::Invoke& call);
ipc::Answer start_custom_scan(ipc::Invoke& call);
ipc::Answer recheck_findings(ipc::Invoke& call);
ipc::Answer pause_scan(ipc::Invoke& call);
ipc::Answer resume_scan(ipc::Invoke& call);
ipc::Answer cancel_scan(ipc::Invoke& call);
ipc::Answer get_scan_progress(ipc::Invoke& call);
ipc::Answer get_scan_history(ipc::Invoke& call);
ipc::Answer trust_reported_threat(ipc::Invoke& call);
ipc::Answer exclude_reported_threat_folder(ipc::Invoke& call);

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::scan

namespace app_lib::commands {

// The folder picker of `start_custom_scan`: blocks until the person chooses a
// folder (answered) or closes it (none).
std::optional<std::filesystem::path> pick_scan_folder(App& app);

}  // namespace app_lib::commands
