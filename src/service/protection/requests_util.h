// Small routines that the protection host's request handlers and tasks
// share: the filters that keep a caller's lists to the paths its scope
// allows, the threat-log search by id, the comparison of two path lists, the
// quick-scan folders of the people on the computer, the quick-fix runner
// thread and the record of a quick fix's outcome; and the families of request
// handlers that the dispatcher calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/guarded.h"
#include "base/records/device_health.h"
#include "base/records/findings.h"
#include "base/records/record.h"
#include "base/records/shell_results.h"
#include "engine/scanner/driver.h"
#include "service/protection/dispatch.h"
#include "service/protection/path_scope.h"

namespace app_lib::protection_service::host {

// Keeps, in order, the records whose path (as `path_of` gives it) the scope
// allows; with a limit, stops after min(limit, kMostListed) kept records.
template <class T, class PathOf>
std::vector<T> keep_in_scope(std::vector<T> records, const PathScope& scope, PathOf path_of,
                             std::optional<std::uint32_t> limit = std::nullopt) {
  const std::size_t most =
      limit ? std::min<std::size_t>(*limit, kMostListed) : static_cast<std::size_t>(records.size());
  std::vector<T> kept;
  for (auto& record : records) {
    if (kept.size() >= most) break;
    if (scope.allows(path_of(record))) kept.push_back(std::move(record));
  }
  return kept;
}

// The paths of the findings that the scope allows.
std::vector<std::string> finding_paths_in_scope(std::span<const db::Finding> findings,
                                                const PathScope& scope);

// The first entry whose id equals `id` exactly.
std::optional<db::ThreatLogEntry> threat_by_id(std::span<const db::ThreatLogEntry> entries,
                                               std::string_view id);

// Whether two paths are the same, component by component: repeated and
// trailing separators ("/" or "\") do not matter, letter case does.
bool same_path(std::string_view a, std::string_view b);

// Whether the first n entries of both lists carry equal paths pairwise (the
// caller compares the lengths first).
template <class A, class B>
bool names_all_equal(std::span<const A> a, std::span<const B> b, std::size_t n) {
  if (a.size() < n || b.size() < n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (!same_path(a[k].path, b[k].path)) return false;
  }
  return true;
}

// Where the quick-scan folders of the people on the computer come from.
struct ScanFolderSource {
  // The folders of each person signed in, person by person.
  std::function<std::vector<std::vector<std::string>>()> signed_in;
  // The folders taken from the user profiles.
  std::function<std::vector<std::string>()> profiles;
  // The folders common to all users.
  std::function<std::vector<std::string>()> common;
};

// The three lists joined in that order, only existing folders kept, every
// later repeat dropped.
std::vector<std::string> quick_scan_folders(const ScanFolderSource& source);

// ---- For the handlers ----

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

// The request families; none when the request is not of the family.
std::optional<Handled> handle_scan_request(DispatchParts& parts, const Request& request, const Caller& caller,
                                           const PathScope& scope);
std::optional<Handled> handle_tool_request(DispatchParts& parts, const Request& request, const Caller& caller,
                                           const PathScope& scope);

}  // namespace app_lib::protection_service::host

namespace app_lib::protection_service::quick_fix {

// Runs `work` on a new thread named "quick-fix" and waits for it at most
// `limit`: true when it finished in time, false when the limit passed first
// (the work may still finish on its thread) or no thread could be started.
bool run_on_thread(std::chrono::nanoseconds limit, std::function<void()> work);

// The outcome of a quick fix by the action's number: 0 "graphics_driver",
// 1 "dns_cache", 2 "explorer" (any other number reads as "dns_cache").
quick_fixes::QuickFixOutcome new_outcome(int action, std::string status, bool done, std::string message);
// The same for the fixes that give a borrowed text: 2 is "explorer", any
// other number "dns_cache".
quick_fixes::QuickFixOutcome outcome_with_text(int action, std::string_view status, bool done,
                                               std::string_view message);

}  // namespace app_lib::protection_service::quick_fix

namespace app_lib::protection_service::host {

// The host's device-health state that the company report reads.
struct ReportHealth {
  static constexpr std::chrono::seconds kNetworkEvery{60};
  // The device-health lock, with the time of the last network refresh.
  Guarded<std::optional<std::chrono::steady_clock::time_point>> last_network_refresh;
  // The host's cached reading, behind its own lock.
  Guarded<std::optional<app_lib::device_health::DeviceHealth>> cached;
  // The network probe (5 seconds on its own thread); none when it gave nothing.
  std::function<std::optional<app_lib::device_health::Network>()> probe;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The reading with a fresh network part when the last refresh is none or a
// minute old: the probe's reading goes into the given reading and into the
// host's cached one. A probe that gives nothing leaves the old part and the
// refresh time, so the next report tries again; a poisoned lock leaves the
// reading as it is.
app_lib::device_health::DeviceHealth refresh_network_for_report(ReportHealth& host,
                                                                app_lib::device_health::DeviceHealth reading);

}  // namespace app_lib::protection_service::host
