#include "engine/usage/report_parts.h"

#include <algorithm>
#include <exception>

#include <date/tz.h>

namespace app_lib::commands::usage {

namespace chrono = std::chrono;

namespace {

constexpr std::int64_t kDay = 86400;

chrono::year_month_day add_days(chrono::year_month_day day, int days) {
  return chrono::year_month_day(chrono::sys_days(day) + chrono::days(days));
}

}  // namespace

std::int64_t system_now() {
  return chrono::duration_cast<chrono::seconds>(chrono::system_clock::now().time_since_epoch()).count();
}

std::int32_t system_utc_offset(std::int64_t at) {
  try {
    const auto info = date::current_zone()->get_info(date::sys_seconds(chrono::seconds(at)));
    return static_cast<std::int32_t>(info.offset.count());
  } catch (const std::exception&) {
    return 0;
  }
}

Period period_days(UsageRange range, chrono::year_month_day today) {
  switch (range) {
    case UsageRange::Today:
      return {today, today};
    case UsageRange::Yesterday:
      return {add_days(today, -1), add_days(today, -1)};
    case UsageRange::Week:
      return {add_days(today, -6), today};
    case UsageRange::Month:
      return {add_days(today, -29), today};
  }
  return {today, today};
}

chrono::year_month_day local_date(std::int64_t at, std::int32_t utc_offset) {
  return chrono::year_month_day(
      chrono::floor<chrono::days>(chrono::sys_seconds(chrono::seconds(at + utc_offset))));
}

std::int64_t local_midnight(chrono::year_month_day day, std::int32_t utc_offset) {
  return chrono::sys_seconds(chrono::sys_days(day)).time_since_epoch().count() - utc_offset;
}

Span battery_span(UsageRange range, std::int64_t now, std::int32_t utc_offset) {
  const auto period = period_days(range, local_date(now, utc_offset));
  return {std::max(local_midnight(period.first, utc_offset), now - kBatteryLookBack),
          std::min(local_midnight(period.last, utc_offset) + kDay, now)};
}

}  // namespace app_lib::commands::usage
