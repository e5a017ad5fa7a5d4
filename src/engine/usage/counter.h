// The usage counter: every 5 seconds it books the time since its previous
// look as one kind of moment (in use, idle, screen off, locked, away, asleep,
// not running) for the hour and the program in front, about once a minute it
// samples the processes' processor time, memory and disk bytes by program, and
// then writes what it counted into the usage tables in one transaction.
//
// The state of one counting thread is CounterState; the booking steps are
// free functions over it so that a scripted session can drive them. What the
// desktop says (the program in front, input, lock, the screen) and the
// process table come through DeskSources, which the thread fills from the
// platform layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/records/usage.h"
#include "engine/software/program_identity.h"
#include "store/db/usage.h"

namespace app_lib {
class ManagedState;
}

namespace app_lib::usage_counter {

enum class MomentKind { InUse, Idle, ScreenOff, Locked, Away, Asleep, NotRunning };

// The objects every writer of usage data shares: the counting flag, the lock
// held for each whole write, and the number raised by each delete of
// everything counted.
struct Shared {
  std::atomic<bool> counting_on{false};
  std::mutex write_lock;
  std::atomic<std::uint64_t> data_generation{0};
};
Shared& shared();

// The company's current working-hours plan, replaced when the company sends
// new hours; none while the computer shares no usage.
void set_current_plan(std::optional<engine::usage::UsagePlan> plan);
// Whether the company's working hours cover the hour that starts at `hour`
// (Unix seconds) at the offset; false without a plan.
bool in_working_hours(std::int64_t hour, std::int32_t utc_offset);

// The local hour that contains `t` (Unix seconds), as the Unix second at which
// it starts.
std::int64_t hour_start(std::int64_t t, std::int32_t utc_offset);

// What the desktop says at one look.
struct DeskReading {
  // The program in front: its process id, start time, path and name.
  std::optional<std::uint32_t> front_pid;
  std::int64_t front_started = 0;
  std::optional<std::string> front_path;
  std::optional<std::string> front_family;
  std::string front_name;
  bool locked = false;
  bool away = false;
  bool recent_input = true;
  bool screen_off = false;
  bool display_held = false;
};
MomentKind moment_kind(const DeskReading& desk);

// One process in a process sample.
struct ProcessFigures {
  std::uint32_t pid = 0;
  std::int64_t started = 0;  // Unix seconds
  std::int64_t cpu_ms = 0;
  std::int64_t memory = 0;
  std::int64_t read_bytes = 0;
  std::int64_t written_bytes = 0;
  std::optional<std::string> path;
  std::string name;
  std::optional<std::uint32_t> session;
  std::vector<std::string> services;  // the system's services it runs
  std::optional<std::string> family;  // the package family of a packaged app
};

// The naming row of a program file, or of a packaged app with its family: its
// name is the file's description (a Windows program's version resource), else
// the name of the application entry that starts it, else the package label of
// its family, else its file name. A packaged app has no path.
db::usage::UsageAppRecord app_info(const std::string& path, const std::optional<std::string>& family);

// The program id and kind of a process: the group of the services it runs,
// else its program file (or its package family), else "win:" and its name
// less every ".exe" ending ("win:none" with no name).
std::pair<std::string, software::ProgramKind> process_program_id(const std::optional<std::string>& path,
                                                                 std::string_view name,
                                                                 const std::vector<std::string>& services,
                                                                 const std::optional<std::string>& family);

struct ProgramSample {
  std::int64_t cpu_ms = 0;
  std::int64_t read_bytes = 0;
  std::int64_t written_bytes = 0;
  std::int64_t memory = 0;
};

struct ProcessBaseline {
  std::string program;
  std::int64_t cpu_ms = 0;
  std::int64_t read_bytes = 0;
  std::int64_t written_bytes = 0;
};

struct CounterState {
  std::optional<std::int64_t> last_tick;    // Unix milliseconds
  std::optional<std::int64_t> last_sample;  // Unix milliseconds
  struct Front {
    std::uint32_t pid = 0;
    std::int64_t started = 0;
    std::string program;
  };
  std::optional<Front> front_cache;
  std::map<std::string, std::int64_t> front_by_app;
  db::usage::UsageHours hours;
  std::map<std::string, db::usage::UsageAppRecord> names;
  std::set<std::string> stored;
  std::map<std::string, std::int64_t> last_front;
  std::map<std::pair<std::uint32_t, std::int64_t>, ProcessBaseline> baselines;
  std::uint64_t generation = 0;
  std::optional<std::uint32_t> own_session;
  bool run_active = false;
  bool not_running_booked = false;
  std::optional<std::int64_t> last_retention;  // Unix milliseconds
};

// Books [from, to) (Unix milliseconds), cut at every local hour's end, as the
// kind, for the app when one is given.
void book_span(CounterState& state, std::int64_t from, std::int64_t to, MomentKind kind,
               const std::string* app, std::int32_t utc_offset);
// Books the time since the last tick: a gap over 30 seconds is all asleep; a
// clock set back books nothing until it passes the last tick again.
void book_since_last(CounterState& state, std::int64_t now, MomentKind kind, const std::string* app,
                     std::int32_t utc_offset);
// Adds one program's processor time, memory and bytes of one sample interval
// to the hour that contains `now`.
void add_program_sample(CounterState& state, std::int64_t now, std::int64_t elapsed,
                        const std::string& program, const ProgramSample& sample, std::int32_t utc_offset);
// Takes one process sample at `now` (Unix milliseconds): the figures since
// the previous sample, by program. Processes of another person's session are
// left out; the first sample of a run only sets the baselines.
void take_process_sample(CounterState& state, std::int64_t now, const std::vector<ProcessFigures>& processes,
                         std::int32_t utc_offset);
// Writes what was counted in one transaction under the write lock; figures
// counted before a delete of everything are dropped instead.
void write_counted(CounterState& state, db::Database& database, std::int64_t now, std::int32_t utc_offset,
                   const db::usage::WorkHourTest& in_working_hours);

// What one counting thread reads from the system; a test scripts them.
struct DeskSources {
  std::function<std::int64_t()> now_ms;
  std::function<std::int32_t(std::int64_t)> utc_offset;  // at a Unix second
  std::function<DeskReading()> desk;
  std::function<std::vector<ProcessFigures>()> processes;
  // Whether the company's working hours cover the hour (start, offset).
  std::function<bool(std::int64_t, std::int32_t)> in_working_hours;
};
DeskSources system_sources();

// One look of the counting loop at the sources' now; `started_ms` is when the
// thread started (its first counting tick books the time the app was not
// running when that is under 2 minutes before).
void tick(CounterState& state, db::Database& database, const DeskSources& sources, std::int64_t started_ms);

// The counting thread's body: waits for the database, then ticks every 5
// seconds for the life of the app; it ends when the app has ended.
void counting(std::weak_ptr<ManagedState> app);

}  // namespace app_lib::usage_counter
