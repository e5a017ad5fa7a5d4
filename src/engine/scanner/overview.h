// The protection overview: how module states and finding counts become the
// security score and the overall word, the module rows, the service's
// overview builder, and the answer of the uninstall lock's status.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/devices.h"
#include "base/records/findings.h"
#include "base/records/modules.h"
#include "base/records/overview.h"
#include "base/records/results.h"
#include "base/records/scan.h"
#include "engine/state.h"

namespace app_lib::engine::scanner {

// ---- The score and the overall word ----

// The share of active modules: the modules whose status is "active", times
// 100, divided (rounding down) by the modules whose status is not
// "unavailable", at most 100; 0 when no module counts.
std::uint32_t active_percent(std::span<const commands::protection::ModuleInfo> modules);

struct Standing {
  std::string_view word;  // the overview's overall_status
  std::uint32_t score = 0;
  bool operator==(const Standing&) const = default;
};

// The first rule that applies: findings needing action or alerts to review
// give "threats" with the score at most 40; findings to check "attention" with
// at most 70; then by the score alone "protected" (100 or more, written 100),
// "partial" (50 to 99), "at-risk" (1 to 49) and "disabled" (0). A cap never
// raises the score.
Standing standing(std::uint32_t base_score, const db::FindingSummary& findings);

// ---- The service's overview ----

// What the host knows of one protection module.
struct ModuleFact {
  std::string id;
  bool switched_on = false;
  bool running = false;
  bool operator==(const ModuleFact&) const = default;
};

// The module facts the service host gathered: its primary list and, for the
// modules that list does not name, the live monitors.
struct ModuleFacts {
  std::vector<ModuleFact> primary;
  std::vector<ModuleFact> monitors;
  // How many cameras and microphones the system lists; none while that is
  // not known.
  std::optional<std::uint32_t> camera_count;
  std::optional<std::uint32_t> microphone_count;
};

// One protection module as its status row is built from it.
struct ModuleSwitch {
  std::string id;
  std::string name;
  bool enabled = false;  // its switch
  bool running = false;  // its monitor runs
};

// The webcam module's note, for the counts of cameras and microphones the
// system lists (none: not known): with no camera, "microphone only: the
// system lists no camera" when a microphone is listed, that there is neither
// when none is, and only that there is no camera while the microphones are
// not known; nothing while a camera is listed or their count is not known.
std::optional<std::string> webcam_note(std::optional<std::uint32_t> camera_count,
                                       std::optional<std::uint32_t> microphone_count);

// The status rows: "inactive" when switched off, else "active" when running
// and "error" when it should run but does not. The webcam module, on and
// running, carries its note (webcam_note).
std::vector<commands::protection::ModuleInfo> module_rows(std::span<const ModuleSwitch> modules,
                                                          std::optional<std::uint32_t> camera_count,
                                                          std::optional<std::uint32_t> microphone_count);

// One row per module of the protection state's list, in its order, by the
// module-coverage rule. A module's facts are the first primary entry with its
// id; without one, the live monitors with its id (switched on when any is, and
// running when any runs); without those, its own switch and not running.
std::vector<commands::protection::ModuleInfo> module_coverage(std::span<const state::ModuleEntry> modules,
                                                              const ModuleFacts& facts);

// Whether real-time protection runs: the running fact of the first primary
// entry "realtime"; without one, whether any live monitor "realtime" runs.
bool realtime_running(const ModuleFacts& facts);

// The overview from module rows already made: the score and word, the
// unresolved count, the findings, and the definitions copied from the
// protection state; `blocked_folders` is empty. The desktop app's own builder,
// which makes its module rows and real-time flag from its own monitors, ends
// with this too.
Overview overview_from_modules(std::vector<commands::protection::ModuleInfo> modules,
                               const state::Protection& protection, const db::FindingSummary& findings,
                               bool real_time_protection, bool runs_in_app);

// The service host's overview of its own status (`runs_in_app` false there).
// Never fails: missing facts give the defaults above.
Overview build_overview(const state::Protection& protection, const ModuleFacts& facts,
                        const db::FindingSummary& findings, bool runs_in_app);

// ---- The small answers ----

// The answer of `uninstall_lock_status` from the service's lock-status reply
// ({on, salt, managed}), or from none when the service did not answer.
template <class LockStatus>
protection_service::uninstall_lock::UninstallLockAnswer uninstall_lock_answer(
    const std::optional<LockStatus>& reply) {
  if (!reply) return {};
  return {true, static_cast<bool>(reply->on), static_cast<bool>(reply->managed)};
}

}  // namespace app_lib::engine::scanner
