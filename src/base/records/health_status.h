// The health word that every device-health reading carries.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/records/record.h"

namespace app_lib::device_health {

enum class HealthStatus { Ok, NotAvailable, Warning, Failing };

}  // namespace app_lib::device_health

template <>
struct app_lib::codec::EnumInfo<app_lib::device_health::HealthStatus> {
  using T = app_lib::device_health::HealthStatus;
  static constexpr std::string_view name = "HealthStatus";
  static constexpr std::array<std::pair<T, std::string_view>, 4> words{
      {{T::Ok, "ok"}, {T::NotAvailable, "not_available"}, {T::Warning, "warning"}, {T::Failing, "failing"}}};
};
