// Quick-fix runs for the company's console: the run the desktop app builds
// after a quick fix ran, the service's test of a run handed over to it, and
// the service's kept list (setting `fleet_quick_fixes`, a compact JSON array,
// oldest first, at most 50 runs) that the fleet report carries until the
// console acknowledged it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/quick_fix.h"
#include "base/records/shell_results.h"
#include "store/db/database.h"

namespace app_lib::db::sqlite {

using fleet::QuickFixRun;

inline constexpr std::string_view kQuickFixRunsKey = "fleet_quick_fixes";
inline constexpr std::size_t kMostQuickFixRuns = 50;
inline constexpr std::size_t kLongestRunStatus = 32;    // characters
inline constexpr std::size_t kLongestRunMessage = 300;  // characters
// The reason a refused run is answered with.
inline constexpr std::string_view kNotARunOfThisComputer = "That is not a quick fix this computer ran.";

// The run of the fix word `fix` (its display name from the fix table) with a
// new id, the current time, the outcome's status and message cut to 32 and 300
// characters, and its done flag. None for a word that is not a fix.
std::optional<QuickFixRun> quick_fix_run_new(std::string_view fix,
                                             const quick_fixes::QuickFixOutcome& outcome,
                                             std::optional<std::string> windows_user);

// The run as the service keeps it, or none when it is not one this computer
// can have made: a known fix, a UUID id, a time from 3,600 seconds before
// `now` to 300 seconds after it, a status word of 1 to 32 bytes of "a" to "z"
// and "_", and a message of at most 300 characters. The accepted run takes the
// service's own display name and no Windows account.
std::optional<QuickFixRun> quick_fix_run_accept(const QuickFixRun& run, DateTime now = DateTime::now());

// The kept runs. A missing, empty or unreadable setting, or text that is not a
// JSON array, gives none; a run in the array that does not read is left out
// (and logged) and the others are kept.
std::vector<QuickFixRun> fleet_quick_fixes_load(Database& database);

// Adds the run at the end of the kept list (an earlier copy with the same id
// goes) and keeps the newest 50, all inside one transaction that holds the
// file's write lock. When the stored text did not read whole, it is first kept
// under "fleet_quick_fixes.unreadable" (and a warning logged), so no run that
// the console has not had is lost by the write. Nothing happens without a usable fleet device token
// (`enrolled`, which the fleet client tells). True when the list was stored.
bool fleet_quick_fixes_record(Database& database, const QuickFixRun& run, bool enrolled);

// Removes the runs with the ids of the sent ones, inside one transaction, and
// keeps unreadable text aside as above. Nothing happens when none were sent; a failure is logged.
void fleet_quick_fixes_forget(Database& database, std::span<const QuickFixRun> sent);

}  // namespace app_lib::db::sqlite
