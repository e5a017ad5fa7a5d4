// The device-health cache of one process: a report is reused for up to 6
// hours (5 seconds when a fresh one is asked for), only one full reading runs
// at a time, and a reused report gets its battery part read again once it is
// a minute old.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "engine/device_health/areas.h"

namespace app_lib::engine::device_health {

class HealthCache {
 public:
  struct Sources {
    std::function<DeviceHealth()> read_all = [] { return device_health::read_all(); };
    // The battery part alone within the time given; none when it did not come.
    std::function<std::optional<Battery>(Clock::duration)> read_battery = read_battery_within;
    std::function<Clock::time_point()> now = Clock::now;
  };
  HealthCache() = default;
  explicit HealthCache(Sources sources) : sources_(std::move(sources)) {}

  DeviceHealth for_report(bool fresh);
  // Drops the kept report, so that the next one is read afresh.
  void forget();

  static std::optional<Battery> read_battery_within(Clock::duration allowed);

 private:
  std::optional<DeviceHealth> reusable(Clock::duration younger_than);
  DeviceHealth with_battery_refreshed(DeviceHealth report);

  Sources sources_;
  std::mutex mutex_;  // guards the fields below
  std::optional<DeviceHealth> report_;
  Clock::time_point read_at_{};
  std::optional<Clock::time_point> battery_at_;
  std::mutex reading_;  // one full reading at a time
};

}  // namespace app_lib::engine::device_health
