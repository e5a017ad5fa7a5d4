// The console's orders: setting fixes, scans, reviews, re-checks, locating the
// laptop, network cut-off and release, quarantine. A batch runs on a thread of
// its own ("fleet-actions"); each order runs once, its result is kept (and the
// order dropped from the pending ones) for the next report, and the report-now
// signal is raised when the batch is done.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/console_answers.h"
#include "engine/fleet/report_state.h"
#include "engine/scanner/driver.h"
#include "engine/usage/fleet_locate.h"

namespace app_lib::db {
class Database;
}
namespace app_lib::network_cutoff {
class CutoffEngine;
}

namespace app_lib::fleet_actions {

// How a fix starts a Windows tool: always by its full path in the system's
// tools folder, never by a bare name found on a search path.
struct ToolOutcome {
  std::optional<int> exit_code;  // none: it did not finish in time
  std::string output;            // standard output then error output
};
using RunTool =
    std::function<std::expected<ToolOutcome, std::string>(std::string_view program, std::span<const std::string> args)>;
// The default: the tool by its full path, ended after 60 s.
std::expected<ToolOutcome, std::string> run_tool_by_full_path(std::string_view program,
                                                              std::span<const std::string> args);

// What the orders run with; built by the cycle that starts the worker.
struct ActionContext {
  db::Database* db = nullptr;
  std::shared_ptr<fleet::FleetReportState> state;
  engine::scanner::SharedScanState scan_state;
  // Starts a scan of the kind ("quick" or "full"), over the folders when given.
  std::function<std::expected<void, std::string>(std::string_view kind,
                                                 const std::optional<std::vector<std::filesystem::path>>& folders)>
      begin_scan;
  std::optional<std::vector<std::filesystem::path>> quick_scan_folders;  // the service's, for signed-in people
  std::shared_ptr<Guarded<std::optional<std::string>>> scan_owner;       // the service only
  // Re-checks a reported finding and quarantines it.
  std::function<std::expected<std::string, std::string>(std::string_view threat_id)> quarantine_reported;
  std::shared_ptr<fleet::locate::LocateSlot> locate_slot;
  fleet::locate::Locator locator;
  std::shared_ptr<network_cutoff::CutoffEngine> cutoff;  // the service only
  RunTool run_tool = run_tool_by_full_path;
};

// Runs the orders one after the other, each result kept as it comes.
void run_actions(ActionContext context, std::vector<fleet::ConsoleAction> orders);
// Starts `run_actions` on its own thread and does not wait for it.
void start_actions(ActionContext context, std::vector<fleet::ConsoleAction> orders);

// One order: success or failure, each with its text.
std::expected<std::string, std::string> run_action(const ActionContext& context, const fleet::ConsoleAction& order);

// Nothing when no scan runs or is paused (waiting up to `limit` in 1 s steps);
// else the text that the order was not done.
std::optional<std::string> wait_for_idle_scan(const engine::scanner::SharedScanState& scan_state,
                                              std::chrono::seconds limit);

std::optional<std::string> start_scan(const ActionContext& context, std::string_view kind,
                                      const std::optional<std::vector<std::filesystem::path>>& folders);

std::expected<std::string, std::string> cut_off(db::Database& db, network_cutoff::CutoffEngine* engine,
                                                const fleet::ConsoleAction& order);

}  // namespace app_lib::fleet_actions
