// The front end's own problems (script errors, failed promises, scan answers
// that never came): the command `report_problems` turns each entry into a
// problem and stores it like any other.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "app/ipc.h"
#include "app/router.h"
#include "base/records/problem.h"

namespace app_lib::commands::problems {

// One entry of the `problems` argument.
struct WindowProblem {
  std::string kind;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> level;
  std::optional<std::string> screen;
  std::optional<std::map<std::string, json::Value>> context;
  std::optional<std::uint32_t> count;
  bool operator==(const WindowProblem&) const = default;
};

// At most this many entries of one call are used.
inline constexpr std::size_t kEntriesPerCall = 20;
inline constexpr std::uint32_t kMaxCount = 10000;

// The problem of one entry: refused (nothing) for a kind other than "screen",
// "script", "promise", "scan_answer_back", "scan_not_answering" or a blank
// message. Level warning only for exactly "warning"; count 1 when absent or
// 0, at most 10000; the page's context through `Problem::with_value`.
std::optional<error_report::Problem> from_window_problem(const WindowProblem& entry);

// `report_problems` {problems: [WindowProblem]}: records the problems of the
// first 20 entries, one merge and one file write each; answers null. An
// argument that does not read fails with the shell's argument error and
// records nothing.
ipc::Answer report_problems(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::problems

template <>
struct app_lib::codec::RecordInfo<app_lib::commands::problems::WindowProblem> {
  using T = app_lib::commands::problems::WindowProblem;
  static constexpr std::string_view name = "WindowProblem";
  static constexpr auto fields =
      std::tuple{field("kind", &T::kind),   field("message", &T::message), field("detail", &T::detail),
                 field("level", &T::level), field("screen", &T::screen),   field("context", &T::context),
                 field("count", &T::count)};
};
