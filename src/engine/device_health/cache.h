// The device-health cache of one process: a report is reused for up to 6
// hours (5 seconds when a fresh one is asked for), only one full reading runs
// at a time, and a reused report gets its network part read again once it is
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
    // The network part alone within the time given; none when it did not come.
    std::function<std::optional<Network>(Clock::duration)> read_network = read_network_within;
    std::function<Clock::time_point()> now = Clock::now;
  };
  HealthCache() = default;
  explicit HealthCache(Sources sources) : sources_(std::move(sources)) {}

  DeviceHealth for_report(bool fresh);
  // Drops the kept report, so that the next one is read afresh.
  void forget();

 private:
  std::optional<DeviceHealth> reusable(Clock::duration younger_than);
  // The reading with a fresh network part when the last one is a minute old
  // or was never read: it goes into the reading and into the kept report. A
  // read that gives nothing leaves the old part and its time, so the next
  // report tries again.
  DeviceHealth refresh_network_for_report(DeviceHealth report);

  Sources sources_;
  std::mutex mutex_;  // guards the fields below
  std::optional<DeviceHealth> report_;
  Clock::time_point read_at_{};
  std::optional<Clock::time_point> network_at_;
  std::mutex reading_;  // one full reading at a time
};

}  // namespace app_lib::engine::device_health
