#include "net/api/machine_proxy.h"

#include <vector>

#include "base/shared.h"
#include "net/api/log.h"

namespace app_lib::api::machine_proxy {

namespace {

// Pieces of a list separated by ";" or " ", each trimmed, empty ones left out.
std::vector<std::string_view> pieces(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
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

std::optional<MachineProxy> read() {
  auto setting = platform::proxy::read_machine_setting();
  if (!setting) {
    logger(kMachineProxyTarget)->warn("Could not read this computer's proxy setting: {}", setting.error());
    return std::nullopt;
  }
  return from_setting(*setting);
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
