#include "net/proxy/setting.h"

#include "platform/registry/registry.h"

namespace app_lib::proxy {

namespace reg = platform::registry;

namespace {

std::expected<std::optional<std::string>, reg::Error> read_text(const reg::Key& key, const char* name) {
  auto value = key.read_string(name);
  if (value) return std::optional<std::string>(*value);
  if (value.error().is_not_found()) return std::optional<std::string>();
  return std::unexpected(value.error());
}

}  // namespace

std::expected<ProxySetting, std::string> read_setting() {
  constexpr std::string_view lead = "The proxy setting could not be read: ";
  ProxySetting s;
  auto key = reg::open_key(reg::Hive::CurrentUser, kSettingsKey, reg::Access::Read);
  if (!key) {
    if (key.error().is_not_found()) return s;
    return std::unexpected(std::string(lead) + key.error().display());
  }
  auto flags = key->read_dword("ConnectionFlags");
  if (flags) {
    s.flags = *flags;
  } else if (!flags.error().is_not_found()) {
    return std::unexpected(std::string(lead) + flags.error().display());
  }
  for (auto [name, field] :
       {std::pair{"ProxyServer", &ProxySetting::server}, std::pair{"ProxyOverride", &ProxySetting::bypass},
        std::pair{"AutoConfigURL", &ProxySetting::autoconfig_url}}) {
    auto text = read_text(*key, name);
    if (!text) return std::unexpected(std::string(lead) + text.error().display());
    s.*field = std::move(*text);
  }
  return s;
}

}  // namespace app_lib::proxy
