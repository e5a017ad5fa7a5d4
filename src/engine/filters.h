// Small helpers that pick items out of a list, summarise a list, or turn a
// text setting into the form another part needs. Each keeps the input order
// and returns copies.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/records/devices.h"
#include "base/records/modules.h"
#include "base/records/pipe_pieces.h"
#include "base/records/results.h"
#include "engine/blocking.h"
#include "store/db/classify.h"

namespace app_lib::filters {

// ---- Devices ----

// The names of the items whose state text is exactly `state`.
template <class Items>
std::vector<std::string> names_in_state(const Items& items, std::string_view state) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.state == state) out.push_back(item.name);
  }
  return out;
}

// Device readings whose state is exactly "connected" ("Connected" is not).
template <class Items>
std::vector<std::string> connected_names(const Items& items) {
  return names_in_state(items, "connected");
}

// Device entries whose state is exactly "turned_off".
template <class Items>
std::vector<std::string> turned_off_names(const Items& items) {
  return names_in_state(items, "turned_off");
}

// A reading kept with the instant it was taken.
template <class Reading>
struct TimedReading {
  Reading reading;
  std::chrono::steady_clock::time_point at;
};

// Under the cache's lock: a copy of the cached reading when its age in whole
// seconds is below `limit`; nothing when nothing is cached, the reading is
// older, or the lock is poisoned.
template <class Reading>
std::optional<Reading> fresh_reading(Guarded<std::optional<TimedReading<Reading>>>& cache,
                                     std::chrono::seconds limit, std::chrono::steady_clock::time_point now) {
  auto copy = cache.with([&](std::optional<TimedReading<Reading>>& cached) -> std::optional<Reading> {
    if (!cached) return std::nullopt;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - cached->at);
    if (age >= limit) return std::nullopt;
    return cached->reading;
  });
  if (!copy) return std::nullopt;
  return *copy;
}

// The row of a drive that Windows cannot read: its name, drive text, state and
// note; every other field stays empty.
device_health::DriveItem unreadable_drive_row(std::optional<std::string> name, std::string drive,
                                              device_health::HealthStatus state,
                                              device_health::UnreadableNote note);

// ---- Browser extensions ----

// The permissions that reach web sites: those that contain "://" or are
// "<all_urls>".
std::vector<std::string> site_access_permissions(std::span<const std::string> permissions);

// ---- Protection modules ----

// The app's module rows as the service takes them: every module but the
// three the service runs itself ("realtime", "usb-guard", "process"),
// running when the row's state is "active", an add-on when it is "addon".
std::vector<protection_service::ModuleRun> modules_for_service(
    std::span<const commands::protection::ModuleInfo> rows);

// ---- Installed programs ----

// The programs whose update kind (as `kind_of` gives it, none when the program
// has none) is "security_update", "update_available" or "end_of_life".
template <class Programs, class KindOf>
auto programs_with_update_notices(const Programs& programs, KindOf kind_of) {
  std::vector<std::ranges::range_value_t<Programs>> out;
  for (const auto& p : programs) {
    const std::optional<std::string_view> kind = kind_of(p);
    if (kind && (*kind == "security_update" || *kind == "update_available" || *kind == "end_of_life")) {
      out.push_back(p);
    }
  }
  return out;
}

// The same with only "security_update" and "end_of_life".
template <class Programs, class KindOf>
auto programs_with_serious_notices(const Programs& programs, KindOf kind_of) {
  std::vector<std::ranges::range_value_t<Programs>> out;
  for (const auto& p : programs) {
    const std::optional<std::string_view> kind = kind_of(p);
    if (kind && (*kind == "security_update" || *kind == "end_of_life")) out.push_back(p);
  }
  return out;
}

// ---- Security checks ----

// The report of these rows: `total_checks` the number of rows; `passed`,
// `warnings`, `critical` and `not_checked` the rows whose status is Pass,
// Warning, Fail and Unknown; `score` 10 points per Pass and 5 per Warning,
// times 100, divided by ten times the number of rows (0 with no rows).
vulnerability::SecurityChecks security_report(std::vector<vulnerability::SecurityCheck> checks);

// A report with newer readings: each newer check takes the place of the
// report's check with its id when that one is Unknown; the other newer checks
// are dropped. Totals and score are computed again.
vulnerability::SecurityChecks merge_security_report(vulnerability::SecurityChecks report,
                                                    std::span<const vulnerability::SecurityCheck> newer);

// ---- Texts ----

// For two texts of equal length, the positions from `from` on at which their
// bytes differ, in increasing order. Texts of different lengths give none.
std::vector<std::size_t> differing_positions(std::string_view a, std::string_view b, std::size_t from = 0);

// The HTTP client's no-proxy list from the machine proxy's bypass text: split
// at ";", one leading "*" dropped from each piece, empty pieces left out, the
// rest joined with ","; nothing when there is no bypass text or no piece
// remains.
std::optional<std::string> no_proxy_list(const std::optional<std::string>& bypass);

// ---- Detection review ----

// Whether the row's detection waits for the company console: false when the
// waiting set of the review state (reviewed set, waiting set) is empty, else
// whether it holds the row's short id.
bool waiting_for_console(const std::pair<db::sqlite::IdSet, db::sqlite::IdSet>& review_state,
                         const db::ThreatLogEntry& row);

}  // namespace app_lib::filters
