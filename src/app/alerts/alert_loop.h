// The alert loop of the desktop app. Every 15 seconds, in this order: it hands
// the ransomware alerts that the app recorded itself over to the protection
// service, tells the person of settings the company console changed, and
// tells of new threats. All it remembers is kept in settings
// (`alerts_forwarded`, `console_changes_told`, `alerts_last_seen`), so a
// restart neither hands over nor tells anything twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/alerts/notice.h"
#include "app/alerts/service.h"
#include "app/alerts/task.h"
#include "base/records/console.h"

namespace app_lib::alerts {

inline constexpr std::string_view kAlertsTarget = "app_lib::alerts";
inline constexpr std::string_view kAlertsForwardedKey = "alerts_forwarded";
inline constexpr std::string_view kConsoleChangesToldKey = "console_changes_told";
inline constexpr std::size_t kForwardedKept = 500;
inline constexpr std::uint32_t kHandOverRows = 100;
inline constexpr std::int64_t kHandOverMaxAgeSeconds = 604'800;  // 7 days
inline constexpr Seconds kAlertLoopWait{15};

// The last `kept` ids of the list.
std::vector<std::string> keep_last(std::vector<std::string> ids, std::size_t kept);

struct AlertLoopDeps {
  DatabaseSource database;
  std::shared_ptr<ServiceRequests> service;  // null: no link
  NoticeSink notices;
  Clock now = system_clock();
};

class AlertLoop final : public AlertTask {
 public:
  explicit AlertLoop(AlertLoopDeps deps) : deps_(std::move(deps)) {}

  std::string_view target() const override { return kAlertsTarget; }
  Seconds first_wait() override { return kAlertLoopWait; }
  // One round; none (the task ends) when the app has no database.
  std::optional<Seconds> round() override;

 private:
  void hand_over(db::Database& database, ServiceRequests& service);
  void console_changes(db::Database& database, ServiceRequests* service);
  void new_threats(db::Database& database, ServiceRequests* service);

  AlertLoopDeps deps_;
};

}  // namespace app_lib::alerts
