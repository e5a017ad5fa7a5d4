#include "net/proxy/setting.h"

#include <algorithm>
#include <vector>

#include "base/shared.h"
#include "platform/desktop/browser_profiles.h"
#include "platform/devices/host_sources.h"
#include "platform/net/person_proxy.h"
#include "platform/net/proxy_host.h"

namespace app_lib::proxy {

namespace {

using platform::proxy::HostProxy;
using platform::proxy::HostSource;

// A host proxy as an entry of the server list: "scheme=address", or the
// address alone for one that serves every scheme (all_proxy).
std::string server_entry(const HostProxy& proxy) {
  std::string scheme = proxy.name;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (scheme.ends_with("_proxy")) scheme.resize(scheme.size() - 6);
  if (scheme == "all") return proxy.value;
  return scheme + "=" + proxy.value;
}

void add_entry(std::string& list, const std::string& entry) {
  if (!list.empty()) list += ';';
  list += entry;
}

// The setting that the emulated one (none where it is not read) and the
// host's proxies and bypass list make together.
ProxySetting setting_of(const std::optional<platform::person_proxy::Options>& person,
                        const std::vector<HostProxy>& host, const std::optional<std::string>& host_bypass) {
  ProxySetting s;
  std::uint32_t flags = 0;
  std::string servers;
  std::string bypass;
  if (person) {
    flags = person->flags & (kProxy | kAutoProxyUrl | kAutoDetect);
    if ((flags & kProxy) && person->server) servers = *person->server;
    if (person->bypass) bypass = *person->bypass;
    if (flags & kAutoProxyUrl) s.autoconfig_url = person->script;
  }
  for (const HostProxy& p : host) {
    // APT's proxy carries APT's own downloads, not the browsers' traffic.
    if (p.source == HostSource::Apt) continue;
    if (p.script) {
      if (!s.autoconfig_url) s.autoconfig_url = p.value;
      flags |= kAutoProxyUrl;
      continue;
    }
    add_entry(servers, server_entry(p));
    flags |= kProxy;
  }
  if (host_bypass && (flags & kProxy)) {
    std::string list = *host_bypass;
    std::replace(list.begin(), list.end(), ',', ';');
    add_entry(bypass, list);
  }
  if (!servers.empty()) s.server = std::move(servers);
  if (!bypass.empty()) s.bypass = std::move(bypass);
  s.flags = flags == 0 ? kDirect : flags;
  return s;
}

}  // namespace

std::expected<ProxySetting, std::string> read_setting() {
  const std::filesystem::path& files = platform::host_sources().system_files;
  const auto host = platform::proxy::host_proxies(files);
  const auto bypass = platform::proxy::host_bypass(files);
  std::optional<platform::person_proxy::Options> person;
  // The emulated setting belongs to the emulated Windows layout alone.
  if (platform::browser_profiles::data_roots().local) {
    auto read = platform::person_proxy::read();
    if (read) {
      person = std::move(*read);
    } else if (std::none_of(host.begin(), host.end(),
                            [](const HostProxy& p) { return p.source != HostSource::Apt; })) {
      return std::unexpected(read.error());
    }
  }
  return setting_of(person, host, bypass);
}

}  // namespace app_lib::proxy
