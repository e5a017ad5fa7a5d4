/*
 * Turns the problems reported by the window into stored ones. Each entry is checked and converted
 * by from_window_problem, and the accepted ones go to the store in one batch. Refused entries are
 * dropped without a word, so the page gets null whether or not anything was kept.
 */
#include "app/commands/problems.h"

#include <array>
#include <vector>

#include "net/error_report/scrub.h"
#include "net/error_report/store.h"

namespace app_lib::commands::problems {

namespace {

constexpr std::array<std::string_view, 5> kPageKinds = {"screen", "script", "promise", "scan_answer_back",
                                                        "scan_not_answering"};

}  // namespace

std::optional<error_report::Problem> from_window_problem(const WindowProblem& entry) {
  bool known = false;
  for (auto kind : kPageKinds) known = known || entry.kind == kind;
  if (!known || !error_report::has_content(entry.message)) return std::nullopt;
  const auto level = entry.level && *entry.level == "warning" ? error_report::ProblemLevel::Warning
                                                              : error_report::ProblemLevel::Error;
  auto problem = error_report::Problem::create(level, entry.kind, entry.message);
  // The with_ calls are made on a moved problem and return the result, so it must be assigned back
  // each time.
  if (entry.detail) problem = std::move(problem).with_detail(*entry.detail);
  if (entry.screen) problem = std::move(problem).with_screen(*entry.screen);
  // An absent count and a sent 0 both become 1, and 25000 becomes 10000.
  problem.count = std::min(entry.count.value_or(1) == 0 ? 1 : entry.count.value_or(1), kMaxCount);
  if (entry.context) {
    for (const auto& [key, value] : *entry.context) problem = std::move(problem).with_value(key, value);
  }
  return problem;
}

ipc::Answer report_problems(ipc::Invoke& call) {
  auto entries = call.arg<std::vector<WindowProblem>>("problems");
  if (!entries) return std::unexpected(entries.error());
  // The cap applies before the check: if the first 20 of 25 entries are refused, nothing is
  // recorded and the last 5 are not looked at.
  const std::size_t used = std::min(entries->size(), kEntriesPerCall);
  std::vector<error_report::Problem> problems;
  for (std::size_t i = 0; i < used; ++i) {
    if (auto problem = from_window_problem((*entries)[i])) problems.push_back(std::move(*problem));
  }
  // One save of the store for the whole call.
  error_report::record_problems(std::move(problems));
  return json::Value();
}

void register_commands(CommandTable& table) {
  // Each call is a file write: off the thread that delivers calls.
  table.add("report_problems", CommandKind::Blocking, report_problems);
}

}  // namespace app_lib::commands::problems
