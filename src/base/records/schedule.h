// The scheduled scan as the person sets it, stored as JSON text under the
// setting `scan_schedule` and carried over the protection pipe, and the view of
// it that the schedule page is shown.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/records/record.h"

namespace app_lib::engine::scheduler {

struct ScheduleConfig {
  bool enabled = false;
  std::string scan_type;                    // "full" or "quick"
  std::string frequency;                    // "daily", "weekly" or "monthly"
  std::string time;                         // local time of day, "02:00"
  std::optional<std::uint8_t> day_of_week;  // 0 Sunday to 6 Saturday; written as null when absent
  bool operator==(const ScheduleConfig&) const = default;
};

// The schedule as the page shows it: the stored schedule (or the default one),
// whether a schedule is stored, the next run as local time with its offset, and
// whether a scheduled scan is owed. Read from JSON objects only.
struct ScheduleView {
  bool enabled = false;
  std::string scan_type;
  std::string frequency;
  std::string time;
  std::optional<std::uint8_t> day_of_week;  // written as null when absent
  bool saved = false;                       // the setting `scan_schedule` exists
  std::optional<std::string> next_run;      // "2025-03-31T02:00:00+02:00"; null when absent
  bool owed = false;
  bool operator==(const ScheduleView&) const = default;

  // The five schedule fields of the view, and a view made from them.
  ScheduleConfig config() const { return {enabled, scan_type, frequency, time, day_of_week}; }
  static ScheduleView of(const ScheduleConfig& config, bool saved, std::optional<std::string> next_run,
                         bool owed) {
    return {config.enabled,      config.scan_type,
            config.frequency,    config.time,
            config.day_of_week,  saved,
            std::move(next_run), owed};
  }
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

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::scheduler::ScheduleView> {
  using T = app_lib::engine::scheduler::ScheduleView;
  static constexpr std::string_view name = "ScheduleView";
  static constexpr auto fields =
      std::tuple{field("enabled", &T::enabled),         field("scan_type", &T::scan_type),
                 field("frequency", &T::frequency),     field("time", &T::time),
                 field("day_of_week", &T::day_of_week), field("saved", &T::saved, kDefault),
                 field("next_run", &T::next_run),       field("owed", &T::owed, kDefault)};
};

// The view is written like any record but read only from an object: the array
// form that other records accept is refused as a wrong type.
template <>
struct app_lib::codec::Json<app_lib::engine::scheduler::ScheduleView> : app_lib::codec::detail::RecordWriters<app_lib::engine::scheduler::ScheduleView> {
  using T = app_lib::engine::scheduler::ScheduleView;
  static Result<T> read(TextReader& r) {
    static const RecordNames names = record_names<T>();
    const int c = r.peek_ws();
    if (c >= 0 && c != '{') return std::unexpected(r.invalid_type_here(names.expecting));
    return detail::RecordCodec<T>::read(r, names);
  }
  static Result<T> from_value(const Value& v, Mode mode) {
    static const RecordNames names = record_names<T>();
    if (!v.is_object()) return std::unexpected(json::invalid_type(json::found::of(v), names.expecting));
    return detail::RecordCodec<T>::from_value(v, mode, names);
  }
};
