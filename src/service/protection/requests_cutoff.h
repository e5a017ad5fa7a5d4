// The network cut-off in the protection service: its engine over the
// service's "network_cutoff" folder with the computer's packet filter, the
// start-up check and the minute check, and the pipe requests by which the app
// shows the cut-off and passes on the person's release code.
#pragma once

#include <memory>
#include <optional>

#include "engine/cutoff/engine.h"
#include "service/protection/dispatch.h"
#include "service/protection/host.h"

namespace app_lib::protection_service::host {

inline constexpr std::string_view kTrialRefused = "A trial cut-off is for test builds only.";

// Pins the cut-off's console hosts: the DNS filter then answers only their
// names (an empty list leaves the filter as it is without a cut-off), and the
// service clients reach them at the addresses the cut-off resolved (names
// lower-cased, a later entry of a name replacing an earlier one; an empty list
// pins none). None lifts both.
void pin_console_addresses(std::optional<network_cutoff::PinnedHosts> hosts);

// The engine of this service with the computer's own filters, resolver and
// the service clients' pinned addresses.
std::shared_ptr<network_cutoff::CutoffEngine> make_cutoff_engine(const ProtectionHost& host);

// Puts the engine into the host (when it has none), runs its start-up check
// and gives the host's minute check the expiry check and the order in force.
void start_cutoff(ProtectionHost& host);

// The handlers of "network_cutoff", "network_cutoff_release" and
// "network_cutoff_trial".
void add_cutoff_handlers(DispatchParts& parts, ProtectionHost& host);

}  // namespace app_lib::protection_service::host
