/*
 * Each round takes the database afresh and decides once whether the service can be used, then runs
 * three steps in a fixed order with that one answer. Handing over needs the service and is skipped
 * without it, while the other two steps read the local database instead. Progress is kept in
 * settings and not in the object, so a step that fails returns early, leaves its marker as it was
 * and is simply tried again in the next round.
 */
#include "app/alerts/alert_loop.h"

#include <algorithm>

#include "app/alerts/new_threats.h"
#include "base/records/record.h"
#include "engine/fleet/sections.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::alerts {

std::vector<std::string> keep_last(std::vector<std::string> ids, std::size_t kept) {
  // Ids are added at the back, so cutting from the front drops the oldest: 502 ids with `kept` 500
  // lose the first two. The size check also keeps `end() - kept` from pointing before the start of
  // a shorter list.
  if (ids.size() > kept) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(kept));
  return ids;
}

std::optional<Seconds> AlertLoop::round() {
  auto database = deps_.database ? deps_.database() : nullptr;
  if (!database) return std::nullopt;
  // The raw pointer stays valid for the whole round because `deps_` keeps its share of the object.
  // Null stands for both no link and a service that is down.
  ServiceRequests* service = deps_.service && deps_.service->is_up() ? deps_.service.get() : nullptr;

  if (service) hand_over(*database, *service);
  console_changes(*database, service);
  new_threats(*database, service);
  return kAlertLoopWait;
}

void AlertLoop::hand_over(db::Database& database, ServiceRequests& service) {
  auto rows = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, kHandOverRows);
  if (!rows) return;
  auto forwarded = db::sqlite::read_string_list(database, kAlertsForwardedKey);
  const auto now = deps_.now();
  const DateTime oldest{now.seconds - kHandOverMaxAgeSeconds, now.nanos};

  bool any = false;
  std::vector<std::string> handed;
  for (const auto& row : *rows) {
    // The action must match exactly, whereas the type matches in any ASCII case.
    if (row.action != "alerted" || !text::equal_ignoring_ascii_case(row.threat_type, "ransomware")) continue;
    if (std::find(forwarded.begin(), forwarded.end(), row.id) != forwarded.end()) continue;
    auto at = detected_time(row.detected_at);
    // A row with an unreadable time is never handed over; one exactly seven days old still is.
    if (!at || *at < oldest) continue;
    any = true;
    // A request that fails leaves the id out, so the row is tried again next round.
    if (service.record_alert(row)) handed.push_back(row.id);
  }
  if (!any) return;
  // The ids handed over now join the list as it stands at the write, read and
  // written in one transaction, so nothing stored meanwhile is lost.
  (void)db::sqlite::update_setting(
      database, kAlertsForwardedKey,
      [&handed](const std::optional<std::string>& stored) -> std::optional<std::string> {
        std::vector<std::string> list;
        if (stored) {
          // A stored list that does not read counts as empty, so the new list then starts with the
          // ids in `handed`.
          if (auto read = db::sqlite::parse_string_list(*stored, kAlertsForwardedKey)) list = std::move(*read);
        }
        for (const auto& id : handed) {
          if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
        }
        return db::sqlite::string_list_text(keep_last(std::move(list), kForwardedKept));
      });
}

void AlertLoop::console_changes(db::Database& database, ServiceRequests* service) {
  std::vector<fleet::ConsoleChange> changes;
  if (service) {
    auto asked = service->console_changes();
    // A failed request leaves `changes` empty, so the method returns before the marker moves and
    // the next round asks again.
    if (asked) changes = std::move(*asked);
  } else {
    changes = fleet::console_changes(database);
  }
  if (changes.empty()) return;
  // The last entry is taken as the newest, so both sources have to list the changes oldest first.
  const std::string newest = changes.back().at;

  // Without a marker (the first round after install) nothing is told: the
  // changes made before the app watched are not news.
  if (auto told = read_setting(database, kConsoleChangesToldKey)) {
    for (const auto& change : changes) {
      // The times are compared as text, byte by byte, which gives time order only while they all
      // share one fixed-width format.
      if (std::string_view(change.at) <= std::string_view(*told)) continue;
      tell(kAlertsTarget, change.text,
           Notice{"A setting was changed from the console", change.text, "/settings"}, deps_.notices);
    }
  }
  // This stands outside the `if` so that a first round, which tells nothing, still sets the marker
  // that later rounds compare with.
  write_setting(database, kConsoleChangesToldKey, newest);
}

void AlertLoop::new_threats(db::Database& database, ServiceRequests* service) {
  const MoreRows read = [&](std::uint32_t limit) -> std::optional<std::vector<db::ThreatLogEntry>> {
    if (service) {
      auto asked = service->detections(limit);
      // When the service is up but the request fails, the round gives up instead of falling back
      // to the local log.
      if (!asked) return std::nullopt;
      return std::move(*asked);
    }
    auto rows = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, limit);
    if (!rows) return std::nullopt;
    return std::move(*rows);
  };
  auto rows = read(kFirstThreatRows);
  if (!rows) return;
  // `read` goes along so that a larger second read comes from the same source as the first. It
  // captures locals by reference and must not be kept beyond this call.
  if (auto notice = notify_new(database, std::move(*rows), deps_.now(), read))
    tell(kAlertsTarget, *notice, deps_.notices);
}

}  // namespace app_lib::alerts
