// The scan schedule: checking and storing the person's schedule, the view the
// schedule page shows with its next run, the decision whether a scheduled scan
// is owed, and the desktop app's scheduler thread, which runs owed scans itself
// while the protection service is not up.
//
// The schedule's time is wall-clock time of the computer's time zone. A run
// candidate is a local date joined with the schedule's hour and minute; a
// candidate that the clock jumps over does not exist (that day has no run), and
// one that occurs twice means its earlier occurrence. Every function that
// depends on the clock takes the current instant and the time zone, so the
// program passes `now()` and `local_zone()` and tests pass fixed ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/records/schedule.h"
#include "engine/scanner/driver.h"

namespace date {
class time_zone;
}
namespace app_lib {
class ManagedState;
}
namespace app_lib::db {
class Database;
}
namespace app_lib::state {
struct AppState;
}
namespace app_lib::commands::settings {
class ProtectionLink;
}

namespace app_lib::engine::scheduler {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr std::string_view kScheduleKey = "scan_schedule";
inline constexpr std::string_view kLastRunKey = "schedule_last_run";
// The pause between two due checks of the scheduler thread.
inline constexpr std::chrono::seconds kTurn{60};

// The system clock's current instant.
Instant now();
// The computer's time zone, looked up on each call; null when the system names none
// that the zone database knows, and a null zone is read as UTC everywhere here.
const date::time_zone* local_zone();

// "H:M" as (hour 0-23, minute 0-59): split at the first colon, white space
// trimmed from both sides, each side an unsigned decimal number with an
// optional leading "+". "2:5", " 02 : 05 " and "+2:05" are 02:05; "24:00",
// "12:60", "12" and "12:00:00" are refused.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_time(std::string_view text);

// A quick scan on Mondays at 12:00, enabled.
ScheduleConfig default_config();

// The stored schedule; none when the row is missing, its text does not read or
// the read fails.
std::optional<ScheduleConfig> read_config(db::Database& database);
// The schedule to show: the stored one, the default when none is stored, the
// database's error text when the read fails, the JSON reader's error text when
// the stored text does not read.
std::expected<ScheduleConfig, std::string> read_view_config(db::Database& database);
// Whether a readable schedule is stored.
bool current_config(db::Database& database);

// Checks the schedule (the first broken rule's sentence), stores its compact
// text and, once that write succeeded, records `now` as the last run: a schedule
// saved now is never owed for a due moment that passed before it.
std::expected<void, std::string> set_schedule(db::Database& database, const ScheduleConfig& config,
                                              Instant now);

// The schedule as the page shows it, with `next_run` in local time.
std::expected<ScheduleView, std::string> schedule_view(db::Database& database, Instant now,
                                                       const date::time_zone* zone);

// The recorded last run; none when missing, unreadable or the read fails.
std::optional<Instant> last_run(db::Database& database);
// Records `now` as the last run; a failed write is ignored.
void mark_ran(db::Database& database, Instant now);

// The latest run candidate at or before `now` (today or yesterday for a daily
// schedule; the last 8 days for a weekly one; the first of this or the previous
// month for a monthly one); none for an unknown frequency or a refused time.
std::optional<Instant> most_recent_due(const ScheduleConfig& config, Instant now,
                                       const date::time_zone* zone);
// The first run candidate strictly after `now` (within 3 days for a daily
// schedule, 15 days for a weekly one, 3 months for a monthly one).
std::optional<Instant> next_run(const ScheduleConfig& config, Instant now, const date::time_zone* zone);
// True when a due moment passed after the known last run. Without a known last
// run nothing is owed. Several missed due moments make one owed run.
bool last_due_passed(const ScheduleConfig& config, std::optional<Instant> last_run, Instant now,
                     const date::time_zone* zone);

// The schedule to run now, or none: off, gaming mode on, or not owed. The
// stored schedule, or the default one when none reads. With no run recorded yet
// this records `now` and answers none: the schedule counts from the first check
// that sees it.
std::optional<ScheduleConfig> due_schedule(db::Database& database, const state::AppState& app_state,
                                           Instant now, const date::time_zone* zone);

// `schedule_last_run` text: RFC 3339 in UTC with "+00:00" and a fraction of 0,
// 3, 6 or 9 digits, as few as show the instant exactly.
std::string last_run_text(Instant at);
// RFC 3339 in the zone's local time with its numeric offset, whole seconds.
std::string local_text(Instant at, const date::time_zone* zone);

// What the scheduler thread works with, shared with whoever started it.
struct SchedulerInputs {
  // Set while the thread should go on; cleared to stop it after its turn.
  std::shared_ptr<std::atomic<bool>> running;
  // The link to the protection service; null counts as not up.
  std::shared_ptr<commands::settings::ProtectionLink> link;
  // The app's state: its gaming-mode flag, scan state and statistics.
  std::shared_ptr<state::AppState> app_state;
  // The engines of a scan; `tools.database` also holds the two settings.
  scanner::ScanTools tools;
};

// The parts of a turn that touch the outside world. An empty member takes the
// program's own: a real sleep, the scan driver on the calling thread with the
// inputs' state and engines and no paths, the system clock and the local zone.
// `scan` stands in for the driver only: the scan is started, prepared and
// marked running as any scan is, and `scan` runs where the driver would.
struct SchedulerHooks {
  std::function<void(std::chrono::seconds)> sleep;
  std::function<void(const std::string& scan_type)> scan;
  std::function<Instant()> clock;
  std::function<const date::time_zone*()> zone;
};

// The scheduler thread's body: a due check every 60 seconds until the running
// flag is cleared, standing aside while the service is up, and running an owed
// scan on this thread unless another scan is running or paused, or a cancelled
// one's thread has not ended within the wait every new scan allows it (then it
// is tried again next turn). The scan goes through the driver's own start, so
// that while it runs no other scan can start on the same state. Ends when the
// scan-state lock is poisoned.
void run(const SchedulerInputs& inputs, SchedulerHooks hooks = {});

// Starts the scheduler thread once: true when it started, false when the
// running flag was already set (nothing is done then); the error when the
// thread could not be created (the flag is cleared again).
std::expected<bool, std::string> start_scheduler(SchedulerInputs inputs, SchedulerHooks hooks = {});

// The scheduler's running flag as the desktop app keeps it (managed state).
struct SchedulerRunning {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

// The desktop set-up's start of the scheduler, from what the app manages: the
// database and the `AppState` are required ("The scan scheduler needs the
// database and the app state." otherwise); the protection link, the file-hash
// cache, the rule engine, the model, the vault and the API client are taken
// when they are there (a scan goes without each one that is missing, and no
// link counts as the service not being up). The running flag is the app's
// `SchedulerRunning`, registered on the first call; answers as
// `start_scheduler`.
std::expected<bool, std::string> start_desktop_scheduler(ManagedState& app, SchedulerHooks hooks = {});

}  // namespace app_lib::engine::scheduler
