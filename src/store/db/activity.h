// The activity log: the short list of recent things the program did for the
// person, newest first, at most 200 lines.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/records/activity.h"
#include "store/db/database.h"

namespace app_lib::db::activity {

inline constexpr std::uint32_t kMostLines = 200;

// Adds one line (new id, the current time) and trims the table to the newest
// 200. A failed trim is returned although the line stays.
DbResult<void> add(Database& database, std::string_view kind, std::string_view status, bool done,
                   std::string_view message);
// The newest min(limit, 200) lines; a line that cannot be read is left out.
DbResult<std::vector<ActivityEntry>> list(Database& database, std::uint32_t limit);

}  // namespace app_lib::db::activity
