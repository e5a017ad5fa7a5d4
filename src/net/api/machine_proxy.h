// The computer-wide proxy as the service clients use it: read from the
// computer's proxy setting, the secure-web entry chosen, and its bypass list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/proxy.h"
#include "platform/net/proxy_host.h"

namespace app_lib::api {

struct MachineProxy {
  // Always with a scheme ("http://" put in front when the setting names none).
  std::string url;
  // The bypass list exactly as read; absent when the setting has none.
  std::optional<std::string> bypass;
  bool operator==(const MachineProxy&) const = default;
};

namespace machine_proxy {

// The computer's proxy: the emulated computer setting when it names one, else
// the one this computer's own settings name (`from_host`); none when both go
// direct or the setting cannot be read (logged as a warning under app_lib::api::machine_proxy: "Could not read
// this computer's proxy setting: " and the error).
std::optional<MachineProxy> read();

// The proxy a setting names: only a named-proxy setting has one; its "https="
// entry wins, else its first entry without "=".
std::optional<MachineProxy> from_setting(const platform::proxy::MachineSetting& setting);

// The proxy of this computer's own settings: the secure-web one first (its
// variable https_proxy in either case, or the desktop's), then all_proxy,
// then the plain-web one; APT's and proxy scripts are left out. The bypass
// (no_proxy's comma list) is kept with ";" between its pieces.
std::optional<MachineProxy> from_host(const std::vector<platform::proxy::HostProxy>& proxies,
                                      const std::optional<std::string>& bypass);

// The bypass list in the HTTP client's no-proxy form: pieces split at ";" and
// " ", trimmed, "<local>" (any case) dropped, one leading "*" removed, joined
// with ","; none when no piece remains.
std::optional<std::string> no_proxy_list(std::string_view bypass);

}  // namespace machine_proxy

}  // namespace app_lib::api
