// The company's usage report: the working-hours plan kept up to date when
// the company sends new hours, the days and hours of the last eight days that
// lie inside them, and the report built from the counted rows, cut to a byte
// budget. Pure functions: nothing here reads or writes storage.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/records/usage.h"
#include "store/db/usage.h"

namespace app_lib::engine::usage::company {

// The plan to store after the company sent `hours`: new hours apply from the
// next local hour, an entry that has begun is never changed, and entries
// older than nine days that a later one replaced are dropped.
UsagePlan update_plan(const std::optional<UsagePlan>& stored, const WorkingHours& hours, std::int64_t now,
                      std::int32_t utc_offset);

// One local day with working hours: the UTC starts of those that have ended,
// and whether all of them have.
struct WindowDay {
  std::chrono::year_month_day date;
  std::vector<std::int64_t> hours;
  bool complete = true;
};
// Today and the seven days before it, oldest first, each listed once its first
// working hour has ended.
std::vector<WindowDay> window_days(const UsagePlan& plan, std::int64_t now, std::int32_t utc_offset);

struct ReportInputs {
  std::vector<db::usage::UsagePeriodRow> hours;
  // Per local day, the programs' sums over its working hours, by program id.
  std::map<std::string, std::map<std::string, db::usage::UsageAppFigures>> day_programs;
  std::unordered_map<std::string, db::usage::UsageAppRecord> programs;
  // Per local day: bytes (down, up) per program; shares of the battery per program.
  std::map<std::string, std::map<std::string, std::pair<std::int64_t, std::int64_t>>> internet;
  std::map<std::string, std::map<std::string, double>> battery;
};
UsageSend build_report(const UsagePlan& plan, std::int64_t now, std::int32_t utc_offset,
                       const ReportInputs& in);

// Removes the oldest days (with their hours), then hours, then the last
// background and app entries of the one day left, until the report's JSON
// text fits the budget; gives the number of removals.
std::size_t trim_to_size(UsageSend& report, std::size_t budget);

// Checks and cleans figures that arrive from elsewhere (a hand-over from the
// desktop app, or what was kept of one) for the span [from, to] at the
// offset: hours and days outside it are dropped, every figure is capped, and
// names and files are cleaned.
UsageSend sanitize(const UsageSend& report, std::int64_t from, std::int64_t to, std::int32_t utc_offset);

// The hour of a whole-hour text such as "09:00"; none for any other text.
using engine::usage::whole_hour;

// One other user profile's last load and unload moments (Unix seconds).
struct ProfileTimes {
  std::optional<std::int64_t> loaded_at;
  std::optional<std::int64_t> unloaded_at;
};
// Until when other people used this computer: none when no profile gave a
// moment, the largest 64-bit number when one is signed in now, else the
// latest unload.
std::optional<std::int64_t> latest_sign_out(const std::vector<ProfileTimes>& profiles);

// Whether the timestamp falls on another local day than `day` ("%Y-%m-%d")
// at the offset (seconds east of UTC); true too when it does not read as
// RFC 3339.
bool timestamp_not_on_day(std::int64_t utc_offset, std::string_view day, std::string_view timestamp);
// Whether the day's date is one of the window days; when it is, the day takes
// that window day's `complete`.
bool find_day_by_date(const std::vector<WindowDay>& days, UsageDay& day);
// The timestamp written again as RFC 3339 UTC text when it reads and lies in
// [from, to]; none otherwise.
std::optional<std::string> timestamp_in_window(const std::optional<std::string>& timestamp, std::int64_t from,
                                               std::int64_t to);
// A "%Y-%m-%d" date, strictly: ten characters naming a real day.
std::optional<std::chrono::year_month_day> read_date(std::string_view text);

// The name and file shown for a program id.
struct ShownName {
  std::string name;
  std::optional<std::string> file;
};
ShownName app_name(const std::string& id,
                   const std::unordered_map<std::string, db::usage::UsageAppRecord>& programs);
// The last part of a path, cleaned and cut to 200 characters; none when empty.
std::optional<std::string> file_name_capped(std::string_view path);

}  // namespace app_lib::engine::usage::company
