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

std::expected<void, reg::Error> write_text(const reg::Key& key, const char* name,
                                           const std::optional<std::string>& text) {
  if (text) return key.set_string(name, *text);
  auto deleted = key.delete_value(name);
  if (!deleted && !deleted.error().is_not_found()) return deleted;
  return {};
}

}  // namespace

std::expected<ProxySetting, std::string> read_setting() {
  constexpr std::string_view lead = "Windows' proxy setting could not be read: ";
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

std::expected<void, std::string> write_setting(const ProxySetting& setting) {
  constexpr std::string_view lead = "Windows' proxy setting could not be changed: ";
  auto key = reg::create_key(reg::Hive::CurrentUser, kSettingsKey);
  if (!key) return std::unexpected(std::string(lead) + key.error().display());
  std::expected<void, reg::Error> done = key->set_dword("ConnectionFlags", setting.flags);
  if (done) done = write_text(*key, "ProxyServer", setting.server);
  if (done) done = write_text(*key, "ProxyOverride", setting.bypass);
  if (done) done = write_text(*key, "AutoConfigURL", setting.autoconfig_url);
  if (!done) return std::unexpected(std::string(lead) + done.error().display());
  // The announcement: programs that watch the setting read it again when its
  // version moves. A failure here is ignored.
  auto version = key->read_dword("SettingsVersion");
  (void)key->set_dword("SettingsVersion", (version ? *version : 0) + 1);
  return {};
}

}  // namespace app_lib::proxy
