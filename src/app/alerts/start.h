// Starts the desktop app's five alert tasks, each once, in the order the app's
// set-up starts them: the breach alerts, the alert loop, the watching alerts,
// the web-block alerts and the network cut-off alerts. They run on the app's
// task runtime for the life of the process.
#pragma once

#include <memory>

#include "app/alerts/breach_alerts.h"
#include "app/alerts/notice.h"
#include "app/alerts/service.h"
#include "app/alerts/task.h"
#include "app/alerts/watching_alerts.h"
#include "app/app.h"

namespace app_lib::alerts {

// What the tasks take from subsystems that provide it through a call; each
// left empty makes its task skip that work (no breach check, no watching
// check). Without the service, the watching alerts read the fleet status the
// app keeps itself.
struct AlertSetup {
  AskData ask_data;                               // empty: the link's own data requests
  breach_alerts::StatusCall breach_status;        // the cloud's breach-status call
  watching_alerts::WatchingCheck watching_check;  // the watching check and its hand-over
  std::shared_ptr<Timers> timers;                 // empty: the app's task runtime
  NoticeSink notices;                             // empty: the app's desktop notifications
};

// The service is the app's managed `commands::settings::ProtectionLink`
// (none: never up); the database is the app's managed one, taken each round.
void start_alert_tasks(const std::shared_ptr<App>& app, AlertSetup setup = {});

}  // namespace app_lib::alerts
