// What the protection host's request handlers share: the filter that keeps a
// caller's lists to the paths its scope allows, the threat-log search by id,
// the data reply of a record, the scan engines a request uses and the text of
// a part the service lacks; and the families of request handlers that the
// dispatcher calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/records/findings.h"
#include "base/records/record.h"
#include "engine/scanner/driver.h"
#include "service/protection/dispatch.h"
#include "service/protection/path_scope.h"

namespace app_lib::protection_service::host {

// Keeps, in order, the records whose path (as `path_of` gives it) and owner
// the scope shows; with a limit, stops after min(limit, kMostListed) kept records.
template <class T, class PathOf>
std::vector<T> keep_in_scope(std::vector<T> records, const PathScope& scope, PathOf path_of,
                             std::optional<std::uint32_t> limit = std::nullopt) {
  const std::size_t most =
      limit ? std::min<std::size_t>(*limit, kMostListed) : static_cast<std::size_t>(records.size());
  std::vector<T> kept;
  for (auto& record : records) {
    if (kept.size() >= most) break;
    if (scope.shows_row(path_of(record), record.owner_sid)) kept.push_back(std::move(record));
  }
  return kept;
}

// A data reply of the record's JSON form; a value the writer cannot take
// gives the writer's message.
template <class T>
Handled data_reply(const T& value) {
  try {
    return Reply::data(codec::to_value(value));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The service's scan engines (database, vault, file cache, rules, model) for
// a scan or a guard that checks files.
engine::scanner::ScanTools scan_tools_of(const DispatchParts& parts);

// A part the request needs that this service was started without.
std::string missing_part(std::string_view what);

// The first entry whose id equals `id` exactly; none when no entry has it.
std::optional<db::ThreatLogEntry> threat_by_id(std::span<const db::ThreatLogEntry> entries,
                                               std::string_view id);

// The request families; none when the request is not of the family.
std::optional<Handled> handle_scan_request(DispatchParts& parts, const Request& request, const Caller& caller,
                                           const PathScope& scope);
std::optional<Handled> handle_tool_request(DispatchParts& parts, const Request& request, const Caller& caller,
                                           const PathScope& scope);

}  // namespace app_lib::protection_service::host
