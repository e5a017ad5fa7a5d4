// The firewall's own state on this computer: one JSON file under the platform
// root (<root>/firewall/firewall.json) with the three profiles' switches and
// the rules, which the firewall interface reads and the program's netsh and
// powershell change and read. A missing file is a firewall that was never
// switched on: every profile off and no rules, as a fresh computer's packet
// filter drops nothing. Changes are made under a lock beside the file and
// written whole to "firewall.json.new", then renamed into place; the file is
// readable by every account (listing needs no administrator), writable by its
// owner only.
#pragma once

#include <array>
#include <cstdint>
#include <climits>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/error.h"
#include "platform/registry/registry_store.h"

namespace app_lib::platform::firewall {

// The profiles in the order the firewall lists them, with their bits.
inline constexpr std::array<std::string_view, 3> kProfileNames{"Domain", "Private", "Public"};
inline constexpr std::array<std::int32_t, 3> kProfileBits{1, 2, 4};

struct StoredRule {
  std::string name;
  bool enabled = true;
  std::int32_t direction = 1;  // 1 in, 2 out
  std::int32_t action = 1;     // 0 block, 1 allow
  std::int32_t protocol = 256; // IP protocol number; 256 any
  std::string local_ports = "*";
  std::string remote_ports = "*";
  // Addresses, ranges ("a-b") and networks ("a/n") separated by commas, of
  // one family; "*" for every address.
  std::string local_addresses = "*";
  std::string remote_addresses = "*";
  std::optional<std::string> application;
  std::int32_t profiles = 7;   // profile bits
};

struct Store {
  // Domain, Private, Public.
  std::array<bool, 3> profiles{false, false, false};
  std::vector<StoredRule> rules;
  // The file as it was read: its other keys are written back unchanged.
  json::Value document = json::Value::object();

  // The bits of the profiles that are on.
  std::int32_t profiles_on() const;
};

// The member `key` of a stored object when it has the type T (bool, text, or
// a whole number that fits 32 bits); none otherwise.
template <class T>
std::optional<T> stored_member(const json::Value& object, const char* key) {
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
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
}

// A stored protocol number as the firewall names it: "TCP", "UDP", "ICMPv4",
// "ICMPv6", "Any" (256), else the number.
std::string protocol_word(std::int32_t protocol);

// The file's whole JSON object; an empty object when there is no file. Fails
// when the file cannot be read, is larger than the firewall's state can be,
// or holds no JSON object.
std::expected<json::Value, std::string> read_store_document();

// The store with its defaults filled in.
std::expected<Store, std::string> load_store();

// Writes the store whole (the other keys of its document kept).
std::expected<void, std::string> save_store(const Store& store);

// Holds the lock that serialises changes of the store across processes.
using StoreLock = registry::store::HiveLock;
std::expected<StoreLock, std::string> lock_store();

// Whether the store says changes are refused whatever the account (a
// firewall run by a policy).
bool store_locked(const Store& store);

}  // namespace app_lib::platform::firewall
