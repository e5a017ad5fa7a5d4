// The integrity commands of the desktop app: the report of the watched files
// (`get_integrity_status`, `verify_integrity`) and watching one more file
// (`add_monitored_file`). Each holds the monitor's lock for its whole run and
// reads files, so they run on the blocking pool.
#pragma once

#include "app/ipc.h"
#include "app/router.h"

namespace app_lib::commands::integrity {

// The `IntegrityReport` of a verification of the baseline.
ipc::Answer get_integrity_status(ipc::Invoke& call);
ipc::Answer verify_integrity(ipc::Invoke& call);
// `filePath` (text): a whole path without a NUL character (see path_args.h);
// hashes the file at once, records it in the baseline and rewrites the
// baseline file; null, or the refusal, or the "Read {}: {}" / "Write
// baseline: {}" failure.
ipc::Answer add_monitored_file(ipc::Invoke& call);

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::integrity
