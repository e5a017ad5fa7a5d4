/*
 * Decides whether an hour of usage may be shared. The start text becomes Unix seconds, is shifted
 * to local time and is tested against the working hours in force then. Unreadable text, overflow
 * or unusable hours all answer no.
 */
#include "base/records/usage.h"

#include <algorithm>

#include "base/records/datetime.h"

namespace app_lib::engine::usage {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;

// Rounds down where C++ division truncates toward zero, so times before 1970 get the right day: -1
// over 86400 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// ISO weekday (Monday 1 to Sunday 7) of a day counted from 1970-01-01, a Thursday.
int iso_weekday(std::int64_t day) {
  // The second `+ 7` and `% 7` keep earlier days in range: day -4 gives 6, so Sunday.
  const std::int64_t m = ((day + 3) % 7 + 7) % 7;
  return static_cast<int>(m) + 1;
}

}  // namespace

std::optional<int> whole_hour(std::string_view text) {
  const auto colon = text.find(':');
  if (colon != 2) return std::nullopt;
  const char a = text[0];
  const char b = text[1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  const int hour = (a - '0') * 10 + (b - '0');
  if (hour > 23) return std::nullopt;
  if (text.substr(colon + 1) != "00") return std::nullopt;
  return hour;
}

bool UsagePlan::covers(std::int64_t instant, std::int64_t offset_seconds) const {
  if (instant < since) return false;
  // Searched from the newest end; of entries with equal starts, the last listed wins.
  auto entry =
      std::find_if(hours.rbegin(), hours.rend(), [&](const HoursFrom& h) { return h.start <= instant; });
  if (entry == hours.rend()) return false;
  const WorkingHours& wh = entry->hours;

  std::int64_t local = 0;
  if (__builtin_add_overflow(instant, offset_seconds, &local)) return false;
  const std::int64_t day = floor_div(local, kDay);
  const std::int64_t hour = (local - day * kDay) / kHour;

  const auto from = whole_hour(wh.from);
  const auto to = whole_hour(wh.to);
  // Hours across midnight, such as 22:00 to 06:00, cover nothing.
  if (!from || !to || *from >= *to) return false;
  if (std::any_of(wh.days.begin(), wh.days.end(), [](std::uint8_t d) { return d < 1 || d > 7; }))
    return false;
  const int weekday = iso_weekday(day);
  const bool on_day =
      std::any_of(wh.days.begin(), wh.days.end(), [&](std::uint8_t d) { return d == weekday; });
  return on_day && *from <= hour && hour < *to;
}

bool hour_is_shared(std::string_view start, const UsagePlan& plan, std::int64_t offset_seconds) {
  auto t = DateTime::parse_rfc3339(start);
  if (!t) return false;
  if (t->nanos != 0) return false;
  std::int64_t local = 0;
  if (__builtin_add_overflow(t->seconds, offset_seconds, &local)) return false;
  // At an offset of 19800 (5:30), 03:30Z passes and 04:00Z does not.
  if (local % kHour != 0) return false;
  return plan.covers(t->seconds, offset_seconds);
}

}  // namespace app_lib::engine::usage
