#include "service/protection/requests_util.h"

#include <fmt/format.h>

namespace app_lib::protection_service::host {

engine::scanner::ScanTools scan_tools_of(const DispatchParts& parts) {
  engine::scanner::ScanTools tools;
  tools.database = parts.database;
  tools.vault = parts.vault;
  tools.cache = parts.cache;
  tools.rules = parts.rules;
  tools.model = parts.model;
  // The service reads with more rights than the person asking: a starting
  // folder that leads through a link is never walked.
  tools.root_rule.links = engine::scanner::RootRule::Links::Refuse;
  return tools;
}

std::string missing_part(std::string_view what) {
  return fmt::format("The protection service was started without its {}.", what);
}

std::optional<db::ThreatLogEntry> threat_by_id(std::span<const db::ThreatLogEntry> entries,
                                               std::string_view id) {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.id == id; });
  if (found == entries.end()) return std::nullopt;
  return *found;
}

}  // namespace app_lib::protection_service::host
