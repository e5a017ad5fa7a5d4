// The list of the twelve security checks, the runner that starts them side
// by side and waits at most 20 seconds for all of them, the report that the
// Security checks page shows, and the automatic fixes that six checks offer.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/results.h"
#include "engine/security_checks/checks.h"

namespace app_lib::vulnerability {

inline constexpr std::chrono::seconds kRunLimit{20};
// Every fix's tool is ended when it has not finished in this time.
inline constexpr std::chrono::seconds kFixToolLimit{60};

struct CheckDefinition {
  std::string id;
  std::string category;
  std::string name;
  std::string severity;
  // Runs the check; may block, and may end by throwing (no row).
  std::function<SecurityCheck()> check;
};

// The twelve definitions in their order; temp_files measures `folders`, and
// the firewall row reads the firewall through `firewall` (read here when
// empty).
std::vector<CheckDefinition> check_list(std::vector<std::filesystem::path> folders,
                                        engine::firewall::ReadingRoute firewall = {});

// One row per definition, in order: a filled slot gives its row; an empty one
// an Unknown row that says why (the time limit passed, or the check stopped).
std::vector<SecurityCheck> run_checks(const std::vector<CheckDefinition>& checks,
                                      const std::vector<std::optional<SecurityCheck>>& results, bool timed_out,
                                      std::uint32_t limit_seconds);

// Starts every check on its own thread "check-{id}" and collects the rows for
// at most `limit`; threads left running are never joined and their rows are
// dropped.
std::vector<SecurityCheck> run_all(const std::vector<CheckDefinition>& list,
                                   std::chrono::nanoseconds limit = kRunLimit);

// The summary of these rows: `total_checks` the number of rows; `passed`,
// `warnings`, `critical` and `not_checked` the rows whose status is Pass,
// Warning, Fail and Unknown; `score` 10 points per Pass and 5 per Warning,
// times 100, divided by ten times the number of rows (0 with no rows).
SecurityChecks summarize(std::vector<SecurityCheck> checks);

// A report with newer readings: each newer check takes the place of the
// report's check with its id when that one is Unknown; the other newer checks
// are dropped. Totals and score are computed again.
SecurityChecks merge_security_report(SecurityChecks report, std::span<const SecurityCheck> newer);

// The answer of `check_vulnerabilities`: the process's Temp folder, the list
// (its firewall row read through `firewall`), the run and the summary.
SecurityChecks report(engine::firewall::ReadingRoute firewall = {});

// ---- Fixes ----

// How a fix starts a tool: its exit code, "the tool did not finish" as none,
// or the text of why it could not start.
struct ToolRun {
  std::optional<std::int32_t> exit_code;  // none: ended at the time limit
  std::string output;                     // standard output, read as UTF-8
};
using FixTool = std::function<std::expected<ToolRun, std::string>(std::string_view tool,
                                                                  const std::vector<std::string>& args)>;
// The tools folder's programs, started hidden with kFixToolLimit.
std::expected<ToolRun, std::string> run_fix_tool(std::string_view tool, const std::vector<std::string>& args);

// The automatic fix of a check, by its exact id: the success sentence or the
// error sentence. `temp_folder` is the Temp folder the temp_files fix empties.
std::expected<std::string, std::string> fix(std::string_view check_id, const std::filesystem::path& temp_folder,
                                            const FixTool& tool = run_fix_tool);
// With the process's Temp folder.
std::expected<std::string, std::string> fix(std::string_view check_id);

// Turns this computer's automatic updates on as the auto_updates check reads
// them: its update service, unattended upgrades, configured (APT's periodic
// settings) and started (the daily timer), through `tool`. The sentence of
// what was done, or of why not; the sentence for a computer without
// unattended-upgrades ends with `after_install`, what the caller's person
// does next (", then press Fix again.").
std::expected<std::string, std::string> turn_on_auto_updates(const FixTool& tool,
                                                             std::string_view after_install);

// The temp_files fix: removes the entries directly in the folder by the junk
// cleaner's rules (optimizer::clean_temp_root): what is recent or in use stays,
// a folder holding anything recent, in use, a link or a live socket stays
// whole, and a link is removed itself and never followed, so nothing outside
// the folder is touched.
std::expected<std::string, std::string> clean_temp_folder(const std::filesystem::path& folder);

// The person's Temp folder: TMP, else TEMP, each only when it names a folder of
// the person's own; else the person's own fall-back (platform::person_temp_folder),
// never the temporary folder all accounts share.
std::filesystem::path temp_folder();

}  // namespace app_lib::vulnerability
