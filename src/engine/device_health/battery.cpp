#include <fmt/format.h>

#include "engine/device_health/areas.h"

namespace app_lib::engine::device_health {

HealthStatus worse(HealthStatus a, HealthStatus b) {
  auto rank = [](HealthStatus s) {
    switch (s) {
      case HealthStatus::Ok:
        return 0;
      case HealthStatus::NotAvailable:
        return 1;
      case HealthStatus::Warning:
        return 2;
      case HealthStatus::Failing:
        return 3;
    }
    return 1;
  };
  return rank(b) > rank(a) ? b : a;
}

Battery battery_from_readings(std::optional<bool> present,
                              const std::vector<platform::device::RawBattery>& raw) {
  Battery out;
  out.present = present;
  for (const auto& b : raw) {
    if (out.batteries.size() == 4) break;
    BatteryReading r;
    if (b.designed) r.design_capacity = b.designed;
    if (b.full_charge) r.full_charge_capacity = b.full_charge;
    if (b.cycle_count) r.cycle_count = b.cycle_count;
    r.relative = b.relative;
    if (b.designed && b.full_charge) {
      const std::uint64_t pct = (std::uint64_t{b.full_charge} * 100 + b.designed / 2) / b.designed;
      r.health_percent = static_cast<std::uint32_t>(pct);
    }
    r.status = !r.health_percent         ? HealthStatus::NotAvailable
               : *r.health_percent < 50u ? HealthStatus::Failing
               : *r.health_percent < 80u ? HealthStatus::Warning
                                         : HealthStatus::Ok;
    out.batteries.push_back(r);
  }
  if (out.batteries.empty()) {
    out.status = HealthStatus::NotAvailable;
    out.summary = present == false ? "No battery (this computer runs on mains power)"
                  : !present
                      ? "The system did not say whether this computer has a battery"
                      : "The system says this computer has a battery, but did not say how much charge it holds";
    return out;
  }
  out.present = true;
  auto holds = [](const BatteryReading& r, bool single) -> std::string {
    if (r.health_percent)
      return fmt::format("holds {}% of the charge it was made to hold", *r.health_percent);
    return single ? "The system did not say how much charge the battery holds"
                  : "did not say how much charge it holds";
  };
  if (out.batteries.size() == 1) {
    const auto& r = out.batteries[0];
    out.status = r.status;
    out.summary = r.health_percent ? "The battery " + holds(r, true) : holds(r, true);
  } else {
    out.status = HealthStatus::Ok;
    std::string summary;
    for (std::size_t i = 0; i < out.batteries.size(); ++i) {
      out.status = worse(out.status, out.batteries[i].status);
      if (i) summary += "; ";
      summary += fmt::format("Battery {} {}", i + 1, holds(out.batteries[i], false));
    }
    out.summary = summary;
  }
  if (out.status == HealthStatus::Warning)
    out.advice =
        "It runs for less time than when new. Nothing needs doing now; plan to replace it if it no longer "
        "lasts "
        "long enough.";
  else if (out.status == HealthStatus::Failing)
    out.advice = "Replace the battery soon: it holds less than half of the charge it was made for.";
  out.summary = person_text(out.summary);
  return out;
}

Battery read_battery() {
  const auto present = platform::device::battery_present();
  auto raw = platform::device::batteries();
  if (!raw) {
    read_log()->warn("Device health: the battery driver did not answer: {}", raw.error());
    return battery_from_readings(present, {});
  }
  std::vector<platform::device::RawBattery> system;
  for (const auto& b : *raw) {
    if (b.system_battery) system.push_back(b);
  }
  return battery_from_readings(present, system);
}

}  // namespace app_lib::engine::device_health
