// The computer-wide proxy as the service clients use it: read from the
// computer's proxy setting, the secure-web entry chosen, and its bypass list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/proxy.h"

namespace app_lib::api {

struct MachineProxy {
  // Always with a scheme ("http://" put in front when the setting names none).
  std::string url;
  // The bypass list exactly as read; absent when the setting has none.
  std::optional<std::string> bypass;
  bool operator==(const MachineProxy&) const = default;
};

namespace machine_proxy {

// The computer's proxy, or none when it goes direct or its setting cannot be
// read (logged as a warning under app_lib::api::machine_proxy: "Could not read
// this computer's proxy setting: " and the error).
std::optional<MachineProxy> read();

// The proxy a setting names: only a named-proxy setting has one; its "https="
// entry wins, else its first entry without "=".
std::optional<MachineProxy> from_setting(const platform::proxy::MachineSetting& setting);

// The bypass list in the HTTP client's no-proxy form: pieces split at ";" and
// " ", trimmed, "<local>" (any case) dropped, one leading "*" removed, joined
// with ","; none when no piece remains.
std::optional<std::string> no_proxy_list(std::string_view bypass);

}  // namespace machine_proxy

}  // namespace app_lib::api
