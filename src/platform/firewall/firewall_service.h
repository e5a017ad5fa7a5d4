// The firewall's own programming interface, as the firewall code asks it: the
// state of the three network profiles, the rules with their raw properties,
// and the loading of indirect strings (the "@..." resource names rules carry).
//
// Here whether the firewall is on is what the kernel's packet filter enforces,
// read from its live ruleset (live_ruleset.h): the same for each profile, as
// this computer has one profile for every network. The rules are one JSON file
// under the platform root (<root>/firewall/firewall.json, see
// firewall_store.h) that the `netsh` of the tools folder reads and changes
// too, putting them into the packet filter (firewall_table.h) as it changes
// them. The file's key "interface" set to false stands for a firewall service
// that does not answer its interface.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firewall/live_ruleset.h"

namespace app_lib::platform::firewall {

// A failure of the interface: the HRESULT and the system's text for it.
struct InterfaceError {
  std::uint32_t code = 0;
  std::string message;
  // "{message} (0x{code:08X})".
  std::string display() const;
};

// Profile bits as the firewall numbers them.
inline constexpr std::int32_t kProfileDomain = 1;
inline constexpr std::int32_t kProfilePrivate = 2;
inline constexpr std::int32_t kProfilePublic = 4;

// Whether the firewall is on, the same for each of the three profiles (this
// computer has one for every network): whether the packet filter drops
// inbound connections no rule allows, with who drops them and the SSH ports
// kept open, read once; the error when the interface does not answer or the
// packet filter cannot be asked (listing it needs root).
std::expected<LiveStatus, InterfaceError> enforcement();

// One rule as the interface gives its properties; a property whose call
// fails is none.
struct RawRule {
  std::optional<std::string> name;
  std::optional<std::int32_t> direction;  // 1 in, 2 out
  std::optional<bool> enabled;
  std::optional<std::int32_t> action;     // 0 block, 1 allow
  std::optional<std::int32_t> protocol;   // IP protocol number; 256 any
  std::optional<std::string> local_ports;
  std::optional<std::string> remote_ports;
  std::optional<std::string> local_addresses;   // "*" for every address
  std::optional<std::string> remote_addresses;
  std::optional<std::string> application;
  std::optional<std::int32_t> profiles;   // profile bits
};

// Every rule in the firewall's order.
std::expected<std::vector<RawRule>, InterfaceError> rules();

// The text an indirect string stands for; nothing when it cannot be loaded.
std::optional<std::string> load_indirect_string(std::string_view source);

// Where the emulated firewall keeps its state.
std::filesystem::path store_path();

}  // namespace app_lib::platform::firewall
