#include "engine/fleet/sections.h"

// Bodies follow in the next change.

namespace app_lib::fleet {

std::vector<WebBlock> web_blocks(db::Database&) { return {}; }
std::vector<QuickFixRun> quick_fix_runs(db::Database&) { return {}; }
std::vector<ActionResult> action_results(db::Database&) { return {}; }
std::vector<ConsoleChange> console_changes(db::Database&) { return {}; }
std::vector<std::string> reviews_to_send(db::Database&) { return {}; }
std::set<std::string> threats_sent(db::Database&) { return {}; }
bool add_web_block(db::Database&, const WebBlock&) { return false; }
bool add_quick_fix_run(db::Database&, const QuickFixRun&) { return false; }
void add_action_result(db::Database&, const ActionResult&) {}
void note_console_change(db::Database&, std::string_view) {}
void queue_reviewed_finding(db::Database&, std::string_view) {}
std::vector<ConsoleAction> new_console_actions(db::Database&, std::span<const ConsoleAction> actions) {
  return {actions.begin(), actions.end()};
}
void finish_action(db::Database&, const ActionResult&) {}
std::vector<ConsoleAction> orphaned_actions(db::Database&) { return {}; }
void mark_threats_sent(db::Database&, std::span<const ReportThreat>) {}
void forget_sent_action_results(db::Database&, std::span<const ActionResult>) {}
void forget_sent_quick_fixes(db::Database&, std::span<const QuickFixRun>) {}
void forget_sent_web_blocks(db::Database&, std::span<const WebBlock>) {}
void forget_sent_reviews(db::Database&, std::span<const std::string>) {}
std::string threat_key(const ReportThreat& row) { return row.action + ":" + row.ref; }

}  // namespace app_lib::fleet
