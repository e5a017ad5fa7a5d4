#include "engine/fleet/report_state.h"

#include <algorithm>

namespace app_lib::fleet {

void ReportWake::raise_report_now() {
  std::lock_guard<std::mutex> lock(mutex_);
  report_now_ = true;
  wake_.notify_all();
}

void ReportWake::raise_new_alert() {
  std::lock_guard<std::mutex> lock(mutex_);
  new_alert_ = true;
  wake_.notify_all();
}

void ReportWake::wake_for_stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_.notify_all();
}

Woken ReportWake::wait_until(SteadyClock::time_point deadline, const std::atomic<bool>& stopping) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping.load()) return Woken::Stopping;
    if (report_now_) {
      report_now_ = false;
      return Woken::ReportNow;
    }
    if (new_alert_) {
      new_alert_ = false;
      return Woken::NewAlert;
    }
    if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (stopping.load()) return Woken::Stopping;
      if (report_now_ || new_alert_) continue;
      return Woken::Timeout;
    }
  }
}

std::chrono::milliseconds report_soon_delay(FleetReportState& state, SteadyClock::time_point now) {
  using std::chrono::milliseconds;
  constexpr milliseconds kSoonest{5'000};
  constexpr milliseconds kApart{60'000};
  auto start = state.last_report_start.lock();
  if (!start || !**start) return kSoonest;
  const auto passed = std::chrono::duration_cast<milliseconds>(now - ***start);
  if (passed >= kApart) return kSoonest;
  return std::max(kSoonest, kApart - passed);
}

void mark_report_start(FleetReportState& state, SteadyClock::time_point now) {
  if (auto start = state.last_report_start.lock()) **start = now;
}

void forget_cached_readings(FleetReportState& state) {
  if (auto checks = state.checks.lock()) (**checks).reset();
  if (state.health) state.health->forget();
}

}  // namespace app_lib::fleet
