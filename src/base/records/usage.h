// The usage figures the company may see (hour by hour and day by day, with the
// busy apps and background programs), and the company's working hours with the
// history of them that decides which hours may be shared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::usage {

// One whole hour inside the company's working hours.
struct UsageHour {
  std::string start;  // RFC 3339 in UTC, whole seconds, "Z"
  std::uint32_t in_use_min = 0;
  std::uint32_t idle_min = 0;
  std::uint32_t not_counted_min = 0;
  bool operator==(const UsageHour&) const = default;
};

// One app that was in front on a day.
struct UsageApp {
  std::string name;
  std::optional<std::string> file;  // last component of the program path; null when unknown
  std::uint32_t front_min = 0;
  std::optional<double> net_down_mb;
  std::optional<double> net_up_mb;
  std::optional<double> battery_pct;  // the key is left out when there is no figure
  std::optional<double> memory_peak_mb;
  bool operator==(const UsageApp&) const = default;
};

// One program or service that was busy in the background on a day.
struct UsageBackground {
  std::string name;
  std::string kind;                 // "program" or "service"
  std::optional<std::string> file;  // null for a service and when unknown
  double cpu_min = 0;
  std::optional<double> memory_peak_mb;
  std::optional<double> net_mb;
  std::optional<double> battery_pct;  // the key is left out when there is no figure
  bool operator==(const UsageBackground&) const = default;
};

// One local calendar day.
struct UsageDay {
  std::string date;  // "%Y-%m-%d"
  std::int32_t utc_offset_min = 0;
  bool complete = false;                 // all of the day's working hours had ended
  std::optional<std::string> first_use;  // RFC 3339 in UTC, whole seconds, "Z"
  std::optional<std::string> last_use;
  std::uint32_t in_use_min = 0;
  std::uint32_t idle_min = 0;
  std::vector<UsageApp> apps;
  std::vector<UsageBackground> background;
  bool operator==(const UsageDay&) const = default;
};

// The whole bundle of shared usage.
struct UsageSend {
  std::uint32_t version = 1;
  std::vector<UsageHour> hours;  // oldest first
  std::vector<UsageDay> days;    // oldest first
  bool operator==(const UsageSend&) const = default;
};

// What sort of app used the battery, and whose it is.
enum class AppKind { Program, StoreApp, Service, Windows };
enum class Whose { You, Windows };

// One app in the battery-use answer.
struct SharedItem {
  std::string id;
  std::string name;
  AppKind kind = AppKind::Program;
  Whose whose = Whose::You;
  double share = 0;  // its share of the battery use; null when not finite
  bool operator==(const SharedItem&) const = default;
};

// The company's working hours.
struct WorkingHours {
  std::vector<std::uint8_t> days;  // ISO weekdays, 1 Monday to 7 Sunday
  std::string from;                // "09:00"
  std::string to;                  // the hour that begins here is no longer inside
  bool operator==(const WorkingHours&) const = default;
};

// Working hours in force from `start` until the next entry's start.
struct HoursFrom {
  std::int64_t start = 0;  // Unix seconds
  WorkingHours hours;
  bool operator==(const HoursFrom&) const = default;
};

// The history of the working hours.
struct UsagePlan {
  std::int64_t since = 0;        // Unix seconds from which usage is shared at all
  std::vector<HoursFrom> hours;  // oldest first, `start` never decreasing

  // Whether `instant` (Unix seconds) lies in the shared working hours, judged
  // by the local time at `offset_seconds` from UTC. Only the entry in force at
  // that instant is looked at; unusable hours cover nothing.
  bool covers(std::int64_t instant, std::int64_t offset_seconds) const;

  bool operator==(const UsagePlan&) const = default;
};

// The hour of a whole-hour text such as "09:00": two ASCII digits, at most 23,
// a colon and "00"; nothing for any other text.
std::optional<int> whole_hour(std::string_view text);

// Whether a bundle may keep the hour that begins at `start` (RFC 3339 text):
// the text must read, its local time must be on the hour, and the plan must
// cover it.
bool hour_is_shared(std::string_view start, const UsagePlan& plan, std::int64_t offset_seconds);

}  // namespace app_lib::engine::usage

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsageHour> {
  using T = app_lib::engine::usage::UsageHour;
  static constexpr std::string_view name = "UsageHour";
  static constexpr auto fields =
      std::tuple{field("start", &T::start), field("in_use_min", &T::in_use_min),
                 field("idle_min", &T::idle_min), field("not_counted_min", &T::not_counted_min)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsageApp> {
  using T = app_lib::engine::usage::UsageApp;
  static constexpr std::string_view name = "UsageApp";
  static constexpr auto fields = std::tuple{field("name", &T::name),
                                            field("file", &T::file),
                                            field("front_min", &T::front_min),
                                            field("net_down_mb", &T::net_down_mb),
                                            field("net_up_mb", &T::net_up_mb),
                                            field("battery_pct", &T::battery_pct, kOmitEmpty),
                                            field("memory_peak_mb", &T::memory_peak_mb)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsageBackground> {
  using T = app_lib::engine::usage::UsageBackground;
  static constexpr std::string_view name = "UsageBackground";
  // In the array form no element may be left out, the optional ones included.
  static constexpr bool whole_sequence = true;
  static constexpr auto fields = std::tuple{field("name", &T::name),
                                            field("kind", &T::kind),
                                            field("file", &T::file),
                                            field("cpu_min", &T::cpu_min),
                                            field("memory_peak_mb", &T::memory_peak_mb),
                                            field("net_mb", &T::net_mb),
                                            field("battery_pct", &T::battery_pct, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsageDay> {
  using T = app_lib::engine::usage::UsageDay;
  static constexpr std::string_view name = "UsageDay";
  static constexpr auto fields = std::tuple{field("date", &T::date),
                                            field("utc_offset_min", &T::utc_offset_min),
                                            field("complete", &T::complete),
                                            field("first_use", &T::first_use),
                                            field("last_use", &T::last_use),
                                            field("in_use_min", &T::in_use_min),
                                            field("idle_min", &T::idle_min),
                                            field("apps", &T::apps),
                                            field("background", &T::background)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsageSend> {
  using T = app_lib::engine::usage::UsageSend;
  static constexpr std::string_view name = "UsageSend";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("hours", &T::hours), field("days", &T::days)};
};

template <>
struct app_lib::codec::EnumInfo<app_lib::engine::usage::AppKind> {
  using E = app_lib::engine::usage::AppKind;
  static constexpr std::string_view name = "AppKind";
  static constexpr std::array<std::pair<E, std::string_view>, 4> words{{{E::Program, "program"},
                                                                        {E::StoreApp, "store_app"},
                                                                        {E::Service, "service"},
                                                                        {E::Windows, "windows"}}};
};

template <>
struct app_lib::codec::EnumInfo<app_lib::engine::usage::Whose> {
  using E = app_lib::engine::usage::Whose;
  static constexpr std::string_view name = "Whose";
  static constexpr std::array<std::pair<E, std::string_view>, 2> words{
      {{E::You, "you"}, {E::Windows, "windows"}}};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::SharedItem> {
  using T = app_lib::engine::usage::SharedItem;
  static constexpr std::string_view name = "SharedItem";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), field("kind", &T::kind),
                 field("whose", &T::whose), field("share", &T::share)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::WorkingHours> {
  using T = app_lib::engine::usage::WorkingHours;
  static constexpr std::string_view name = "WorkingHours";
  static constexpr auto fields =
      std::tuple{field("days", &T::days), field("from", &T::from), field("to", &T::to)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::HoursFrom> {
  using T = app_lib::engine::usage::HoursFrom;
  static constexpr std::string_view name = "HoursFrom";
  static constexpr auto fields = std::tuple{field("start", &T::start), field("hours", &T::hours)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsagePlan> {
  using T = app_lib::engine::usage::UsagePlan;
  static constexpr std::string_view name = "UsagePlan";
  static constexpr auto fields = std::tuple{field("since", &T::since), field("hours", &T::hours)};
};
