/*
 * Builds the state the program starts with, in which all default modules are switched on, and
 * words two start failures. AppState::make gives each part its own shared pointer, so a holder can
 * keep one part without the whole.
 */
#include "engine/state.h"

#include <fmt/format.h>

namespace app_lib::state {

std::vector<ModuleEntry> default_modules() {
  return {
      {"realtime", "Real-Time Protection", true}, {"ransomware", "Ransomware Alert", true},
      {"usb-guard", "USB Guard", true},           {"webcam", "Webcam Alert", true},
      {"process", "Process Monitor", true},
  };
}

// Returns a pointer into `modules`, or null for an unknown id. Adding or removing modules can
// invalidate it, so it shouldn't be kept.
ModuleEntry* Protection::find(std::string_view id) {
  for (auto& m : modules) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

std::shared_ptr<AppState> AppState::make() {
  auto s = std::make_shared<AppState>();
  s->scan = std::make_shared<Guarded<engine::scanner::ScanState>>();
  // Filled before it moves into its guard, while nothing else can reach it.
  Protection protection;
  protection.modules = default_modules();
  s->protection = std::make_shared<Guarded<Protection>>(std::move(protection));
  s->stats = std::make_shared<Guarded<AppStats>>();
  s->gaming_mode = std::make_shared<std::atomic<bool>>(false);
  s->first_word = std::make_shared<std::atomic<std::uint64_t>>(0);
  s->second_word = std::make_shared<std::atomic<std::uint64_t>>(0);
  s->threat_facts = std::make_shared<Guarded<ThreatFacts>>();
  return s;
}

std::string realtime_start_failed(std::string_view error) {
  return fmt::format("Could not start real-time protection: {}", error);
}

std::string ransomware_start_failed(std::string_view error) {
  return fmt::format("Could not start ransomware shield: {}", error);
}

}  // namespace app_lib::state
