/*
 * Connects the alert tasks to the running app: its notifications, its database and its settings.
 * The app is reached through weak pointers that are locked for each call, so it stays alive while
 * a call uses it and is free to go between calls.
 */
#include "app/alerts/notice.h"

#include <algorithm>

#include "app/notify/notify.h"
#include "base/log.h"
#include "base/shared.h"
#include "store/db/settings.h"

namespace app_lib::alerts {

Clock system_clock() {
  return [] { return DateTime::now(); };
}

NoticeSink desktop_notices(const std::shared_ptr<App>& app) {
  return [weak = std::weak_ptr<App>(app)](const Notice& notice) {
    if (auto held = weak.lock()) notify::show(*held, notice.title, notice.body, notice.page);
  };
}

DatabaseSource app_database(const std::shared_ptr<App>& app) {
  return [weak = std::weak_ptr<App>(app)]() -> std::shared_ptr<db::Database> {
    auto held = weak.lock();
    // Null covers both an app that is gone and one that holds no database; callers check just the
    // pointer.
    return held ? held->state<db::Database>() : nullptr;
  };
}

std::optional<std::string> read_setting(db::Database& database, std::string_view key) {
  auto value = db::sqlite::get_setting(database, key);
  if (!value) return std::nullopt;
  return *value;
}

void write_setting(db::Database& database, std::string_view key, std::string_view value) {
  (void)db::sqlite::set_setting(database, key, value);
}

bool threat_notices_off(db::Database* database) {
  if (!database) return false;
  auto value = read_setting(*database, kNotifyThreatsKey);
  return value && *value == "false";
}

void tell(std::string_view target, std::string_view said, const Notice& notice, const NoticeSink& sink) {
  // The log line comes first and does not depend on the sink, so an empty sink still leaves a
  // record.
  log::logger(target)->info("Telling the person: {}", said);
  if (sink) sink(notice);
}

}  // namespace app_lib::alerts
