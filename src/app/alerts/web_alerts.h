// The web-block alerts: tells the person when web protection, which runs in
// the protection service, stopped a scam site, a look-alike of a known brand
// or the test site. It asks the service for the sites stopped since a time it
// keeps in memory, and keeps each told site for ten minutes so a site retried
// in a loop does not raise a notice every poll. Nothing is kept across a
// restart: after one, only sites stopped after the start are told.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/alerts/notice.h"
#include "app/alerts/service.h"
#include "app/alerts/task.h"
#include "base/records/web_protection.h"

namespace app_lib::web_alerts {

inline constexpr std::string_view kTarget = "app_lib::web_alerts";
inline constexpr std::string_view kPage = "/web-protection";
// How long a told host is not told again.
inline constexpr std::int64_t kSeenSeconds = 600;
inline constexpr alerts::Seconds kOnWait{3};
inline constexpr alerts::Seconds kOffWait{30};

// The notice for the round's new sites; none when there is none.
std::optional<alerts::Notice> texts(const std::vector<web_protection::StoppedSite>& fresh);

struct WebAlertDeps {
  alerts::DatabaseSource database;                   // for `notify_threats`
  std::shared_ptr<alerts::ServiceRequests> service;  // null: no link
  alerts::NoticeSink notices;
  alerts::Clock now = alerts::system_clock();
};

class WebAlerts final : public alerts::AlertTask {
 public:
  // `since` starts at the current time.
  explicit WebAlerts(WebAlertDeps deps);

  std::string_view target() const override { return kTarget; }
  alerts::Seconds first_wait() override { return alerts::Seconds{0}; }
  std::optional<alerts::Seconds> round() override;

  const DateTime& since() const { return since_; }

 private:
  WebAlertDeps deps_;
  DateTime since_;
  std::map<std::string, DateTime, std::less<>> seen_;  // host -> `last_at` when told
};

}  // namespace app_lib::web_alerts
