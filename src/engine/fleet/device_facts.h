// What this computer tells the maker's server about itself: its name, its
// system's name and build, and its Smart App Control state. The login log, the
// check-in and the company report send them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace app_lib::fleet {

// The computer's name cut to its first 120 characters; "Unknown computer"
// when it cannot be read.
std::string host_name_from(std::optional<std::string> name);
std::string host_name();

// The system's short name, for a computer whose product name cannot be read.
inline constexpr std::string_view kSystemShortName = "Linux";

struct OsFacts {
  // The system's product name (or its short name) cut to 60 characters.
  std::optional<std::string> name;
  // Which build of it runs ("kernel " and the kernel's release here), cut to
  // 120 characters.
  std::optional<std::string> build;
  bool operator==(const OsFacts&) const = default;
};

// The name and build cut to their lengths; the name falls back to the
// system's short name.
OsFacts windows_name_from(std::optional<std::string> product_name, std::optional<std::string> build);
// The facts of this computer.
OsFacts windows_name();

// "store" when this copy runs with a package identity of the system's app
// store, else "direct"; decided once per process. The `get_install_source`
// command answers the same.
std::string_view install_source();

// "off", "on" or "evaluation" from the machine's Smart App Control policy;
// none when it cannot be read or holds another value.
std::optional<std::string> smart_app_control();

// Reads Smart App Control's state from the machine's registry, with read
// access only; nothing when the key or value cannot be read or the number is
// unknown.
std::optional<std::string> read_smart_app_control(const platform::registry::Registry& registry);

}  // namespace app_lib::fleet
