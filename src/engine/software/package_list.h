// Helpers of the installed-package listing: which package ids the package
// manager's catalogue knows, the status that a matched security advisory
// gives a package, and the order of the finished list. No state, no input or
// output.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/cloud.h"
#include "base/records/server_answers.h"
#include "base/records/software_check.h"
#include "base/shared.h"

namespace app_lib::software::winget {

struct StatusAndAdvisory {
  AppStatus status = AppStatus::NotKnown;
  std::optional<AppAdvisory> advisory;
  bool operator==(const StatusAndAdvisory&) const = default;
};

// True when the id is not empty and begins neither with "ARP\" nor with
// "MSIX\" (byte for byte, case counting): entries the system's own programs
// list rather than the catalogue.
bool is_catalog_id(std::string_view id);

// With a matched advisory: `security_update` for a security advisory,
// `end_of_life` for any other kind, and a copy of the advisory's id, title,
// CVEs, exploited flag and address. Without one: the given status alone.
StatusAndAdvisory status_and_advisory(AppStatus status, const std::optional<Advisory>& matched);

// Sorts in place, stably: by status in its order, then by the name fully
// lower-cased and compared byte by byte.
template <class App>
void sort_apps(std::vector<App>& apps) {
  if (apps.size() < 2) return;
  std::vector<std::string> keys;
  keys.reserve(apps.size());
  for (const auto& app : apps) keys.push_back(text::lower_case(app.name));
  std::vector<std::size_t> order(apps.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (apps[a].status != apps[b].status) return apps[a].status < apps[b].status;
    return keys[a] < keys[b];
  });
  std::vector<App> sorted;
  sorted.reserve(apps.size());
  for (const std::size_t i : order) sorted.push_back(std::move(apps[i]));
  apps = std::move(sorted);
}

}  // namespace app_lib::software::winget
