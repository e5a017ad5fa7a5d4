#include "service/protection/requests_firewall.h"

#include <fmt/format.h>

#include "engine/firewall/tools.h"

namespace app_lib::protection_service::host {

Handled firewall_change(const ops::FirewallChange& change) {
  namespace fw = engine::firewall;
  if (!fw::is_change(change.args)) return Reply(reply::Refused{std::string(kNotAFirewallChange)});
  auto ran = fw::run_tool("netsh", change.args, fw::kChangeToolLimit);
  if (!ran) {
    return Reply(reply::Refused{fmt::format("netsh did not start or did not finish within {} seconds.",
                                            fw::kChangeToolLimit.count())});
  }
  return Reply::data(json::Value{{"status", ran->status}, {"out", ran->out}, {"err", ran->err}});
}

void add_firewall_handlers(DispatchParts& parts) {
  parts.more_handlers["firewall_change"] = [](const Request& request, const Caller&, const PathScope&) -> Handled {
    const auto* change = std::get_if<ops::FirewallChange>(&request.value);
    if (!change) return std::unexpected(std::string("The protection service does not answer that request."));
    return firewall_change(*change);
  };
}

}  // namespace app_lib::protection_service::host
