#include "engine/usage/position.h"

#include <chrono>

#include <date/date.h>

namespace app_lib::usage {

namespace {
// 100-nanosecond units between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochInFileTime = 116'444'736'000'000'000ull;
}  // namespace

std::expected<fleet::locate::Reading, fleet::locate::Failure> reading_from_position(
    double lat, double lon, std::optional<double> accuracy, std::int32_t source,
    std::optional<std::uint64_t> file_time) {
  fleet::locate::Reading r;
  switch (source) {
    case kSourceCellular:
      r.source = "cellular";
      break;
    case kSourceSatellite:
      r.source = "satellite";
      break;
    case kSourceWifi:
      r.source = "wifi";
      break;
    case kSourceIpAddress:
      r.source = "ip";
      break;
    case kSourceDefault:
      return std::unexpected(fleet::locate::Failure::NoFix);
    default:
      r.source = "unknown";
      break;
  }
  r.lat = lat;
  r.lon = lon;
  r.accuracy_m = accuracy;
  if (file_time && *file_time > kUnixEpochInFileTime) {
    const auto seconds = static_cast<std::int64_t>((*file_time - kUnixEpochInFileTime) / 10'000'000ull);
    const date::sys_seconds at{std::chrono::seconds(seconds)};
    r.at = date::format("%Y-%m-%dT%H:%M:%SZ", at);
  }
  return r;
}

}  // namespace app_lib::usage
