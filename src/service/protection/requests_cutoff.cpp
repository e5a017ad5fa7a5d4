/*
 * Builds the network cut-off engine from the computer's own filters, resolver and proxy, and ties
 * it to the host and the pipe. start_cutoff leaves the engine in the host; the request handlers
 * look it up there anew for each request, so one that comes before start_cutoff, or after the host
 * is gone, gets the answer for no engine.
 */
#include "service/protection/requests_cutoff.h"

#include "engine/cutoff/nft.h"
#include "engine/cutoff/resolve.h"
#include "net/api/client.h"
#include "net/api/machine_proxy.h"
#include "net/api/pinned_dns.h"
#include "platform/system/paths.h"
#include "service/protection/host_dispatch.h"
#include "service/protection/requests_util.h"
#include "service/protection/requests_web.h"

namespace app_lib::protection_service::host {

void pin_console_addresses(std::optional<network_cutoff::PinnedHosts> hosts) {
  // The filter is given the list first, because the next line moves its contents away.
  pin_filter_names(hosts);
  api::pinned_dns::set_pins(std::move(hosts));
}

std::shared_ptr<network_cutoff::CutoffEngine> make_cutoff_engine(const ProtectionHost& host) {
  network_cutoff::EngineParts parts;
  parts.folder = host.data_folder / "network_cutoff";
  // When the program path or the proxy cannot be read, that part keeps its default and the engine
  // is built all the same.
  if (auto program = platform::executable_path()) parts.program = *program;
  parts.console_hosts = api::console_hosts();
  if (auto proxy = api::machine_proxy::read()) parts.proxy = api::proxy_host_port(proxy->url);
  parts.filters = network_cutoff::nft::system_filters();
  parts.resolver = std::make_unique<network_cutoff::resolve::AdapterDnsResolver>();
  parts.pin = pin_console_addresses;
  return std::make_shared<network_cutoff::CutoffEngine>(std::move(parts));
}

void start_cutoff(ProtectionHost& host) {
  if (!host.cutoff) host.cutoff = make_cutoff_engine(host);
  const std::shared_ptr<network_cutoff::CutoffEngine> engine = host.cutoff;
  engine->check_at_start();
  // Both closures share ownership of this engine, so they stay usable if the host's pointer
  // changes, but they would go on speaking for the old one.
  host.end_expired_cutoff = [engine] { engine->check_expiry(DateTime::now()); };
  host.cutoff_order = [engine]() -> std::optional<std::string> {
    auto order = engine->order_in_force();
    if (!order) return std::nullopt;
    return std::move(order->action);
  };
}

void add_cutoff_handlers(DispatchParts& parts, ProtectionHost& host) {
  // Weak, so that the handlers do not keep the host alive. It is empty for a host that no
  // shared_ptr owns, and each lookup then finds no engine.
  const std::weak_ptr<ProtectionHost> weak = host.weak_from_this();
  auto engine_of = [weak]() -> std::shared_ptr<network_cutoff::CutoffEngine> {
    auto held = weak.lock();
    return held ? held->cutoff : nullptr;
  };
  parts.more_handlers["network_cutoff"] = [engine_of](const Request&, const Caller&,
                                                      const PathScope&) -> Handled {
    const auto engine = engine_of();
    // No engine is ordinary data here, a default ForThePerson, whereas a release code without an
    // engine is an error.
    if (!engine) return data_reply(network_cutoff::ForThePerson{});
    return data_reply(engine->status(DateTime::now()));
  };
  parts.more_handlers["network_cutoff_release"] = [engine_of](const Request& request, const Caller&,
                                                              const PathScope&) -> Handled {
    const auto* op = std::get_if<ops::NetworkCutoffRelease>(&request.value);
    if (op == nullptr) return std::unexpected(not_served_text(request));
    const auto engine = engine_of();
    if (!engine) return std::unexpected(std::string(network_cutoff::kNotCutOffHere));
    auto said = engine->try_release_code(op->code, DateTime::now());
    if (!said) return std::unexpected(said.error());
    json::Value answer = json::Value::object();
    answer["said"] = *said;
    return Reply::data(std::move(answer));
  };
  parts.more_handlers["network_cutoff_trial"] = [](const Request&, const Caller&,
                                                   const PathScope&) -> Handled {
    return std::unexpected(std::string(kTrialRefused));
  };
}

}  // namespace app_lib::protection_service::host
