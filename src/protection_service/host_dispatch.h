// Where the protection host hands its pipe server the dispatcher that answers
// each request. Until the request handlers are wired in here, every request
// that passes the administrator rule is answered with the refusal for a
// request the service does not serve yet.
#pragma once

#include <string>

#include "protection_service/host.h"
#include "protection_service/pipe_server.h"

namespace app_lib::protection_service::host {

// "the protection service does not answer {op} yet"
std::string not_served_text(const Request& request);

// The dispatcher of this host; it keeps the host alive while it is held.
Dispatcher make_dispatcher(ProtectionHost& host);

}  // namespace app_lib::protection_service::host
