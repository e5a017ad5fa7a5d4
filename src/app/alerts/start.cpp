/*
 * Fills the gaps in the setup with the app's own timers and notifications, then builds the alert
 * tasks and hands each one to `start` with the same timers. The service link, the notice sink and
 * the database source are made once and shared by the tasks that take them. Without an app nothing
 * starts.
 */
#include "app/alerts/start.h"

#include "app/alerts/alert_loop.h"
#include "app/alerts/cutoff_alerts.h"
#include "app/alerts/web_alerts.h"
#include "engine/fleet/status.h"

namespace app_lib::alerts {

void start_alert_tasks(const std::shared_ptr<App>& app, AlertSetup setup) {
  if (!app) return;
  auto timers = setup.timers ? setup.timers : runtime_timers(app->runtime_handle());
  auto notices = setup.notices ? setup.notices : desktop_notices(app);
  auto database = app_database(app);
  // `setup` is taken by value, so its callbacks can be moved out, each into the one place that
  // uses it.
  auto service = link_requests(app->state<commands::settings::ProtectionLink>(), std::move(setup.ask_data));

  start(timers, std::make_shared<breach_alerts::BreachAlerts>(breach_alerts::BreachAlertDeps{
                    database, breach_alerts::app_cloud(app, std::move(setup.breach_status)), notices}));
  start(timers, std::make_shared<AlertLoop>(AlertLoopDeps{database, service, notices}));
  // Without the service, the app's own enrolment says what the company sees.
  watching_alerts::LocalStatus app_fleet_status = [](db::Database& db) -> Asked<fleet::FleetStatus> {
    return fleet::company_status(db);
  };
  start(timers, std::make_shared<watching_alerts::WatchingAlerts>(watching_alerts::WatchingAlertDeps{
                    database, service, std::move(app_fleet_status), std::move(setup.watching_check), notices}));
  start(timers,
        std::make_shared<web_alerts::WebAlerts>(web_alerts::WebAlertDeps{database, service, notices}));
  // The callback holds the app weakly, so a waiting task does not keep the app alive through it;
  // once the app is gone the call does nothing.
  start(timers, std::make_shared<cutoff_alerts::CutoffAlerts>(
                    cutoff_alerts::CutoffAlertDeps{service, notices, [weak = std::weak_ptr<App>(app)] {
                                                     if (auto held = weak.lock())
                                                       held->shell().show_window("main");
                                                   }}));
}

}  // namespace app_lib::alerts
