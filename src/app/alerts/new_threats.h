// The new-threat notice: from one round's threat-log rows, whether the person
// is told of threats found since the last time, and in which words. The time
// up to which rows were considered is kept in the setting `alerts_last_seen`,
// so a restart tells nothing twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/alerts/notice.h"
#include "base/records/findings.h"
#include "store/db/database.h"

namespace app_lib::alerts {

inline constexpr std::string_view kAlertsLastSeenKey = "alerts_last_seen";
// How far back the first round looks when no marker is stored.
inline constexpr std::int64_t kFirstLookBackSeconds = 300;

// `detected_at` read as an RFC 3339 date-time in UTC; none when it does not read.
std::optional<DateTime> detected_time(std::string_view detected_at);

// The last component of a path ("\" and "/" both separate); the whole path
// when it has none.
std::string file_word(std::string_view path);

// "an unwanted program", "a suspicious file" or "a dangerous file".
std::string threat_kind(std::string_view name, std::string_view severity);

// Whether a threat-log row is one the person is told of: not a privacy row
// ("privacy" in any ASCII case) and not an allowed one (exactly "allowed").
bool is_told_row(const db::ThreatLogEntry& row);

// The notice for exactly one new row.
Notice one_threat_notice(const db::ThreatLogEntry& row);

// The rows a round reads first, and the most it reads when those may not
// hold every new row (the most the service lists).
inline constexpr std::uint32_t kFirstThreatRows = 50;
inline constexpr std::uint32_t kMostThreatRows = 500;

// The newest rows again, at most `limit` of them; none when they cannot be read.
using MoreRows = std::function<std::optional<std::vector<db::ThreatLogEntry>>(std::uint32_t limit)>;

// Reads `alerts_last_seen` (the current time minus 300 seconds when it is
// missing or does not read, written at once), picks the rows strictly newer
// that are neither privacy rows nor allowed, moves the marker to the newest
// readable time of all rows, and gives the notice: none with no new row or
// with `notify_threats` "false"; the row's own words for one; the count for
// several. The rows are the newest first, as read with a limit of
// kFirstThreatRows: when that many came and even the oldest is new, `more`
// reads up to kMostThreatRows, so the count is of every row newer than the
// marker; when those too are all new, the title says "At least". Failed reads
// count as no value; failed writes are ignored.
std::optional<Notice> notify_new(db::Database& database, std::vector<db::ThreatLogEntry> rows,
                                 const DateTime& now, const MoreRows& more = {});

}  // namespace app_lib::alerts
