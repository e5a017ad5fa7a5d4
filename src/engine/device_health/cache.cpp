#include "engine/device_health/cache.h"

namespace app_lib::engine::device_health {

namespace {
constexpr auto kKeep = std::chrono::seconds(21600);
constexpr auto kFresh = std::chrono::seconds(5);
constexpr auto kNetworkAge = std::chrono::seconds(60);
}  // namespace

std::optional<DeviceHealth> HealthCache::reusable(Clock::duration younger_than) {
  std::lock_guard lock(mutex_);
  if (report_ && sources_.now() - read_at_ < younger_than) return report_;
  return std::nullopt;
}

DeviceHealth HealthCache::refresh_network_for_report(DeviceHealth report) {
  {
    std::lock_guard lock(mutex_);
    if (network_at_ && sources_.now() - *network_at_ < kNetworkAge) return report;
  }
  auto network = sources_.read_network(std::chrono::seconds(5));
  if (!network) return report;
  report.network = *network;
  std::lock_guard lock(mutex_);
  if (report_) report_->network = *network;
  network_at_ = sources_.now();
  return report;
}

void HealthCache::forget() {
  std::lock_guard lock(mutex_);
  report_.reset();
  network_at_.reset();
}

DeviceHealth HealthCache::for_report(bool fresh) {
  if (!fresh) {
    if (auto kept = reusable(kKeep)) return refresh_network_for_report(std::move(*kept));
  }
  std::unique_lock reading(reading_);
  if (auto kept = reusable(fresh ? Clock::duration(kFresh) : Clock::duration(kKeep))) {
    reading.unlock();
    return refresh_network_for_report(std::move(*kept));
  }
  auto report = sources_.read_all();
  std::lock_guard lock(mutex_);
  report_ = report;
  read_at_ = sources_.now();
  network_at_ = read_at_;
  return report;
}

}  // namespace app_lib::engine::device_health
