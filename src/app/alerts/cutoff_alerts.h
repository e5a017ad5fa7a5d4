// The network cut-off alerts: every 5 seconds asks the protection service
// whether the company console has cut this computer off the network, and tells
// the person when that changes: cut off (the main window comes to the front as
// well) and network back. The first answer after a start only sets what the
// task remembers, so a cut-off already in force at start gives no notice; a
// change made while the service was down is told at its first answer after.
// These notices are shown whatever `notify_threats` says.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/alerts/notice.h"
#include "app/alerts/service.h"
#include "app/alerts/task.h"
#include "base/records/cutoff.h"

namespace app_lib::cutoff_alerts {

inline constexpr std::string_view kTarget = "app_lib::cutoff_alerts";
inline constexpr alerts::Seconds kWait{5};

enum class Previous { NotKnown, On, Off };

// The notice for a change to `now.on`.
alerts::Notice texts(const network_cutoff::ForThePerson& now);

struct CutoffAlertDeps {
  std::shared_ptr<alerts::ServiceRequests> service;  // null: no link
  alerts::NoticeSink notices;
  std::function<void()> show_main_window;  // shows the window "main" and brings it forward
};

class CutoffAlerts final : public alerts::AlertTask {
 public:
  explicit CutoffAlerts(CutoffAlertDeps deps) : deps_(std::move(deps)) {}

  std::string_view target() const override { return kTarget; }
  alerts::Seconds first_wait() override { return alerts::Seconds{0}; }
  std::optional<alerts::Seconds> round() override;

  Previous previous() const { return previous_; }

 private:
  CutoffAlertDeps deps_;
  Previous previous_ = Previous::NotKnown;
};

}  // namespace app_lib::cutoff_alerts
