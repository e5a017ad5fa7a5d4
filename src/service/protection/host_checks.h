// The protection host's timed checks and the loops that run them. The service
// cannot show anything on a person's desktop, so when there is something a
// signed-in person must see (a new threat, a network cut-off ordered by the
// company console) it starts the desktop app in that person's session, and the
// app shows it. The same ticker starts a scheduled scan when one is due.
#pragma once

#include <string_view>

#include "base/records/datetime.h"
#include "service/protection/host.h"

namespace app_lib::protection_service::host {

inline constexpr std::string_view kToldUpTo = "service.told_up_to";

// The threat check (every 10 seconds): moves "service.told_up_to" to the
// newest detection time and starts the app in each signed-in session without
// it whose person may see one of the threats newer than the old mark (privacy
// alerts and allowed files left out). The first check only sets the mark.
void tell_new_threats(ProtectionHost& host, DateTime now = DateTime::now());

// The cut-off check (every 60 seconds): while a cut-off order is in force,
// each signed-in session is handled once per order, with the app started
// where it does not run.
void tell_network_cutoff(ProtectionHost& host);

// The scheduled-scan check (every 60 seconds): starts the due scheduled scan
// on the host's engines, quick scans on the signed-in people's quick-scan
// folders, and records the run; a refused start is tried again a minute later.
void run_due_schedule(ProtectionHost& host);

// The loops of the host's threads, each until the host stops.
// Once a tick: every 10th tick the threat check, every 60th the scheduled-scan
// check (threat check first); a failure inside a check is dropped.
void run_ticker(ProtectionHost& host);
// Once a minute: the end of an expired cut-off, the cut-off check, then the
// check of the firewall's table.
void run_minute(ProtectionHost& host);

}  // namespace app_lib::protection_service::host
