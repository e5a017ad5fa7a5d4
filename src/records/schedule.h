// The scheduled scan as the person sets it, stored as JSON text under the
// setting `scan_schedule` and carried over the protection pipe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "records/record.h"

namespace app_lib::engine::scheduler {

struct ScheduleConfig {
  bool enabled = false;
  std::string scan_type;                    // "full" or "quick"
  std::string frequency;                    // "daily", "weekly" or "monthly"
  std::string time;                         // local time of day, "02:00"
  std::optional<std::uint8_t> day_of_week;  // 0 Sunday to 6 Saturday; written as null when absent
  bool operator==(const ScheduleConfig&) const = default;
};

// The schedule in force wherever none is stored: a quick scan on Mondays at 12:00.
ScheduleConfig default_schedule();

// The checks that every write of the stored schedule applies, in order; the
// sentence of the first one broken.
std::expected<void, std::string> schedule_validate(const ScheduleConfig& config);

}  // namespace app_lib::engine::scheduler

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::scheduler::ScheduleConfig> {
  using T = app_lib::engine::scheduler::ScheduleConfig;
  static constexpr std::string_view name = "ScheduleConfig";
  static constexpr auto fields = std::tuple{field("enabled", &T::enabled), field("scan_type", &T::scan_type),
                                            field("frequency", &T::frequency), field("time", &T::time),
                                            field("day_of_week", &T::day_of_week)};
};
