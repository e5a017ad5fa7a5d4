#include "engine/device_health/cache.h"

namespace app_lib::engine::device_health {

namespace {
constexpr auto kKeep = std::chrono::seconds(21600);
constexpr auto kFresh = std::chrono::seconds(5);
constexpr auto kBatteryAge = std::chrono::seconds(59);
}  // namespace

std::optional<Battery> HealthCache::read_battery_within(Clock::duration allowed) {
  auto probe = start_probe<Battery>("health-battery", [] { return read_battery(); });
  return await_probe<Battery>(probe, Clock::now() + allowed, "battery");
}

std::optional<DeviceHealth> HealthCache::reusable(Clock::duration younger_than) {
  std::lock_guard lock(mutex_);
  if (report_ && sources_.now() - read_at_ < younger_than) return report_;
  return std::nullopt;
}

DeviceHealth HealthCache::with_battery_refreshed(DeviceHealth report) {
  {
    std::lock_guard lock(mutex_);
    if (battery_at_ && sources_.now() - *battery_at_ <= kBatteryAge) return report;
  }
  auto battery = sources_.read_battery(std::chrono::seconds(5));
  if (!battery) return report;
  report.battery = *battery;
  std::lock_guard lock(mutex_);
  if (report_) report_->battery = *battery;
  battery_at_ = sources_.now();
  return report;
}

void HealthCache::forget() {
  std::lock_guard lock(mutex_);
  report_.reset();
  battery_at_.reset();
}

DeviceHealth HealthCache::for_report(bool fresh) {
  if (!fresh) {
    if (auto kept = reusable(kKeep)) return with_battery_refreshed(std::move(*kept));
  }
  std::unique_lock reading(reading_);
  if (auto kept = reusable(fresh ? Clock::duration(kFresh) : Clock::duration(kKeep))) {
    reading.unlock();
    return with_battery_refreshed(std::move(*kept));
  }
  auto report = sources_.read_all();
  std::lock_guard lock(mutex_);
  report_ = report;
  read_at_ = sources_.now();
  battery_at_ = read_at_;
  return report;
}

}  // namespace app_lib::engine::device_health
