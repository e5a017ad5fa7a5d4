/*
 * Turns proxy settings into one proxy URL and a bypass list. `read` tries the machine setting
 * first and goes on to the host's own settings only when the first was read but named no proxy.
 * Both routes end in the same `MachineProxy`, so a caller need not know which one supplied it.
 * `no_proxy_list` is a separate, later step that rewrites the stored bypass for the HTTP client.
 * Nothing is kept here between calls.
 */
#include "net/api/machine_proxy.h"

#include <algorithm>
#include <vector>

#include "base/shared.h"
#include "net/api/log.h"
#include "platform/devices/host_sources.h"
#include "platform/net/proxy_host.h"

namespace app_lib::api::machine_proxy {

namespace {

// Pieces of a list separated by ";" or " ", each trimmed, empty ones left out.
std::vector<std::string_view> pieces(std::string_view list) {
  // The views point into the text behind `list`, so that text must outlive the result.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed without a separator. "a; b" gives
  // "a" at i = 1, an empty piece at i = 2 that is dropped, and "b" at i = 4.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';' || list[i] == ' ') {
      auto piece = text::trim_ascii(list.substr(start, i - start));
      if (!piece.empty()) out.push_back(piece);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::optional<MachineProxy> from_setting(const platform::proxy::MachineSetting& setting) {
  if (setting.access_type != platform::proxy::kAccessNamedProxy || !setting.proxy) return std::nullopt;
  std::optional<std::string_view> https_entry;
  std::optional<std::string_view> plain_entry;
  for (auto entry : pieces(*setting.proxy)) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (!plain_entry) plain_entry = entry;
      continue;
    }
    if (text::equal_ignoring_ascii_case(entry.substr(0, eq), "https")) {
      https_entry = entry.substr(eq + 1);
      break;
    }
  }
  auto chosen = https_entry ? https_entry : plain_entry;
  if (!chosen) return std::nullopt;
  MachineProxy out;
  out.url =
      chosen->find("://") != std::string_view::npos ? std::string(*chosen) : "http://" + std::string(*chosen);
  out.bypass = setting.bypass;
  return out;
}

std::optional<MachineProxy> from_host(const std::vector<platform::proxy::HostProxy>& proxies,
                                      const std::optional<std::string>& bypass) {
  using platform::proxy::HostSource;
  // The secure-web proxy wins, then one for every scheme, then the plain-web
  // one; APT's proxy is APT's alone and a proxy script is not followed.
  const auto rank = [](const platform::proxy::HostProxy& p) {
    // Rank 0 means never chosen. The test for scripts and APT comes first, so such an entry is out
    // whatever its name.
    if (p.script || p.source == HostSource::Apt) return 0;
    if (text::equal_ignoring_ascii_case(p.name, "https_proxy") || p.name == "https") return 3;
    if (text::equal_ignoring_ascii_case(p.name, "all_proxy")) return 2;
    if (text::equal_ignoring_ascii_case(p.name, "http_proxy") || p.name == "http") return 1;
    return 0;
  };
  const platform::proxy::HostProxy* best = nullptr;
  // The strict comparison keeps the earlier of two entries with equal rank, so the order of
  // `proxies` decides ties. `best` points into `proxies` and is used only while that list is
  // alive.
  for (const auto& p : proxies)
    if (rank(p) > 0 && (!best || rank(p) > rank(*best))) best = &p;
  if (!best) return std::nullopt;
  MachineProxy out;
  out.url = best->value.find("://") != std::string::npos ? best->value : "http://" + best->value;
  if (bypass) {
    std::string list = *bypass;
    // `pieces` does not split at commas. With ";" instead, "localhost,*.corp" later becomes
    // "localhost,.corp"; left as one piece, its inner "*" would stay.
    std::replace(list.begin(), list.end(), ',', ';');
    out.bypass = std::move(list);
  }
  return out;
}

std::optional<MachineProxy> read() {
  auto setting = platform::proxy::read_machine_setting();
  if (!setting) {
    // A failed read ends the search here; the host's settings are not tried after it.
    logger(kMachineProxyTarget)->warn("Could not read this computer's proxy setting: {}", setting.error());
    return std::nullopt;
  }
  if (auto set = from_setting(*setting)) return set;
  // The computer's own settings: the environment, /etc/environment and the
  // desktop's, as the watching checks read them.
  const auto& files = platform::host_sources().system_files;
  return from_host(platform::proxy::host_proxies(files), platform::proxy::host_bypass(files));
}

std::optional<std::string> no_proxy_list(std::string_view bypass) {
  std::string out;
  for (auto piece : pieces(bypass)) {
    if (text::equal_ignoring_ascii_case(piece, "<local>")) continue;
    if (piece.starts_with('*')) piece.remove_prefix(1);
    if (piece.empty()) continue;
    if (!out.empty()) out += ',';
    out += piece;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace app_lib::api::machine_proxy
