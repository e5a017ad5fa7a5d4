// The service's firewall request: `firewall_change` makes one change of the
// firewall (a switch of every profile, or adding, deleting or changing a
// rule) with the service's own netsh, as root. The frame has already asked
// for an administrator or an approval of its kind.
#pragma once

#include "service/protection/dispatch.h"

namespace app_lib::protection_service::host {

inline constexpr std::string_view kNotAFirewallChange = "That is not a change of the firewall.";

// The answer to one change: {"status": exit code, "out": output, "err": why}
// from netsh, or a refusal of arguments that are not one change.
Handled firewall_change(const ops::FirewallChange& change);

void add_firewall_handlers(DispatchParts& parts);

}  // namespace app_lib::protection_service::host
