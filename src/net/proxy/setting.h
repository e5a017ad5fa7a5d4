// The person's own proxy setting, the one the system's browsers use (its
// per-connection options of the default connection). On this system it is
// kept in the registry under the current user's key kSettingsKey below:
// "ProxyServer", "ProxyOverride" and
// "AutoConfigURL" as texts (absent when not set) and the connection flags as
// the DWORD "ConnectionFlags" (absent: direct, 1).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace app_lib::proxy {

// Connection flags.
inline constexpr std::uint32_t kDirect = 0x1;
inline constexpr std::uint32_t kProxy = 0x2;
inline constexpr std::uint32_t kAutoProxyUrl = 0x4;
inline constexpr std::uint32_t kAutoDetect = 0x8;

struct ProxySetting {
  std::optional<std::string> server;
  std::optional<std::string> bypass;
  std::optional<std::string> autoconfig_url;
  std::uint32_t flags = kDirect;
  bool operator==(const ProxySetting&) const = default;
};

inline constexpr const char* kSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// "Windows' proxy setting could not be read: {error}"
std::expected<ProxySetting, std::string> read_setting();

}  // namespace app_lib::proxy
