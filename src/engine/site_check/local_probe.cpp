#include "engine/site_check/local_probe.h"

#include <algorithm>
#include <charconv>

#include <asio/ip/address.hpp>

#include "base/shared.h"
#include "engine/site_check/server_view.h"
#include "engine/watching/traffic.h"
#include "platform/process/session_processes.h"

namespace app_lib::site_check {

namespace {

// Two roots that are never reported, whatever the store.
constexpr std::string_view kNeverReported[] = {"7F88CD7223F3C813818C994614A89C99FA3B5247",
                                               "245C97DF7514E7CF2DF8BE72AE957B9E04741E85"};

void add_once(std::vector<ProxyFinding>& found, ProxyFinding finding) {
  if (std::find(found.begin(), found.end(), finding) == found.end()) found.push_back(std::move(finding));
}

// The host and port of a proxy entry "host:port", "[v6]:port" or
// "scheme://user:password@host:port"; none when it names no port.
std::optional<std::pair<std::string, std::uint16_t>> host_and_port(std::string_view entry) {
  if (auto scheme = entry.find("://"); scheme != std::string_view::npos) entry.remove_prefix(scheme + 3);
  if (auto slash = entry.find('/'); slash != std::string_view::npos) entry = entry.substr(0, slash);
  if (auto at = entry.rfind('@'); at != std::string_view::npos) entry.remove_prefix(at + 1);
  auto colon = entry.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = entry.substr(0, colon);
  std::string_view port_text = entry.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0) return std::nullopt;
  return std::pair(std::string(host), port);
}

bool is_this_computer(const std::string& host) {
  if (text::equal_ignoring_ascii_case(host, "localhost")) return true;
  asio::error_code error;
  auto address = asio::ip::make_address(host, error);
  return !error && address.is_loopback();
}

// The program that listens on the port, as the connection table and the
// process names tell.
ProxyFinding program_at(std::uint16_t port, const LocalSources& sources) {
  const std::string fallback = "a program at port " + std::to_string(port);
  if (!sources.connections) return {ProxyKind::Program, fallback};
  auto table = sources.connections();
  if (!table) return {ProxyKind::Program, fallback};
  for (const auto& row : *table) {
    if (row.protocol != "TCP" || row.local_port != port ||
        !text::equal_ignoring_ascii_case(row.state, "LISTENING")) {
      continue;
    }
    std::optional<std::string> name = sources.program_name ? sources.program_name(row.pid) : std::nullopt;
    if (name && !name->empty()) return {ProxyKind::Program, *name};
    return {ProxyKind::Program, std::string(kUnnamedProgram)};
  }
  return {ProxyKind::Program, fallback};
}

// The proxies of the setting. Its server list holds one server for every
// scheme or "scheme=server" entries separated by ";". A proxy elsewhere is
// named as written, without the password of its address.
std::vector<ProxyFinding> proxies_of(const proxy::ProxySetting& setting, const LocalSources& sources) {
  std::vector<ProxyFinding> found;
  bool unnamed = false;
  if (setting.flags & proxy::kProxy) {
    std::string_view servers = setting.server ? std::string_view(*setting.server) : std::string_view();
    bool named_any = false;
    while (!servers.empty()) {
      auto end = servers.find(';');
      std::string_view entry = text::trim_ascii(servers.substr(0, end));
      servers = end == std::string_view::npos ? std::string_view() : servers.substr(end + 1);
      if (auto equals = entry.find('='); equals != std::string_view::npos && entry.find("://") > equals) {
        entry = text::trim_ascii(entry.substr(equals + 1));
      }
      if (entry.empty()) continue;
      named_any = true;
      auto where = host_and_port(entry);
      if (where && is_this_computer(where->first)) {
        add_once(found, program_at(where->second, sources));
      } else {
        add_once(found, {ProxyKind::Named, engine::watching::traffic::mask_credentials(entry)});
      }
    }
    unnamed = !named_any;
  }
  if (setting.flags & proxy::kAutoProxyUrl) {
    std::string_view url = setting.autoconfig_url ? text::trim_ascii(*setting.autoconfig_url) : "";
    if (url.empty()) {
      unnamed = true;
    } else if (auto where = host_and_port(url); where && is_this_computer(where->first)) {
      add_once(found, program_at(where->second, sources));
    } else {
      add_once(found, {ProxyKind::Named, engine::watching::traffic::mask_credentials(url)});
    }
  }
  if (unnamed) add_once(found, {ProxyKind::Unnamed, std::nullopt});
  return found;
}

}  // namespace

bool is_added_root(const certs::RootCertificate& root, const std::optional<std::set<std::string>>& authroot) {
  if (!root.vouches_for_sites) return false;
  for (auto never : kNeverReported) {
    if (root.thumbprint == never) return false;
  }
  if (authroot) return authroot->empty() || !authroot->contains(root.thumbprint);
  return root.store != certs::RootStore::LocalMachine;
}

OnTheWayFindings local_probe(const LocalSources& sources) {
  OnTheWayFindings findings;
  if (sources.proxy_setting) {
    if (auto setting = sources.proxy_setting()) findings.proxies = proxies_of(*setting, sources);
  }
  if (sources.roots) {
    if (auto roots = sources.roots()) {
      const auto authroot = sources.authroot ? sources.authroot() : std::nullopt;
      for (const auto& root : *roots) {
        if (!is_added_root(root, authroot)) continue;
        std::string name = text::first_chars(root.subject, 80);
        if (std::find(findings.added_roots.begin(), findings.added_roots.end(), name) ==
            findings.added_roots.end()) {
          findings.added_roots.push_back(std::move(name));
        }
      }
    }
  }
  return findings;
}

OnTheWayFindings local_probe() {
  LocalSources sources;
  sources.proxy_setting = [] { return proxy::read_setting(); };
  // A proxy served here listens on this computer's loopback address or on
  // every address: those listeners are its connection table.
  sources.connections = [] { return engine::watching::traffic::read_open_listeners(); };
  sources.program_name = [](std::uint32_t pid) -> std::optional<std::string> {
    for (const auto& process : platform::processes::list()) {
      if (process.pid == pid) return process.name;
    }
    return std::nullopt;
  };
  sources.roots = [] { return certs::check_roots(); };
  sources.authroot = [] { return certs::authroot_list(); };
  return local_probe(sources);
}

}  // namespace app_lib::site_check
