// A position from the system's location service turned into the program's
// location reading.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "base/records/location.h"

namespace app_lib::usage {

// The system's position sources.
inline constexpr std::int32_t kSourceCellular = 0;
inline constexpr std::int32_t kSourceSatellite = 1;
inline constexpr std::int32_t kSourceWifi = 2;
inline constexpr std::int32_t kSourceIpAddress = 3;
inline constexpr std::int32_t kSourceDefault = 5;

// The reading, or no_fix for the system's default location (a place the
// person typed in, not a fix). `file_time` is in 100-nanosecond units since
// 1601; "at" is its UTC time with whole seconds and "Z" when it lies after
// the start of 1970.
std::expected<fleet::locate::Reading, fleet::locate::Failure> reading_from_position(
    double lat, double lon, std::optional<double> accuracy, std::int32_t source,
    std::optional<std::uint64_t> file_time);

}  // namespace app_lib::usage
