// Which detections still ask for the person's attention: whether a reported
// file is still there unchanged, whether a row is a monitor alert waiting for
// review ("alert") or a serious finding whose file went away after it was
// reported ("check"), and how many of each there are. Pure helpers: the callers
// hand in the rows, the reviewed and console-waiting ids and the times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/records/datetime.h"
#include "base/records/findings.h"
#include "platform/fs/fs.h"

namespace app_lib::db::sqlite {

using IdSet = std::set<std::string, std::less<>>;

enum class ReviewKind { Alert, Check };
// "alert" or "check".
std::string_view review_word(ReviewKind kind);

// The id cut to its first 56 bytes, or whole when it is not longer or byte 56
// falls inside a character: the key under which the company console knows it.
std::string_view short_id(std::string_view id);

// Not serious: names beginning "yara.", "heuristic.", "ai.", "pua" or "pup", or
// holding "suspicious" (ASCII case ignored), and the severities "low" and
// "medium" exactly. Everything else is serious.
bool is_serious_detection(const ThreatLogEntry& row);

// True when the file was written more than 120 seconds after the detection and
// not more than 120 seconds after now; false when `detected_at` does not read.
bool changed_after_detection(const DateTime& modified, std::string_view detected_at, const DateTime& now);

// True when the path is still a plain file (not a folder, not a link) that was
// not changed after the detection; a `detected_at` that does not read counts
// as unchanged.
bool file_unchanged_since(const std::filesystem::path& path, std::string_view detected_at);

// The row's call for attention, in this order: none when reviewed; "alert" for
// a monitor alert whose short id waits for the console, whatever its age; none
// when `detected_at` does not read or is more than 7 days old; "alert" for a
// monitor alert; with `check` set, "check" for a serious "reported" row
// detected after the last full scan (or with none known).
std::optional<ReviewKind> review_kind(const ThreatLogEntry& row, bool check, const IdSet& reviewed,
                                      const IdSet& waiting, const std::optional<DateTime>& last_full_scan,
                                      const DateTime& now);

// (rows that are "alert", findings that are "check"), a finding asked with the
// check flag exactly when its state is "gone".
std::pair<std::uint32_t, std::uint32_t> count_review_kinds(std::span<const ThreatLogEntry> rows,
                                                           std::span<const Finding> findings,
                                                           const IdSet& reviewed, const IdSet& waiting,
                                                           const std::optional<DateTime>& last_full_scan,
                                                           const DateTime& now);

}  // namespace app_lib::db::sqlite
