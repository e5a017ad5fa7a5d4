// What the alert tasks share: the notice they show, the sink that shows it
// (the desktop notification in the app, a collector in tests), the clock they
// read, the way they reach the database, and the person's switch that turns
// the threat-like notices off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "store/db/database.h"

namespace app_lib::alerts {

// One desktop notification: its title, its text and the front-end page a
// click opens.
struct Notice {
  std::string title;
  std::string body;
  std::string page;
  bool operator==(const Notice&) const = default;
};

// Shows a notice; never fails towards the task.
using NoticeSink = std::function<void(const Notice&)>;

// The current time; tests give a scripted one.
using Clock = std::function<DateTime()>;
Clock system_clock();

// The database the task works on, taken afresh each round; null when the app
// has none.
using DatabaseSource = std::function<std::shared_ptr<db::Database>()>;

// The app's notifications (notify::show). The sink holds the app weakly, so a
// task never keeps the app alive; once the app is gone it shows nothing.
NoticeSink desktop_notices(const std::shared_ptr<App>& app);
// The app's managed database, held weakly in the same way.
DatabaseSource app_database(const std::shared_ptr<App>& app);

// The setting that turns the threat, web-block, breach and watching notices
// off: exactly "false". A missing database, key or failed read leaves them on.
inline constexpr std::string_view kNotifyThreatsKey = "notify_threats";
bool threat_notices_off(db::Database* database);

// Logs "Telling the person: {said}" at information level under `target`, then
// shows the notice.
void tell(std::string_view target, std::string_view said, const Notice& notice, const NoticeSink& sink);
inline void tell(std::string_view target, const Notice& notice, const NoticeSink& sink) {
  tell(target, notice.title, notice, sink);
}

// ASCII-only case helpers for the fixed words the tasks compare.
using text::ascii_lower;

// A setting's value; none when it is missing or cannot be read.
std::optional<std::string> read_setting(db::Database& database, std::string_view key);
// Writes a setting; a failure is ignored: the work is simply repeated later.
void write_setting(db::Database& database, std::string_view key, std::string_view value);

}  // namespace app_lib::alerts
