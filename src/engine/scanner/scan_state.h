// The shared record of the current or last scan of one process. The scanner
// fills in its fields; the app state only holds it behind a lock.
#pragma once

namespace app_lib::engine::scanner {

struct ScanState {};

}  // namespace app_lib::engine::scanner
