// The JSON forms of four command answers (battery use, the usage status,
// memory and junk cleaning), and the fixed texts and guards that commands
// return: sign-in required, a poisoned lock, a computer that left its company.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/records/record.h"
#include "base/records/usage.h"

namespace app_lib::usage {

// One app in the battery answer.
struct BatteryApp {
  std::string app;
  double share = 0;
  engine::usage::Whose whose = engine::usage::Whose::You;
  bool operator==(const BatteryApp&) const = default;
};

// The answer of `usage_battery`.
struct BatteryAnswer {
  bool said = false;
  std::optional<std::string> why;
  std::optional<std::string> read_at;
  std::optional<std::string> from;
  bool on_battery = false;
  std::vector<BatteryApp> apps;
  std::optional<double> screen_share;
  bool operator==(const BatteryAnswer&) const = default;
};

// The answer of the usage commands.
struct UsageStatus {
  bool supported = false;
  bool included = false;
  bool counting = false;
  std::optional<std::string> since;
  bool has_data = false;
  bool operator==(const UsageStatus&) const = default;
};

}  // namespace app_lib::usage

namespace app_lib::optimizer {

// The answer of `get_memory_info`.
struct MemoryAnswer {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  double usage_percent = 0;
  bool operator==(const MemoryAnswer&) const = default;
};

// The answer of `clean_junk`.
struct JunkCleanAnswer {
  std::uint64_t files_cleaned = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t files_left = 0;
  std::uint64_t bytes_left = 0;
  bool operator==(const JunkCleanAnswer&) const = default;
};

}  // namespace app_lib::optimizer

namespace app_lib::fleet {
// The text of the failure that says the computer left its company.
inline constexpr const char* kLeaveText = "This computer is no longer part of the organisation.";
inline std::string leave_text() {
  return kLeaveText;
}
}  // namespace app_lib::fleet

namespace app_lib::auth {
// The token, or "Please sign in first." without one.
inline std::expected<std::string, std::string> require_token(std::optional<std::string> token) {
  if (!token) return std::unexpected(std::string("Please sign in first."));
  return std::move(*token);
}
}  // namespace app_lib::auth

namespace app_lib {
// The lock's guard, or the poisoned-lock text for a lock that a failed task
// left poisoned.
template <class T>
std::expected<typename Guarded<T>::Guard, std::string> lock_or_poisoned(Guarded<T>& guarded) {
  return guarded.lock();
}
}  // namespace app_lib

template <>
struct app_lib::codec::RecordInfo<app_lib::usage::BatteryApp> {
  using T = app_lib::usage::BatteryApp;
  static constexpr std::string_view name = "BatteryApp";
  static constexpr auto fields =
      std::tuple{field("app", &T::app), field("share", &T::share), field("whose", &T::whose)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::usage::BatteryAnswer> {
  using T = app_lib::usage::BatteryAnswer;
  static constexpr std::string_view name = "BatteryAnswer";
  static constexpr auto fields = std::tuple{field("said", &T::said),
                                            field("why", &T::why),
                                            field("read_at", &T::read_at),
                                            field("from", &T::from),
                                            field("on_battery", &T::on_battery),
                                            field("apps", &T::apps),
                                            field("screen_share", &T::screen_share)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::usage::UsageStatus> {
  using T = app_lib::usage::UsageStatus;
  static constexpr std::string_view name = "UsageStatus";
  static constexpr auto fields =
      std::tuple{field("supported", &T::supported), field("included", &T::included),
                 field("counting", &T::counting), field("since", &T::since), field("has_data", &T::has_data)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::optimizer::MemoryAnswer> {
  using T = app_lib::optimizer::MemoryAnswer;
  static constexpr std::string_view name = "MemoryAnswer";
  static constexpr auto fields =
      std::tuple{field("total_bytes", &T::total_bytes), field("used_bytes", &T::used_bytes),
                 field("usage_percent", &T::usage_percent)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::optimizer::JunkCleanAnswer> {
  using T = app_lib::optimizer::JunkCleanAnswer;
  static constexpr std::string_view name = "JunkCleanAnswer";
  static constexpr auto fields =
      std::tuple{field("files_cleaned", &T::files_cleaned), field("bytes_freed", &T::bytes_freed),
                 field("files_left", &T::files_left), field("bytes_left", &T::bytes_left)};
};
