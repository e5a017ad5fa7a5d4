#include "platform/net/person_proxy.h"

#include "platform/registry/registry.h"

namespace app_lib::platform::person_proxy {
namespace {

using registry::Hive;

std::optional<std::string> text_value(const registry::Key& key, std::string_view name) {
  auto text = key.read_string(name);
  if (!text) return std::nullopt;
  return *text;
}

bool flag_value(const registry::Key& key, std::string_view name) {
  auto number = key.read_dword(name);
  return number && *number == 1;
}

std::expected<void, registry::Error> put_text(const registry::Key& key, std::string_view name,
                                              const std::optional<std::string>& now,
                                              const std::optional<std::string>& wanted) {
  if (now == wanted) return {};
  if (!wanted) {
    auto deleted = key.delete_value(name);
    if (!deleted && !deleted.error().is_not_found()) return deleted;
    return {};
  }
  return key.set_string(name, *wanted);
}

std::expected<void, registry::Error> put_flag(const registry::Key& key, std::string_view name, bool now,
                                              bool wanted) {
  if (now == wanted) return {};
  return key.set_dword(name, wanted ? 1 : 0);
}

}  // namespace

std::expected<Options, std::string> read() {
  auto key = registry::open_key(Hive::CurrentUser, kInternetSettings, registry::Access::Read);
  if (!key) {
    if (key.error().is_not_found()) return Options{};
    return std::unexpected("The proxy setting could not be read: " + key.error().message());
  }
  Options options;
  options.server = text_value(*key, "ProxyServer");
  options.bypass = text_value(*key, "ProxyOverride");
  options.script = text_value(*key, "AutoConfigURL");
  options.flags = 1;
  if (flag_value(*key, "ProxyEnable")) options.flags |= 2;
  if (options.script) options.flags |= 4;
  if (flag_value(*key, "AutoDetect")) options.flags |= 8;
  if (options.flags != 1) options.flags &= ~1u;
  return options;
}

std::expected<void, std::string> write(const Options& options) {
  auto now = read();
  if (!now) return std::unexpected("The proxy setting could not be changed: " + now.error());
  auto key = registry::create_key(Hive::CurrentUser, kInternetSettings);
  if (!key) return std::unexpected("The proxy setting could not be changed: " + key.error().message());
  const std::optional<std::string> script = (options.flags & 4) ? options.script : std::nullopt;
  auto all = [&]() -> std::expected<void, registry::Error> {
    if (auto r = put_flag(*key, "ProxyEnable", now->flags & 2, options.flags & 2); !r) return r;
    if (auto r = put_text(*key, "ProxyServer", now->server, options.server); !r) return r;
    if (auto r = put_text(*key, "ProxyOverride", now->bypass, options.bypass); !r) return r;
    if (auto r = put_text(*key, "AutoConfigURL", now->script, script); !r) return r;
    return put_flag(*key, "AutoDetect", now->flags & 8, options.flags & 8);
  };
  if (auto done = all(); !done)
    return std::unexpected("The proxy setting could not be changed: " + done.error().message());
  return {};
}

}  // namespace app_lib::platform::person_proxy
