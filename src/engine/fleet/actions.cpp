#include "engine/fleet/actions.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared.h"
#include "engine/cutoff/console_actions.h"
#include "engine/cutoff/engine.h"
#include "engine/fleet/sections.h"
#include "engine/fleet/setting_fixes.h"
#include "engine/fleet/threat_ref.h"
#include "engine/quarantine/quarantine.h"
#include "engine/security_checks/runner.h"
#include "engine/state.h"
#include "platform/process/thread.h"
#include "store/db/findings.h"
#include "store/db/reviewed.h"
#include "store/db/threat_log.h"

namespace app_lib::fleet_actions {
// Named, not unnamed: the unity build puts this file beside the rest of the
// fleet client.
namespace actions_detail {

constexpr std::string_view kTarget = "app_lib::fleet_actions";
constexpr std::string_view kBusy = "A scan on the computer was still running, so this was not done. Ask again later.";
constexpr std::string_view kCouldNotFinish = "Corvantis could not finish it.";
constexpr std::string_view kUnknownKind = "This version of Corvantis does not know how to do that.";
constexpr std::uint32_t kReviewWindow = 10'000;

using Outcome = std::expected<std::string, std::string>;

Outcome failure(std::string_view text) { return std::unexpected(std::string(text)); }

// The outcome as the log shows it: Ok("...") or Err("...").
std::string outcome_debug(const Outcome& outcome) {
  const std::string& text = outcome ? *outcome : outcome.error();
  std::string quoted;
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return fmt::format("{}(\"{}\")", outcome ? "Ok" : "Err", quoted);
}

Outcome fix(const ActionContext& context, const fleet::ConsoleAction& order) {
  if (!order.ref) return failure("No setting was named.");
  const SettingFix* setting = find_setting_fix(*order.ref);
  if (!setting) return failure("Corvantis does not change that setting from the console.");
  if (auto applied = apply_setting_fix(*setting, context.run_tool); !applied) return std::unexpected(applied.error());
  if (context.state) fleet::forget_cached_readings(*context.state);
  fleet::note_console_change(*context.db, setting->phrase);
  return fmt::format("{} Its security checks run again with this report.", setting->done);
}

Outcome scan(const ActionContext& context, const fleet::ConsoleAction& order) {
  if (!order.scan_type || (*order.scan_type != "quick" && *order.scan_type != "full"))
    return failure("Only a Quick Scan or a Full Scan can be asked for.");
  if (auto busy = wait_for_idle_scan(context.scan_state, std::chrono::seconds(1800))) return failure(*busy);
  const bool quick = *order.scan_type == "quick";
  const auto folders = quick ? context.quick_scan_folders : std::nullopt;
  if (auto refused = start_scan(context, *order.scan_type, folders)) return failure(*refused);
  return std::string(quick ? "Quick Scan" : "Full Scan") + " started on the computer.";
}

Outcome review(const ActionContext& context, const fleet::ConsoleAction& order) {
  if (!order.ref) return failure("Nothing was named to review.");
  auto rows = db::sqlite::threat_log_query(*context.db, db::sqlite::ThreatFilter::All, kReviewWindow);
  if (!rows) return failure(rows.error().display());
  std::optional<std::string> id = first_flagged(
      *rows, [&](const db::ThreatLogEntry& row) { return row.id == *order.ref; }, &db::ThreatLogEntry::id);
  if (!id) {
    if (auto findings = db::sqlite::findings(*context.db)) {
      if (auto found = find_threat(*findings, *order.ref)) id = found->id;
    }
  }
  if (!id) return failure("This computer no longer has that detection.");
  auto marked = db::sqlite::mark_reviewed(*context.db, *id);
  if (!marked) return failure(marked.error().display());
  return std::string(*marked ? "Marked reviewed on the computer." : "Nothing on the computer needed reviewing for it.");
}

Outcome quarantine(const ActionContext& context, const fleet::ConsoleAction& order) {
  if (!order.ref) return failure("No file was named.");
  auto findings = db::sqlite::findings(*context.db);
  if (!findings) return failure(findings.error().display());
  const auto found = find_threat(*findings, *order.ref);
  if (!found) return failure("This computer has no such file among its detections.");
  const std::string& word = found->state;
  if (word == "quarantined") return std::string("It was already quarantined.");
  if (word == "marked_safe") return failure("Not quarantined: someone at the computer marked it safe.");
  if (word == "restored") return failure("Not quarantined: someone at the computer restored it from quarantine.");
  if (word == "gone" || word == "blocked_by_windows") return failure("Not quarantined: the file is no longer there.");
  if (word == "cleared") return failure("Not quarantined: it was found clean when checked again.");
  if (word != "needs_action") return failure("This computer has no such file among its detections.");

  if (auto busy = wait_for_idle_scan(context.scan_state, std::chrono::seconds(1800))) return failure(*busy);
  if (auto refused = start_scan(context, "recheck", std::vector<std::filesystem::path>{found->path}))
    return failure(*refused);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (auto busy = wait_for_idle_scan(context.scan_state, std::chrono::seconds(600))) return failure(*busy);
  std::optional<std::string> threat_id;
  bool already = false;
  {
    auto held = context.scan_state->lock();
    if (!held) return failure(held.error());
    const auto& threats = (*held)->threats;
    const auto hit = std::find_if(threats.begin(), threats.end(), [&](const auto& t) {
      return text::equal_ignoring_ascii_case(t.path, found->path);
    });
    if (hit == threats.end()) return failure("Checked again: it is no longer flagged, so it was not quarantined.");
    threat_id = hit->id;
    already = (*held)->quarantined_ids.contains(hit->id);
  }
  if (already) return std::string("Checked again and quarantined: it is now known to be harmful.");
  if (!context.quarantine_reported) return failure("Not quarantined: the app was not ready.");
  auto done = context.quarantine_reported(*threat_id);
  if (!done) return failure("Not quarantined: " + done.error());
  return std::string(app_lib::state::kRecheckQuarantined);
}

}  // namespace actions_detail

std::expected<ToolOutcome, std::string> run_tool_by_full_path(std::string_view program,
                                                              std::span<const std::string> args) {
  auto ran = vulnerability::run_fix_tool(program, std::vector<std::string>(args.begin(), args.end()));
  if (!ran) return std::unexpected(ran.error());
  return ToolOutcome{ran->exit_code, std::move(ran->output)};
}

std::optional<std::string> wait_for_idle_scan(const engine::scanner::SharedScanState& scan_state,
                                              std::chrono::seconds limit) {
  using namespace actions_detail;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    bool busy = true;
    if (scan_state) {
      if (auto held = scan_state->lock()) {
        const auto status = (*held)->status;
        busy = status == engine::scanner::ScanStatus::Scanning || status == engine::scanner::ScanStatus::Paused;
      }
    } else {
      busy = false;
    }
    if (!busy) return std::nullopt;
    if (std::chrono::steady_clock::now() - start > limit) return std::string(kBusy);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

std::optional<std::string> start_scan(const ActionContext& context, std::string_view kind,
                                      const std::optional<std::vector<std::filesystem::path>>& folders) {
  using namespace actions_detail;
  if (!context.begin_scan) return std::string("Not done: the app was not ready.");
  if (auto started = context.begin_scan(kind, folders); !started) return started.error();
  if (context.scan_owner) (void)context.scan_owner->with([](std::optional<std::string>& owner) { owner.reset(); });
  return std::nullopt;
}

std::expected<std::string, std::string> cut_off(db::Database& db, network_cutoff::CutoffEngine* engine,
                                                const fleet::ConsoleAction& order) {
  using namespace actions_detail;
  auto done = network_cutoff::console_cut_off(engine, order.id, order.cutoff, DateTime::now());
  if (done) fleet::note_console_change(db, "cut this computer off the network.");
  return done;
}

std::expected<std::string, std::string> run_action(const ActionContext& context, const fleet::ConsoleAction& order) {
  using namespace actions_detail;
  const std::string& kind = order.kind;
  if (kind == "fix") return fix(context, order);
  if (kind == "scan") return scan(context, order);
  if (kind == "review") return review(context, order);
  if (kind == "checks") {
    if (context.state) fleet::forget_cached_readings(*context.state);
    return std::string("Its security checks run again with this report.");
  }
  if (kind == "locate") {
    if (!context.locate_slot) return failure("Not located: the app was not ready.");
    return fleet::locate::locate(*context.db, *context.locate_slot, context.locator, order.id);
  }
  if (kind == "cutoff") return cut_off(*context.db, context.cutoff.get(), order);
  if (kind == "release") {
    network_cutoff::CutoffEngine* engine = context.cutoff.get();
    const bool was_cut = engine && engine->is_cut_off();
    auto done = network_cutoff::console_release(engine, DateTime::now());
    if (done && was_cut) fleet::note_console_change(*context.db, "gave this computer its network back.");
    return done;
  }
  if (kind == "quarantine") return quarantine(context, order);
  return failure(kUnknownKind);
}

void run_actions(ActionContext context, std::vector<fleet::ConsoleAction> orders) {
  using namespace actions_detail;
  for (const auto& order : orders) {
    Outcome outcome = failure(kCouldNotFinish);
    try {
      outcome = run_action(context, order);
    } catch (const std::exception&) {
      outcome = failure(kCouldNotFinish);
    } catch (...) {
      outcome = failure(kCouldNotFinish);
    }
    log::logger(kTarget)->warn("console action {} ({}): {}", order.id, order.kind, outcome_debug(outcome));
    fleet::add_action_result(*context.db, fleet::ActionResult{order.id, outcome.has_value(),
                                                              outcome ? *outcome : outcome.error()});
  }
  if (context.state) context.state->raise_report_now();
}

void start_actions(ActionContext context, std::vector<fleet::ConsoleAction> orders) {
  using namespace actions_detail;
  auto started = platform::thread::spawn_detached("fleet-actions", [context, orders]() mutable {
    run_actions(std::move(context), std::move(orders));
  });
  if (!started) {
    log::logger(kTarget)->warn("The console's orders could not be started: {}", started.error().display());
    for (const auto& order : orders)
      fleet::add_action_result(*context.db,
                               fleet::ActionResult{order.id, false, std::string(kCouldNotFinish)});
  }
}

}  // namespace app_lib::fleet_actions
