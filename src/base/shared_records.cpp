/*
 * Holds two stateless helpers that only read their argument. One refuses or normalises a raw
 * position field by field, the other cuts a display name out of a path. Bad coordinates are the
 * one thing that makes the first fail: an unusable accuracy or time is left out and an unlisted
 * source is replaced.
 */
#include "base/shared_records.h"

#include <cmath>

#include "base/records/datetime.h"

namespace app_lib {

namespace location {

namespace {
// Halves away from zero, as the kept readings are rounded.
double round_to(double v, double unit) { return std::round(v / unit) * unit; }
}  // namespace

std::expected<fleet::locate::Reading, fleet::locate::Failure> clean_reading(const RawReading& raw) {
  // The finiteness tests are needed because NaN compares false with ">" and would pass the range
  // checks.
  if (!std::isfinite(raw.lat) || std::fabs(raw.lat) > 90 || !std::isfinite(raw.lon) || std::fabs(raw.lon) > 180) {
    return std::unexpected(fleet::locate::Failure::NoFix);
  }
  fleet::locate::Reading out;
  // Rounded in whole millionths so that the decimal text has at most six places.
  out.lat = std::round(raw.lat * 1e6) / 1e6;
  out.lon = std::round(raw.lon * 1e6) / 1e6;
  if (raw.accuracy_m && std::isfinite(*raw.accuracy_m) && *raw.accuracy_m >= 0) {
    // For example 12.5 is kept as 13.
    out.accuracy_m = std::min(round_to(*raw.accuracy_m, 1.0), 100'000'000.0);
  }
  static constexpr std::string_view kSources[] = {"ip", "wifi", "cellular", "satellite", "unknown"};
  out.source = "unknown";
  for (auto s : kSources) {
    if (raw.source == s) out.source = std::string(s);
  }
  if (raw.at && raw.at->size() <= 40) {
    if (auto t = DateTime::parse_rfc3339(*raw.at)) out.at = t->to_rfc3339_seconds_z();
  }
  return out;
}

}  // namespace location

namespace backup {

std::string entry_name(const engine::backup::BackupEntry& entry) {
  std::string_view path = entry.original_path;
  // A path ending in a separator, such as "C:\docs\", has no name after it. Both separators count,
  // so "C:\a/b.txt" gives "b.txt".
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) return entry.file_name;
  const auto cut = path.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return entry.file_name;
  return std::string(name);
}

}  // namespace backup

}  // namespace app_lib
