// The service's watching requests: `watchers_remove` and `leftovers_remove`
// remove the computer's settings for the person who asks, `leftovers_undo`
// puts one of those removals back, `leftovers_removed` lists them, and
// `fleet_watching` keeps the person's watching reading for the company report.
// The person acted for is always the pipe's caller; the frame has already
// asked for the administrator or an approval where a request needs one.
#pragma once

#include "service/protection/dispatch.h"
#include "service/protection/host.h"

namespace app_lib::protection_service::host {

void add_watching_handlers(DispatchParts& parts, ProtectionHost& host);

}  // namespace app_lib::protection_service::host
