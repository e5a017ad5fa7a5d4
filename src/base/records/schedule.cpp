/*
 * Supplies the fallback schedule and checks a schedule's texts and numbers before use. The
 * validator returns at the first broken rule, and its time check splits the text at the colon and
 * parses both halves with one strict number reader.
 */
#include "base/records/schedule.h"

#include <fmt/format.h>

namespace app_lib::engine::scheduler {

namespace {

// An unsigned decimal number: one optional leading "+", then digits only.
std::optional<std::uint64_t> unsigned_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses before n * 10 + 9 could wrap, so an overlong hour cannot come out as a small valid
    // one.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Digit counts are free, so "2:5" passes; "12:00:00" fails because the minute part "00:00" holds a
// colon.
bool is_time_of_day(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto hour = unsigned_number(text.substr(0, colon));
  const auto minute = unsigned_number(text.substr(colon + 1));
  return hour && minute && *hour < 24 && *minute < 60;
}

}  // namespace

ScheduleConfig default_schedule() {
  return ScheduleConfig{true, "quick", "weekly", "12:00", 1};
}

std::expected<void, std::string> schedule_validate(const ScheduleConfig& config) {
  if (config.scan_type != "full" && config.scan_type != "quick") {
    return std::unexpected(fmt::format("{} is not a scan that can be scheduled", config.scan_type));
  }
  if (config.frequency != "daily" && config.frequency != "weekly" && config.frequency != "monthly") {
    return std::unexpected(std::string("Choose how often: daily, weekly or monthly."));
  }
  if (!is_time_of_day(config.time))
    return std::unexpected(std::string("Choose a time for the scan, such as 02:00."));
  // An absent day passes with every frequency; a present one must be 0 to 6 even for "daily".
  if (config.day_of_week && *config.day_of_week >= 7)
    return std::unexpected(std::string("Choose a day of the week."));
  return {};
}

}  // namespace app_lib::engine::scheduler
