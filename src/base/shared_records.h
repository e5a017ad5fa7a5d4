// Shared helpers over the system's records: the clean-up of a location reading
// before it is kept or sent, and the display name of a backup entry.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/records/backup.h"
#include "base/records/location.h"

namespace app_lib {

namespace location {

// A position as the platform's location reading gives it, before clean-up.
struct RawReading {
  double lat = 0;
  double lon = 0;
  std::optional<double> accuracy_m;
  std::string source;
  std::optional<std::string> at;
};

// Latitude and longitude must be finite and within ±90 and ±180 (else the
// reading is refused as no fix); both are rounded to millionths of a degree,
// the accuracy to whole metres (capped at 100,000,000; left empty when not
// finite or below zero); an unknown source word becomes "unknown"; a time of
// at most 40 characters that reads as RFC 3339 is kept in UTC with whole
// seconds and "Z", any other time is left empty.
std::expected<fleet::locate::Reading, fleet::locate::Failure> clean_reading(const RawReading& raw);

}  // namespace location

namespace backup {

// The file-name part of the path the entry was taken from, or, when that path
// has none, the entry's stored file name.
std::string entry_name(const engine::backup::BackupEntry& entry);

}  // namespace backup

}  // namespace app_lib
