/*
 * Answers the firewall interface from two sources: rules and indirect strings come from the JSON
 * store, while whether the firewall is on comes from the live packet filter. Each of these queries
 * first goes through `load_store`, so an unreadable store, or one whose interface is switched off,
 * makes them all fail, even the one that takes its answer from the packet filter.
 */
#include "platform/firewall/firewall_service.h"

#include <fmt/format.h>

#include "platform/firewall/firewall_store.h"
#include "platform/firewall/live_ruleset.h"
#include "platform/system/paths.h"

namespace app_lib::platform::firewall {

namespace firewall_store_detail {

// The HRESULTs the emulation answers with.
constexpr std::uint32_t kServiceNotAnswering = 0x800706D9;  // EPT_S_NOT_REGISTERED
constexpr std::uint32_t kUnspecified = 0x80004005;           // E_FAIL

// A missing "interface" key, or one that is not a boolean, counts as answering; an explicit false
// alone gives the endpoint error. The store reader's own error text is replaced by the generic
// one.
std::expected<json::Value, InterfaceError> load_store() {
  auto document = read_store_document();
  if (!document) return std::unexpected(InterfaceError{kUnspecified, "Unspecified error"});
  auto answers = document->find("interface");
  if (answers != document->end() && answers->is_boolean() && !answers->get<bool>()) {
    return std::unexpected(
        InterfaceError{kServiceNotAnswering, "There are no more endpoints available from the endpoint mapper."});
  }
  return std::move(*document);
}

}  // namespace firewall_store_detail

namespace fsd = firewall_store_detail;

std::string InterfaceError::display() const {
  // The code is padded to eight digits: `kUnspecified` shows as "Unspecified error (0x80004005)".
  return fmt::format("{} (0x{:08X})", message, code);
}

std::filesystem::path store_path() {
  return folders().root / "firewall" / "firewall.json";
}

std::expected<LiveStatus, InterfaceError> enforcement() {
  // A store that says the interface does not answer stands for a firewall
  // service that is not running.
  if (auto store = fsd::load_store(); !store) return std::unexpected(store.error());
  auto live = live_status();
  // The packet filter's own text is kept as the message, under the generic code.
  if (!live) return std::unexpected(InterfaceError{fsd::kUnspecified, live.error()});
  return std::move(*live);
}

std::expected<std::vector<RawRule>, InterfaceError> rules() {
  auto store = fsd::load_store();
  if (!store) return std::unexpected(store.error());
  std::vector<RawRule> out;
  auto list = store->find("rules");
  // No rule list means no rules, not a failure; a missing file gives an empty object and ends
  // here.
  if (list == store->end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    RawRule rule;
    // Members are read one by one, so a wrong type or a number beyond 32 bits empties that
    // property alone: a "protocol" stored as text leaves `protocol` none and the rest of the rule
    // intact.
    rule.name = stored_member<std::string>(item, "name");
    rule.direction = stored_member<std::int32_t>(item, "direction");
    rule.enabled = stored_member<bool>(item, "enabled");
    rule.action = stored_member<std::int32_t>(item, "action");
    rule.protocol = stored_member<std::int32_t>(item, "protocol");
    rule.local_ports = stored_member<std::string>(item, "local_ports");
    rule.remote_ports = stored_member<std::string>(item, "remote_ports");
    rule.local_addresses = stored_member<std::string>(item, "local_addresses");
    rule.remote_addresses = stored_member<std::string>(item, "remote_addresses");
    rule.application = stored_member<std::string>(item, "application");
    rule.profiles = stored_member<std::int32_t>(item, "profiles");
    out.push_back(std::move(rule));
  }
  return out;
}

std::optional<std::string> load_indirect_string(std::string_view source) {
  auto store = fsd::load_store();
  if (!store) return std::nullopt;
  auto strings = store->find("strings");
  if (strings == store->end() || !strings->is_object()) return std::nullopt;
  // The whole source text is the key, matched exactly.
  auto found = strings->find(std::string(source));
  if (found == strings->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace app_lib::platform::firewall
