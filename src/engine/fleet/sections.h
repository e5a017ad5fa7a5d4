// What the next fleet report is to carry and what earlier reports carried,
// kept in the shared settings table between reports: the sites web protection
// stopped, the quick fixes run, the results of the console's orders, the notes
// of settings the console changed, the orders already taken, the threats sent
// and the reviewed alerts not yet told.
//
// Every list is read, changed and written in one write transaction, so the
// request threads, the report cycle and the other process never lose each
// other's changes. A stored list with an element that does not read keeps the
// elements that do; the whole stored text is set aside under "<key>.unreadable"
// before the list is written again, so nothing unsent is thrown away.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/console.h"
#include "base/records/console_answers.h"
#include "base/records/fleet.h"
#include "base/records/quick_fix.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::fleet {

inline constexpr std::string_view kWebBlocksKey = "fleet_web_blocks";          // 200 newest, one per ref
inline constexpr std::string_view kQuickFixesKey = "fleet_quick_fixes";        // 50 newest, one per id
inline constexpr std::string_view kActionResultsKey = "fleet_action_results";  // 200 newest, one per id
inline constexpr std::string_view kActionsTakenKey = "fleet_actions_taken";    // 200 newest ids
inline constexpr std::string_view kActionsPendingKey = "fleet_actions_pending";  // orders taken, not finished
inline constexpr std::string_view kConsoleChangesKey = "fleet_console_changes";  // 20 newest
inline constexpr std::string_view kThreatsSentKey = "fleet_threats_sent";        // 2000 newest keys
inline constexpr std::string_view kReviewsToSendKey = "fleet_reviews_to_send";   // 2000 newest ids
inline constexpr std::string_view kReviewsSeededKey = "fleet_reviews_seeded";
inline constexpr std::string_view kWebProtectionCompanyKey = "fleet_web_protection_company";

// ---- reading a store (nothing stored reads as the empty list) ---------------------
std::vector<WebBlock> web_blocks(db::Database& db);
std::vector<QuickFixRun> quick_fix_runs(db::Database& db);
std::vector<ActionResult> action_results(db::Database& db);
std::vector<ConsoleChange> console_changes(db::Database& db);
std::vector<std::string> reviews_to_send(db::Database& db);
// The threat keys ("{action}:{ref}") that acknowledged reports carried.
std::set<std::string> threats_sent(db::Database& db);

// ---- adding to a store ----------------------------------------------------------

// Keeps a stopped site for the next report while this computer is enrolled
// (its token opens); a block with the same `ref` moves to the end.
bool add_web_block(db::Database& db, const WebBlock& block);
// Keeps a quick-fix run while enrolled; a run with the same `id` replaces it.
bool add_quick_fix_run(db::Database& db, const QuickFixRun& run);
// Keeps a note for the person: "{company} {text}", the company being "Your
// company" when no name is kept; with a new id and the time in UTC.
void note_console_change(db::Database& db, std::string_view text);
// Queues a finding the person marked reviewed for the console, only while the
// console knows this computer (`fleet_device_id` set): the id cut to 56
// characters, once, the 2000 newest kept.
void queue_reviewed_finding(db::Database& db, std::string_view id);

// ---- the console's orders -------------------------------------------------------

// The orders not taken before, in the console's order, each id once however
// often the answer names it (its first order runs). In one transaction they
// are recorded as taken (200 newest ids) and as pending, so that an order runs
// at most once and a process that ends before it finishes still leaves a trace.
std::vector<ConsoleAction> new_console_actions(db::Database& db, std::span<const ConsoleAction> actions);
// Keeps an order's result (one per `id`, the 200 newest) whether enrolled or
// not, and drops the order from the pending ones, in one transaction.
void add_action_result(db::Database& db, const ActionResult& result);
// The orders a previous run took and never finished (the process ended while
// they ran). Each gets a failed result at the next start of the report loop
// and is never run again.
std::vector<ConsoleAction> orphaned_actions(db::Database& db);

// Detail of the failed result of an order that was taken and never finished.
inline constexpr std::string_view kStoppedBeforeFinishedText =
    "Not done: Corvantis stopped on this computer before it finished this. Ask again if it is still needed.";
// Detail of the failed result of an order that could not be given to a worker.
inline constexpr std::string_view kAppNotReadyText = "Not done: the app was not ready.";

// ---- after an acknowledged report -------------------------------------------------
void mark_threats_sent(db::Database& db, std::span<const ReportThreat> rows);
void forget_sent_action_results(db::Database& db, std::span<const ActionResult> sent);
void forget_sent_quick_fixes(db::Database& db, std::span<const QuickFixRun> sent);
void forget_sent_web_blocks(db::Database& db, std::span<const WebBlock> sent);
void forget_sent_reviews(db::Database& db, std::span<const std::string> sent);

// The threat key of a report row: "{action}:{ref}".
std::string threat_key(const ReportThreat& row);

}  // namespace app_lib::fleet
