// The server's facts about its threat database, as the health answer reports
// them, and the text in which the program shows the signature count.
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

// The count with a "," before every group of three digits from the right:
// 1234567 gives "1,234,567".
inline std::string signature_count_text(std::uint64_t count) {
  std::string digits = std::to_string(count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace app_lib::threat_db

template <>
struct app_lib::codec::RecordInfo<app_lib::threat_db::ThreatDatabase> {
  using T = app_lib::threat_db::ThreatDatabase;
  static constexpr std::string_view name = "ThreatDatabase";
  static constexpr auto fields =
      std::tuple{field("signatures", &T::signatures), field("last_success_at", &T::last_success_at)};
};
