// The report state of one process (the desktop app or the protection service):
// what its report cycle shares with the commands, tasks and threads of the
// same process. It carries the two wake-up signals a cycle waits on, the start
// of the latest cycle and the caches the report reads: device health, the
// last run of the security checks and the Windows Update summary.
//
// Each cache lock is held only to copy or replace its content, never across a
// reading. A lock left poisoned by a failed task reads as an empty cache and
// nothing is stored through it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/records/results.h"
#include "engine/device_health/cache.h"

namespace app_lib::fleet {

using SteadyClock = std::chrono::steady_clock;

// What ended a wait of the report cycle.
enum class Woken { Timeout, ReportNow, NewAlert, Stopping };

// The report-now and new-alert signals. A raise while nobody waits stores one
// permit, and the next wait ends at once; several raises still store one.
// Raising never blocks and never fails.
class ReportWake {
 public:
  void raise_report_now();
  void raise_new_alert();
  // Wakes a waiter so that it sees its stop flag; stores no permit.
  void wake_for_stop();

  // Waits until `deadline`, a permit, or `stopping` (checked on each wake). A
  // report-now permit is taken before a new-alert one; the wait takes one.
  Woken wait_until(SteadyClock::time_point deadline, const std::atomic<bool>& stopping);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool report_now_ = false;
  bool new_alert_ = false;
};

// The last run of the security checks with the times of its full run and of
// its last re-check of the rows that came back unknown.
struct CheckCache {
  vulnerability::SecurityChecks run;
  SteadyClock::time_point full_run_at{};
  SteadyClock::time_point rechecked_at{};
};

// The Windows Update summary as the report's `updates` carries it.
struct UpdatesCache {
  SteadyClock::time_point taken_at{};
  std::optional<std::uint32_t> pending;
  bool pending_known = false;  // the summary said how many are pending
  std::optional<std::string> last_check;
};

struct FleetReportState {
  ReportWake wake;
  Guarded<std::optional<SteadyClock::time_point>> last_report_start;
  std::shared_ptr<engine::device_health::HealthCache> health =
      std::make_shared<engine::device_health::HealthCache>();
  Guarded<std::optional<CheckCache>> checks;
  Guarded<std::optional<UpdatesCache>> updates;
  std::atomic<bool> updates_refreshing{false};

  void raise_report_now() { wake.raise_report_now(); }
  void raise_new_alert() { wake.raise_new_alert(); }
};

// How long a cycle that a new alert started waits before it runs: 5 s when no
// cycle started yet or the last started 60 s ago or more; else what is left of
// those 60 s, never under 5 s.
std::chrono::milliseconds report_soon_delay(FleetReportState& state,
                                            SteadyClock::time_point now = SteadyClock::now());

// Sets the start of the latest cycle (when it passed its enrolment test).
void mark_report_start(FleetReportState& state, SteadyClock::time_point now = SteadyClock::now());

// Empties the cached security checks and then the cached device-health
// reading (after a setting fix or a re-check order), each under its own lock;
// a cache whose lock is poisoned is left alone. The next report reads both
// afresh.
void forget_cached_readings(FleetReportState& state);

}  // namespace app_lib::fleet
