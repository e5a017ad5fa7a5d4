// The shared state that the desktop app hands to every command and background
// worker: the scan state, the protection modules with their switches, the app's
// statistics and a few process-wide flags. The protection service builds the
// same value with the same constructor. Every part is shared by reference count,
// so a worker can keep one part after the app handle is gone, and every part
// has its own lock or is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/scan.h"
#include "engine/scanner/scan_state.h"

namespace app_lib::state {

struct ModuleEntry {
  std::string id;
  std::string label;
  bool enabled = true;
  bool operator==(const ModuleEntry&) const = default;
};

// The protection modules and the real-time flag, which mirrors the "realtime"
// module's switch and changes with it under the same lock.
struct Protection {
  std::vector<ModuleEntry> modules;
  bool realtime = false;
  // What the overview of the scan page shows of the definitions.
  std::optional<std::uint64_t> known_threats;
  std::string definition_version;
  std::string last_definition_update;

  ModuleEntry* find(std::string_view id);
};

// The module list at construction, in its fixed order.
std::vector<ModuleEntry> default_modules();

// The four counters of the app's statistics, the record the front end reads.
using AppStats = engine::scanner::AppStats;

// What the threat database refresh learnt from the server.
struct ThreatFacts {
  std::optional<std::uint64_t> signature_count;
  std::string count_text;
  std::string last_update;
};

struct AppState {
  std::shared_ptr<Guarded<engine::scanner::ScanState>> scan;
  std::shared_ptr<Guarded<Protection>> protection;
  std::shared_ptr<Guarded<AppStats>> stats;
  std::shared_ptr<std::atomic<bool>> gaming_mode;
  std::shared_ptr<std::atomic<std::uint64_t>> first_word;
  std::shared_ptr<std::atomic<std::uint64_t>> second_word;
  std::shared_ptr<Guarded<ThreatFacts>> threat_facts;

  // The state at start: scan idle, five modules on, counters zero, flags off.
  static std::shared_ptr<AppState> make();
};

// Texts that the protection commands and the console actions share.
std::string realtime_start_failed(std::string_view error);
std::string ransomware_start_failed(std::string_view error);
inline constexpr std::string_view kRecheckQuarantined =
    "Checked again and quarantined. It can be restored from Quarantine on the computer.";

}  // namespace app_lib::state
