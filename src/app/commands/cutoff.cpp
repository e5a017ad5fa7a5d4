/*
 * Asks the protection service whether the network is cut off and passes a typed release code to
 * it. Each command takes the link from the app's state, holds it for the length of the exchange
 * and treats a missing link like one that is down. A status that cannot be had reads as not cut
 * off, while a release that cannot be sent is an error.
 */
#include "app/commands/cutoff.h"

#include "app/app.h"
#include "base/records/protection_pipe.h"

namespace app_lib::commands::cutoff {

namespace cutoff_commands {

json::Value not_cut_off() {
  json::Value off = json::Value::object();
  off["on"] = false;
  return off;
}

// The returned pointer does not own the link. The caller's `held` does, so it must outlive every
// use of the pointer.
settings::ProtectionLink* link_of(const ipc::Invoke& call, std::shared_ptr<settings::ProtectionLink>& held) {
  held = call.app ? call.app->state<settings::ProtectionLink>() : nullptr;
  return held.get();
}

}  // namespace cutoff_commands

json::Value status(settings::ProtectionLink* link) {
  if (link == nullptr || !link->is_up()) return cutoff_commands::not_cut_off();
  auto asked = link->request(protection_service::ops::NetworkCutoff{});
  if (!asked || !asked->is_object()) return cutoff_commands::not_cut_off();
  return std::move(*asked);
}

std::expected<std::string, std::string> release(settings::ProtectionLink* link, const std::string& code) {
  // Checked before the link, so an overlong text is never sent: 64 bytes pass, 65 are refused.
  if (code.size() > kMostCodeBytes) return std::unexpected(std::string(kNotACode));
  if (link == nullptr || !link->is_up()) return std::unexpected(std::string(kServiceNotRunning));
  auto asked = link->request(protection_service::ops::NetworkCutoffRelease{code});
  if (!asked) return std::unexpected(std::move(asked.error()));
  if (asked->is_object()) {
    const auto said = asked->find("said");
    if (said != asked->end() && said->is_string()) return said->get<std::string>();
  }
  // The service accepted the request but gave no "said" text, so a fixed sentence stands in.
  return std::string("Network given back.");
}

void register_commands(CommandTable& table) {
  // Both wait for the service's exchange.
  table.add("network_cutoff_status", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    std::shared_ptr<settings::ProtectionLink> held;
    return status(cutoff_commands::link_of(call, held));
  });
  table.add("release_network_cutoff", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto code = call.arg<std::string>("code");
    if (!code) return std::unexpected(code.error());
    std::shared_ptr<settings::ProtectionLink> held;
    auto said = release(cutoff_commands::link_of(call, held), *code);
    if (!said) return std::unexpected(said.error());
    return json::Value(*said);
  });
}

}  // namespace app_lib::commands::cutoff
