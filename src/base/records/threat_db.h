// The server's facts about its threat database, as the health answer reports
// them (the program shows the signature count with text::grouped_digits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::threat_db {

struct ThreatDatabase {
  std::uint64_t signatures = 0;
  // When the server last updated its database, in the server's own words; the
  // program does not parse it. Missing or null reads as none.
  std::optional<std::string> last_success_at;
  bool operator==(const ThreatDatabase&) const = default;
};

}  // namespace app_lib::threat_db

template <>
struct app_lib::codec::RecordInfo<app_lib::threat_db::ThreatDatabase> {
  using T = app_lib::threat_db::ThreatDatabase;
  static constexpr std::string_view name = "ThreatDatabase";
  static constexpr auto fields =
      std::tuple{field("signatures", &T::signatures), field("last_success_at", &T::last_success_at)};
};
