/*
 * Each round reads the person's known marks, finds the company status, runs the check and compares
 * its items with the ids saved by the round before. Items not in that list go into one notice, and
 * the list is then replaced. With no database or a failed check the round ends early and leaves
 * the saved list as it was.
 */
#include "app/alerts/watching_alerts.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/watching/known.h"
#include "store/db/settings.h"

namespace app_lib::watching_alerts {

bool kept_out(const WatcherReport& item) {
  return item.known || item.area == engine::watching::WatchArea::ThisApp;
}

// Compares with the previous round only. With a and b told before and b and c found now, c is
// fresh and the new list is b, c; a is dropped, so it counts as new if it returns.
Selection cap_told(const std::vector<WatcherReport>& items, const std::vector<std::string>& told) {
  Selection out;
  for (const auto& item : items) {
    if (kept_out(item)) continue;
    if (out.told.size() < kToldKept) out.told.push_back(item.id);
    if (std::find(told.begin(), told.end(), item.id) == told.end()) out.fresh.push_back(item);
  }
  return out;
}

std::optional<alerts::Notice> texts(const std::vector<WatcherReport>& fresh) {
  if (fresh.empty()) return std::nullopt;
  const auto& first = fresh.front();
  if (fresh.size() == 1) {
    return alerts::Notice{"Something can watch this computer",
                          fmt::format("{}. Open Watching to see what it can do.", first.title),
                          std::string(kPage)};
  }
  return alerts::Notice{
      fmt::format("{} things can watch this computer", fresh.size()),
      fmt::format("{}, and {} more. Open Watching to see them.", first.title, fresh.size() - 1),
      std::string(kPage)};
}

bool hand_over_wanted(const std::optional<fleet::FleetStatus>& status) {
  return status && status->enrolled && status->watching_told == true;
}

std::optional<alerts::Seconds> WatchingAlerts::round() {
  auto database = deps_.database ? deps_.database() : nullptr;
  if (!database || !deps_.check) return kWait;
  const engine::watching::KnownSet known = engine::watching::known_set(*database);

  std::optional<fleet::FleetStatus> status;
  // Starts as an error so that with neither source the status stays empty; the check then still
  // runs, without a hand-over. A service that is up but fails to answer is not replaced by the
  // local status.
  alerts::Asked<fleet::FleetStatus> asked = std::unexpected(std::string());
  if (deps_.service && deps_.service->is_up()) {
    asked = deps_.service->fleet_status();
  } else if (deps_.local_status) {
    asked = deps_.local_status(*database);
  }
  if (asked) status = std::move(*asked);

  auto items = deps_.check(known, hand_over_wanted(status));
  if (!items) return kWait;
  // The person's marks as read at the start of the round hold even when the
  // check did not set them.
  for (auto& item : *items) {
    if (known.contains(item.id)) item.known = true;
  }

  const auto told = db::sqlite::read_string_list(*database, kToldKey);
  auto selection = cap_told(*items, told);
  // Switched-off notices skip only the telling. The ids are still saved below, so switching
  // notices on later does not bring up items found in the meantime.
  if (auto notice = texts(selection.fresh); notice && !alerts::threat_notices_off(database.get())) {
    alerts::tell(kTarget, *notice, deps_.notices);
  }
  alerts::write_setting(*database, kToldKey, db::sqlite::string_list_text(selection.told));
  return kWait;
}

}  // namespace app_lib::watching_alerts
