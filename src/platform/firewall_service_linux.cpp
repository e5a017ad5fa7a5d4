/*
 * Answers questions about firewall profiles, rules and named strings from one JSON file instead of
 * a live service. Each question reads and checks the file anew, so an edit shows at the next call
 * and nothing is cached. A file that is not there counts as an empty object, which gives enabled
 * profiles, no rules and no strings, while one that cannot be read or parsed is an error.
 */
#include "platform/firewall_service.h"

#include <fmt/format.h>

#include <fstream>
#include <type_traits>
#include <sstream>
#include <system_error>

#include "base/json/reader.h"
#include "platform/paths.h"

namespace app_lib::platform::firewall {

namespace firewall_store_detail {

// The HRESULTs the emulation answers with.
constexpr std::uint32_t kServiceNotAnswering = 0x800706D9;  // EPT_S_NOT_REGISTERED
constexpr std::uint32_t kUnspecified = 0x80004005;           // E_FAIL
constexpr std::uint32_t kInvalidArgument = 0x80070057;       // E_INVALIDARG

// Stored files larger than this are not the firewall's.
constexpr std::size_t kMostStoreBytes = 16u << 20;

std::expected<json::Value, InterfaceError> load_store() {
  const auto path = store_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return json::Value::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(InterfaceError{kUnspecified, "Unspecified error"});
  std::ostringstream text;
  text << in.rdbuf();
  // The limit is 16 times 2^20, or 16777216 bytes; a file of exactly that size still passes.
  if (text.str().size() > kMostStoreBytes) return std::unexpected(InterfaceError{kUnspecified, "Unspecified error"});
  auto parsed = json::parse(text.str());
  // The callers look members up by key straight away, so a root that is an array or a plain value
  // is refused here.
  if (!parsed || !parsed->is_object()) return std::unexpected(InterfaceError{kUnspecified, "Unspecified error"});
  // An "interface" member set to false makes every question fail as if the service were down. When
  // it is absent or not a boolean, the service counts as answering.
  auto answers = parsed->find("interface");
  if (answers != parsed->end() && answers->is_boolean() && !answers->get<bool>()) {
    return std::unexpected(
        InterfaceError{kServiceNotAnswering, "There are no more endpoints available from the endpoint mapper."});
  }
  return std::move(*parsed);
}

// Reads one member as exactly the type asked for, without converting: the text "1" is not a number
// and the number 1 is not a boolean. A wrong type gives none, just as an absent member does.
template <class T>
std::optional<T> member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } else {
    if (!it->is_number_integer()) return std::nullopt;
    auto v = it->get<std::int64_t>();
    // The range is checked before narrowing, so 2147483648 gives none instead of wrapping to a
    // negative number.
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
}

}  // namespace firewall_store_detail

namespace fsd = firewall_store_detail;

std::string InterfaceError::display() const {
  // The code is padded to eight hex digits, as in "Unspecified error (0x80004005)".
  return fmt::format("{} (0x{:08X})", message, code);
}

std::filesystem::path store_path() {
  return folders().root / "firewall" / "firewall.json";
}

std::expected<bool, InterfaceError> profile_enabled(std::int32_t profile) {
  const char* name = profile == kProfileDomain    ? "Domain"
                     : profile == kProfilePrivate ? "Private"
                     : profile == kProfilePublic  ? "Public"
                                                  : nullptr;
  // Checked before the store is read, so an unknown profile gets this error even when the store
  // would fail too.
  if (!name) return std::unexpected(InterfaceError{fsd::kInvalidArgument, "The parameter is incorrect."});
  auto store = fsd::load_store();
  if (!store) return std::unexpected(store.error());
  auto profiles = store->find("profiles");
  if (profiles == store->end() || !profiles->is_object()) return true;
  // A profile that is absent or not a boolean counts as enabled, so only an explicit false turns
  // it off.
  return fsd::member<bool>(*profiles, name).value_or(true);
}

std::expected<std::vector<RawRule>, InterfaceError> rules() {
  auto store = fsd::load_store();
  if (!store) return std::unexpected(store.error());
  std::vector<RawRule> out;
  auto list = store->find("rules");
  if (list == store->end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    // An entry that is not an object is skipped, but an object with missing or mistyped members
    // still becomes a rule, with none in those fields.
    if (!item.is_object()) continue;
    RawRule rule;
    rule.name = fsd::member<std::string>(item, "name");
    rule.direction = fsd::member<std::int32_t>(item, "direction");
    rule.enabled = fsd::member<bool>(item, "enabled");
    rule.action = fsd::member<std::int32_t>(item, "action");
    rule.protocol = fsd::member<std::int32_t>(item, "protocol");
    rule.local_ports = fsd::member<std::string>(item, "local_ports");
    rule.remote_ports = fsd::member<std::string>(item, "remote_ports");
    rule.application = fsd::member<std::string>(item, "application");
    rule.profiles = fsd::member<std::int32_t>(item, "profiles");
    out.push_back(std::move(rule));
  }
  return out;
}

std::optional<std::string> load_indirect_string(std::string_view source) {
  auto store = fsd::load_store();
  // The caller cannot tell a store that failed to load from a string that is not there: both give
  // none.
  if (!store) return std::nullopt;
  auto strings = store->find("strings");
  if (strings == store->end() || !strings->is_object()) return std::nullopt;
  auto found = strings->find(std::string(source));
  if (found == strings->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace app_lib::platform::firewall
