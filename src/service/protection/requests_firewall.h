// The service's firewall requests and its check of the firewall's table.
// `firewall_change` makes one change of the firewall (a switch of every
// profile, or adding, deleting or changing a rule) with the service's own
// netsh, as root; the frame has already asked for an administrator or an
// approval of its kind. `firewall_status` reads what the packet filter
// enforces, which only root may list, for every person's app.
#pragma once

#include "service/protection/dispatch.h"

namespace app_lib::protection_service::host {

inline constexpr std::string_view kNotAFirewallChange = "That is not a change of the firewall.";

// The answer to one change: {"status": exit code, "out": output, "err": why}
// from netsh, or a refusal of arguments that are not one change.
Handled firewall_change(const ops::FirewallChange& change);

// The answer to a status request: the firewall's reading as data, or the
// refusal that says why it could not be read.
Handled firewall_status();

void add_firewall_handlers(DispatchParts& parts);

// The service's check of the firewall's table: at its start the packet filter
// is made to hold what the firewall's store says; at each later check (once a
// minute) the table is rebuilt only where it is out of step: flushed or
// changed since, or keeping SSH ports other than those that listen now. What
// went wrong, or a rebuild, is logged.
void check_firewall_table(bool at_start);

}  // namespace app_lib::protection_service::host
