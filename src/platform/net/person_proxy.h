// The person's own Windows proxy setting, as the per-connection options give
// it: flags (1 direct, 2 proxy server, 4 proxy script, 8 detect
// automatically), the server list, the bypass list and the script's address.
// Here the options are the person's "Internet Settings" values in the
// current-user registry hive (ProxyEnable, ProxyServer, ProxyOverride,
// AutoConfigURL, AutoDetect); a change writes only the values that differ, so
// putting back an earlier reading restores the values as they were.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace app_lib::platform::person_proxy {

inline constexpr std::string_view kInternetSettings =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct Options {
  std::uint32_t flags = 1;
  std::optional<std::string> server;
  std::optional<std::string> bypass;
  std::optional<std::string> script;
  bool operator==(const Options&) const = default;
};

// Failures: "Windows' proxy setting could not be read: " + Windows's text.
std::expected<Options, std::string> read();
// Failures: "Windows' proxy setting could not be changed: " + Windows's text.
std::expected<void, std::string> write(const Options& options);

}  // namespace app_lib::platform::person_proxy
