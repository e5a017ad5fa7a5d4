// The watching alerts: two minutes after start and then every 15 minutes,
// runs the watching check (and hands its reading to the protection service
// when the company status asks for it), and tells the person of watchers not
// told before. The ids told are the setting `watching_told`, replaced as a
// whole each round, so a restart tells nothing twice and a watcher that went
// away and came back is told again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/alerts/notice.h"
#include "app/alerts/service.h"
#include "app/alerts/task.h"
#include "base/records/fleet.h"
#include "base/records/watching.h"
#include "engine/watching/known.h"

namespace app_lib::watching_alerts {

using engine::watching::WatcherReport;

inline constexpr std::string_view kTarget = "app_lib::watching_alerts";
inline constexpr std::string_view kToldKey = "watching_told";
inline constexpr std::string_view kPage = "/watching";
inline constexpr std::size_t kToldKept = 500;
inline constexpr alerts::Seconds kFirstWait{120};
inline constexpr alerts::Seconds kWait{900};

// An item stays out of alerts when the person marked it as known, or when it
// is the program's own entry (area `this_app`, present in every reading).
bool kept_out(const WatcherReport& item);

struct Selection {
  std::vector<WatcherReport> fresh;  // alert items not told before, in report order
  std::vector<std::string> told;     // the ids of all alert items, the first 500
  bool operator==(const Selection&) const = default;
};
Selection cap_told(const std::vector<WatcherReport>& items, const std::vector<std::string>& told);

// The notice for the new items; none when nothing is new.
std::optional<alerts::Notice> texts(const std::vector<WatcherReport>& fresh);

// Whether the reading also goes to the protection service: the computer is in
// a company and the person has been shown what the watching check shares.
bool hand_over_wanted(const std::optional<fleet::FleetStatus>& status);

// The fleet status built in the app, for when the service is not up.
using LocalStatus = std::function<alerts::Asked<fleet::FleetStatus>(db::Database& database)>;
// Runs the watching check with the person's known ids and answers its
// watchers with their known marks; when `hand_over` is true it also hands the
// reading to the protection service (a failed hand-over is logged there and
// does not fail the check).
using WatchingCheck = std::function<alerts::Asked<std::vector<WatcherReport>>(
    const engine::watching::KnownSet& known, bool hand_over)>;

struct WatchingAlertDeps {
  alerts::DatabaseSource database;
  std::shared_ptr<alerts::ServiceRequests> service;  // null: no link
  LocalStatus local_status;                          // empty: no status without the service
  WatchingCheck check;
  alerts::NoticeSink notices;
};

class WatchingAlerts final : public alerts::AlertTask {
 public:
  explicit WatchingAlerts(WatchingAlertDeps deps) : deps_(std::move(deps)) {}

  std::string_view target() const override { return kTarget; }
  alerts::Seconds first_wait() override { return kFirstWait; }
  std::optional<alerts::Seconds> round() override;

 private:
  WatchingAlertDeps deps_;
};

}  // namespace app_lib::watching_alerts
