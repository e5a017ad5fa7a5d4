// The proxy setting the person's web traffic goes by, in the form of the
// per-connection options of the default connection: the connection flags, the
// server list ("host:port" for every scheme, or "scheme=server" entries
// separated by ";"), the bypass list and the proxy script's address.
//
// On this computer it is read from what sends a browser's traffic elsewhere:
// the proxy variables of this program's environment and of the computer's
// environment file (/etc/environment), and the desktop's proxy settings, as
// platform/net/proxy_host.h reads them for every part of the program (APT's
// proxy is APT's own and left out). The emulated "Internet Settings" of the
// person's registry hive (platform/net/person_proxy.h) is read too, only where
// the emulated Windows layout is set (LOCALAPPDATA, as
// platform/desktop/browser_profiles.h tells it); its entries come first.
// Addresses are kept as written, passwords included: whoever shows one masks
// it.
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

// The setting in force for this process. Fails only when the emulated setting
// is read and does not read while the host names no proxy, with the text
// "The proxy setting could not be read: {error}".
std::expected<ProxySetting, std::string> read_setting();

}  // namespace app_lib::proxy
