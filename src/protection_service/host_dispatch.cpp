#include "protection_service/host_dispatch.h"

#include <fmt/format.h>

namespace app_lib::protection_service::host {

std::string not_served_text(const Request& request) {
  return fmt::format("the protection service does not answer {} yet", request_op_name(request));
}

Dispatcher make_dispatcher(ProtectionHost& host) {
  // The integrator's place: the request handlers take the host from here.
  return [held = host.shared_from_this()](const Request& request, const Caller& caller) -> Reply {
    if (auto gated = pipe::admin_gate(request, caller, held->approvals)) return std::move(*gated);
    return Reply(reply::Refused{not_served_text(request)});
  };
}

}  // namespace app_lib::protection_service::host
