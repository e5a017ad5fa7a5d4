/*
 * Serves the firewall's change and status requests and keeps the packet filter in step with the
 * firewall's store. The two request functions return their failures as refusals inside a reply,
 * while check_firewall_table answers nobody and reports to the log.
 */
#include "service/protection/requests_firewall.h"

#include <fmt/format.h>

#include "base/log.h"
#include "engine/firewall/profiles.h"
#include "engine/firewall/tools.h"
#include "platform/firewall/firewall_table.h"
#include "service/protection/host.h"

namespace app_lib::protection_service::host {

Handled firewall_change(const ops::FirewallChange& change) {
  namespace fw = engine::firewall;
  // The arguments go to netsh just as the request brought them, so this test has to stand before
  // the run.
  if (!fw::is_change(change.args)) return Reply(reply::Refused{std::string(kNotAFirewallChange)});
  auto ran = fw::run_tool("netsh", change.args, fw::kChangeToolLimit);
  // Covers only a netsh that did not start or finish. One that ran and failed still comes back as
  // data, so the caller has to look at the exit code in "status".
  if (!ran) {
    return Reply(reply::Refused{fmt::format("netsh did not start or did not finish within {} seconds.",
                                            fw::kChangeToolLimit.count())});
  }
  return Reply::data(json::Value{{"status", ran->status}, {"out", ran->out}, {"err", ran->err}});
}

Handled firewall_status() {
  auto reading = engine::firewall::firewall_reading();
  if (!reading) return Reply(reply::Refused{std::move(reading.error())});
  return Reply::data(codec::to_value(*reading));
}

void add_firewall_handlers(DispatchParts& parts) {
  parts.more_handlers["firewall_change"] = [](const Request& request, const Caller&, const PathScope&) -> Handled {
    const auto* change = std::get_if<ops::FirewallChange>(&request.value);
    if (!change) return std::unexpected(std::string("The protection service does not answer that request."));
    return firewall_change(*change);
  };
  parts.more_handlers["firewall_status"] = [](const Request&, const Caller&, const PathScope&) -> Handled {
    return firewall_status();
  };
}

void check_firewall_table(bool at_start) {
  auto log = log::logger(kHostTarget);
  // The start applies the store without comparing first, and returns whether or not that worked; a
  // failure is only logged.
  if (at_start) {
    if (auto applied = platform::firewall::apply_stored(); !applied)
      log->warn("The firewall's stored state could not be put into the packet filter: {}", applied.error());
    return;
  }
  // True means the table was rebuilt, false that it was in step, which is not logged.
  auto checked = platform::firewall::keep_in_step();
  if (!checked) {
    log->warn("The firewall's table could not be checked: {}", checked.error());
  } else if (*checked) {
    log->info(
        "The firewall's table was out of step with its store or the SSH servers that listen; rebuilt it");
  }
}

}  // namespace app_lib::protection_service::host
