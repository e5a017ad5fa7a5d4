#include "engine/scanner/overview.h"

#include <algorithm>
#include <utility>

namespace app_lib::engine::scanner {

namespace {

using commands::protection::ModuleInfo;

constexpr std::uint32_t kThreatsCap = 40;
constexpr std::uint32_t kAttentionCap = 70;

const ModuleFact* first_with_id(std::span<const ModuleFact> facts, std::string_view id) {
  for (const auto& fact : facts) {
    if (fact.id == id) return &fact;
  }
  return nullptr;
}

ModuleSwitch switch_of(const state::ModuleEntry& module, const ModuleFacts& facts) {
  ModuleSwitch out{module.id, module.label, module.enabled, false};
  if (const ModuleFact* fact = first_with_id(facts.primary, module.id)) {
    out.enabled = fact->switched_on;
    out.running = fact->running;
    return out;
  }
  bool seen = false;
  bool on = false;
  bool running = false;
  for (const auto& monitor : facts.monitors) {
    if (monitor.id != module.id) continue;
    seen = true;
    on = on || monitor.switched_on;
    running = running || monitor.running;
  }
  if (seen) {
    out.enabled = on;
    out.running = running;
  }
  return out;
}

}  // namespace

std::uint32_t active_percent(std::span<const ModuleInfo> modules) {
  return commands::protection::active_percent_of(modules, [](const ModuleInfo& m) -> std::string_view { return m.status; });
}

Standing standing(std::uint32_t base_score, const db::FindingSummary& findings) {
  if (findings.needs_action != 0 || findings.alerts_to_review != 0) {
    return {"threats", std::min(base_score, kThreatsCap)};
  }
  if (findings.to_check != 0) return {"attention", std::min(base_score, kAttentionCap)};
  if (base_score >= 100) return {"protected", 100};
  if (base_score >= 50) return {"partial", base_score};
  if (base_score >= 1) return {"at-risk", base_score};
  return {"disabled", 0};
}

std::optional<std::string> webcam_note(std::optional<std::uint32_t> camera_count,
                                       std::optional<std::uint32_t> microphone_count) {
  if (camera_count != 0u) return std::nullopt;
  if (!microphone_count) return std::string(commands::protection::kNoCameraListedNote);
  if (*microphone_count == 0) return std::string(commands::protection::kNoCameraOrMicrophoneNote);
  return std::string(commands::protection::kNoCameraNote);
}

std::vector<ModuleInfo> module_rows(std::span<const ModuleSwitch> modules,
                                    std::optional<std::uint32_t> camera_count,
                                    std::optional<std::uint32_t> microphone_count) {
  std::vector<ModuleInfo> out;
  out.reserve(modules.size());
  for (const auto& m : modules) {
    ModuleInfo row;
    row.id = m.id;
    row.name = m.name;
    row.enabled = m.enabled;
    row.status = !m.enabled ? "inactive" : m.running ? "active" : "error";
    if (m.id == "webcam" && m.enabled && m.running) row.note = webcam_note(camera_count, microphone_count);
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<ModuleInfo> module_coverage(std::span<const state::ModuleEntry> modules,
                                        const ModuleFacts& facts) {
  std::vector<ModuleSwitch> switches;
  switches.reserve(modules.size());
  for (const auto& module : modules) switches.push_back(switch_of(module, facts));
  return module_rows(switches, facts.camera_count, facts.microphone_count);
}

bool realtime_running(const ModuleFacts& facts) {
  if (const ModuleFact* fact = first_with_id(facts.primary, "realtime")) return fact->running;
  return std::ranges::any_of(facts.monitors,
                             [](const ModuleFact& m) { return m.id == "realtime" && m.running; });
}

Overview overview_from_modules(std::vector<ModuleInfo> modules, const state::Protection& protection,
                               const db::FindingSummary& findings, bool real_time_protection,
                               bool runs_in_app) {
  const Standing s = standing(active_percent(modules), findings);
  Overview out;
  out.overall_status = std::string(s.word);
  out.security_score = s.score;
  out.unresolved_threats = findings.needs_action;
  out.findings = findings;
  out.real_time_protection = real_time_protection;
  out.runs_in_app = runs_in_app;
  out.definition_version = protection.definition_version;
  out.last_definition_update = protection.last_definition_update;
  out.known_threats = protection.known_threats;
  out.modules = std::move(modules);
  return out;
}

Overview build_overview(const state::Protection& protection, const ModuleFacts& facts,
                        const db::FindingSummary& findings, bool runs_in_app) {
  return overview_from_modules(module_coverage(protection.modules, facts), protection, findings,
                               realtime_running(facts), runs_in_app);
}

}  // namespace app_lib::engine::scanner
