// The fleet report's assembly: everything the reporting process knows turned
// into one `FleetReport`, with what the report carries that the report cycle
// marks or forgets once the console has acknowledged it. The assembly never
// fails: a source that cannot be read gives its empty value.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/records/fleet.h"
#include "base/records/network.h"
#include "base/records/overview.h"
#include "base/records/scan.h"
#include "engine/fleet/programs.h"
#include "engine/fleet/report_sections.h"
#include "engine/fleet/report_state.h"
#include "engine/fleet/status.h"
#include "engine/usage/sharing.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::fleet {

// What the caller hands to the assembly. The desktop app gives no web or
// cut-off summary, its own temporary folder, admits every row and is open.
struct ReportInputs {
  db::Database* db = nullptr;
  std::shared_ptr<FleetReportState> state;
  std::optional<engine::scanner::AppStats> stats;
  std::optional<engine::scanner::Overview> protection;
  std::vector<std::filesystem::path> check_folders;
  std::optional<ReportWebProtection> web_protection;
  std::optional<ReportNetworkCutoff> network_cutoff;
  AdmitsRow admits = [](const db::ThreatLogEntry&) { return true; };
  bool app_open = true;
  // The threat database's signature count text ("1,234,567"), when known.
  std::optional<std::string> definitions;
  // Runs the security checks over the check folders: all of them when `only`
  // is empty, else those ids. The program's own runner when left empty.
  std::function<std::vector<vulnerability::SecurityCheck>(const std::vector<std::string>& only)> run_checks;
};

// What a report carried, for the steps after its acknowledgement.
struct Carried {
  std::optional<std::string> programs_digest;
  std::optional<std::string> watching_digest;
  usage_company::Marks usage_marks;
  std::optional<locate::Location> location;
  std::vector<ActionResult> action_results;
  std::vector<QuickFixRun> quick_fixes;
  std::vector<WebBlock> web_blocks;
  std::vector<ReportThreat> threats;
  std::vector<std::string> reviewed_alerts;
};

struct AssembledReport {
  FleetReport body;
  Carried carried;
};

// Builds the report. The device-health reading and a run of the security
// checks run on worker threads and are waited for; at most one of each.
AssembledReport report(const ReportInputs& inputs);

// The refresh of the Windows Update summary (at most one at a time, on its own
// thread, 300 s at most); stores its result and clears the refresh flag.
void windows_update_summary(const std::shared_ptr<FleetReportState>& state);

// The rows of the protection modules from the protection status.
std::vector<ReportModule> module_rows(const std::optional<engine::scanner::Overview>& protection);
// The report's check rows (at most 50) from a run of the security checks.
std::vector<ReportCheck> check_rows(const vulnerability::SecurityChecks& run);
// A re-check of the rows that came back unknown merged into the cached run.
vulnerability::SecurityChecks merge_check_results(const vulnerability::SecurityChecks& cached, const vulnerability::SecurityChecks& rechecked);
// The rows not sent before first, then those sent, each in their order.
std::vector<ReportThreat> split_threats_by_sent(std::vector<ReportThreat> rows, const std::set<std::string>& sent);

}  // namespace app_lib::fleet
