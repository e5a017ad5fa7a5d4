// Battery use per app: the system's resource-usage record of energy per app
// and user while on battery, read from its CSV form, and the share of the
// battery each app of the asking person and of the system used in a span.
// The protection service reads the record (it needs the system account) and
// answers the app's `usage_battery` request with `answer_from`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/shell_answers.h"
#include "engine/software/program_identity.h"

namespace app_lib::usage_battery {

struct BatteryRow {
  std::int64_t time = 0;  // Unix seconds, UTC
  std::uint64_t total = 0;
  std::uint64_t display = 0;
  std::uint32_t app = 0;
  std::uint32_t user = 0;
};

struct BatteryRecord {
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
  std::vector<std::string> apps;
  std::vector<std::string> users;
  std::vector<BatteryRow> rows;
};

// The program an app of the record is: a package's full name
// ("name_version_arch_resource_publisher") counts as its family (the first
// and last parts), anything else is taken as the system gave it.
software::ProgramIdentity battery_app_id(std::string_view app);

// The fields of one CSV line: commas outside double quotes separate, a
// doubled quote inside quotes is one, each field trimmed.
std::vector<std::string> split_fields(std::string_view line);

// Reads the record's CSV text: the header must name the six columns used; a
// line counts when on battery, for a real app, with energy above 0.
std::expected<BatteryRecord, std::string> parse_record(std::string_view csv);

// The answer for the person with the SID `caller` over [from, to): each app's
// share of the energy counted (the person's own and the system's, another
// person's left out), at least 0.05 % each, at most 200, the largest first.
app_lib::usage::BatteryAnswer answer_from(const BatteryRecord& record, std::int64_t read_at,
                                          std::string_view caller, std::int64_t from, std::int64_t to);

}  // namespace app_lib::usage_battery
