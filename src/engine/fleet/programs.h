// The installed programs in the report: the people who agreed to share them,
// each person's list (handed over by the desktop app, or read by it when it
// reports alone), the merged list the report carries and the day during which
// an unchanged list is left out. Also the software-updates row of the report's
// checks, and the sent marks that the programs and watching sections share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/console.h"
#include "base/records/datetime.h"
#include "base/records/fleet.h"
#include "base/records/lists.h"
#include "base/records/software_check.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::fleet {

inline constexpr std::string_view kProgramsSentKey = "fleet_programs_sent";
inline constexpr std::size_t kProgramsKept = 1000;
// A section whose digest equals its sent mark is left out of reports for a day.
inline constexpr std::int64_t kSentMarkSeconds = 86'400;

// The digest and time of a section that an acknowledged report carried; kept
// as a JSON array of exactly those two texts.
struct SentMark {
  std::string digest;  // 64 lower-case hex digits of the section's compact text
  std::string at;      // RFC 3339, UTC, "+00:00"
  bool operator==(const SentMark&) const = default;
};
std::optional<SentMark> read_sent_mark(std::string_view text);
std::string sent_mark_text(const SentMark& mark);
// Whether a stored mark says the section with `digest` was sent less than a
// day before `now`.
bool sent_mark_fresh(std::string_view stored, std::string_view digest, DateTime now);

// Keeps a person's list (at most 1000) while that person shares; false when
// the person does not share or nothing changed.
bool keep_programs(db::Database& db, const std::string& person, std::span<const ProgramReport> programs);
// Records whether a person shares; stopping empties that person's list and
// the sent mark.
void programs_sharing(db::Database& db, const std::string& person, bool share);
std::vector<std::string> programs_by(db::Database& db);

// The lists of the people who share and count: the empty id always, the
// others only when among those who joined.
std::vector<std::vector<ProgramReport>> shared_program_lists(db::Database& db,
                                                             std::span<const std::string> sharing,
                                                             std::span<const std::string> joined);
// One list: the same program once (its most urgent status kept), sorted by
// lower-cased name, at most 1000.
std::vector<ProgramReport> merge_program_lists(std::span<const std::vector<ProgramReport>> lists);
// One person's rows from the installed programs and the last software check;
// "unused" after 90 days without use.
std::vector<ProgramReport> program_rows(std::span<const software::InstalledProgram> installed,
                                        const std::optional<software::SoftwareCheck>& check, DateTime now);

// What the report assembly receives.
struct ProgramsSection {
  std::optional<std::vector<ProgramReport>> programs;  // left out of the report when none
  bool programs_shared = false;
  std::optional<std::string> digest;  // kept by the report loop for the sent mark
};
ProgramsSection programs_section(db::Database& db, DateTime now);

// The report's "software_updates" check row from the last software check; none
// when it has nothing to say.
std::optional<ReportCheck> software_updates_check(db::Database& db);

}  // namespace app_lib::fleet
