// The integrity commands of the desktop app: the report of the watched files
// (`get_integrity_status`, `verify_integrity`), watching one more file or
// accepting a watched file's change (`add_monitored_file`) and no longer
// watching one (`remove_monitored_file`). Each holds the monitor's lock for its whole run and
// reads files, so they run on the blocking pool.
#pragma once

#include <string_view>

#include "app/ipc.h"
#include "app/router.h"

namespace app_lib::commands::integrity {

// The `IntegrityReport` of a verification of the baseline.
ipc::Answer get_integrity_status(ipc::Invoke& call);
ipc::Answer verify_integrity(ipc::Invoke& call);
// `filePath` (text, optional: without it the file chooser asks, and a
// cancelled chooser answers null with nothing changed): a whole path without
// a NUL character (see path_args.h); hashes the file at once, records it in
// the baseline (for a file already watched: its digest now, which accepts a
// change) and rewrites the baseline file; null, or the refusal, or the "Read
// {}: {}" / "Write baseline: {}" failure.
ipc::Answer add_monitored_file(ipc::Invoke& call);
// `filePath` (text): a watched file, taken off the list and the baseline and
// the person's kept list; null, or "{path} is not watched.", or the refusal of
// the path, or "Write baseline: {}".
ipc::Answer remove_monitored_file(ipc::Invoke& call);

inline constexpr std::string_view kFilePickerTitle = "Choose a file to watch";

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::integrity
