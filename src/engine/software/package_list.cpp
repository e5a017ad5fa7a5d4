/*
 * Tells catalogue packages from the system's own entries by id prefix, and lets a matched advisory
 * decide a package's status.
 */
#include "engine/software/package_list.h"

namespace app_lib::software::winget {

bool is_catalog_id(std::string_view id) {
  return !id.empty() && !id.starts_with("ARP\\") && !id.starts_with("MSIX\\");
}

StatusAndAdvisory status_and_advisory(AppStatus status, const std::optional<Advisory>& matched) {
  if (!matched) return {status, std::nullopt};
  // The given status is dropped once there is a match.
  return {matched->kind == AdvisoryKind::Security ? AppStatus::SecurityUpdate : AppStatus::EndOfLife,
          AppAdvisory{matched->id, matched->title, matched->cves, matched->exploited, matched->url}};
}

}  // namespace app_lib::software::winget
