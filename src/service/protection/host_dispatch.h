// Where the protection host hands its pipe server the dispatcher that answers
// each request: the request frame and its handlers, given the host's engines,
// the sessions of the people signed in, acting as the asking person for the
// files it writes back, and the moves of an app's data into the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/protection/dispatch.h"
#include "service/protection/host.h"
#include "service/protection/pipe_server.h"

namespace app_lib::protection_service::host {

// "the protection service does not answer {op} yet"
std::string not_served_text(const Request& request);

// The dispatcher's parts of this host: its engines and hooks, every request
// family's handlers and the hooks they read. Starts the host's monitors and
// company tasks, which stop with the host.
std::shared_ptr<DispatchParts> dispatch_parts_of(ProtectionHost& host);

// The dispatcher of this host over `dispatch_parts_of`; it keeps the host
// alive while it is held. A request or hook left unserved is logged once.
Dispatcher make_dispatcher(ProtectionHost& host);

}  // namespace app_lib::protection_service::host
