// Running the Windows tools the firewall code reads and changes the firewall
// with (`netsh`, `powershell`): started hidden, each argument passed on its
// own, always under a time limit, and their output decoded as UTF-8 with
// replacement. Also the command line that Windows would be given for them,
// quoted so that every argument reaches the tool as one item.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::engine::firewall {

// How long the status readers wait for a tool.
inline constexpr std::chrono::seconds kStatusToolLimit{15};
// How long the rule listing waits for `netsh`.
inline constexpr std::chrono::seconds kListToolLimit{30};
// How long a change (switch, add, delete) waits for `netsh` before it is
// ended and the change is reported as failed.
inline constexpr std::chrono::seconds kChangeToolLimit{60};

// One argument quoted by the standard Windows rule: wrapped in double quotes
// when it is empty or holds a blank or a tab; inside, a double quote becomes
// \" and every run of backslashes that comes before a double quote (or before
// the closing quote) is doubled.
std::string quote_windows_arg(std::string_view arg);
// The program and the arguments joined into one Windows command line.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string tool_text(const std::vector<std::uint8_t>& bytes);

// What one finished run of a tool gave.
struct ToolRun {
  std::int32_t status = 0;
  std::string out;  // standard output as text
  // Standard error as text, when the runner collects it; the standard output
  // when that is empty, so a tool that says why on its output is shown.
  std::string err;
};

// Runs the tool of that name from the tools folder with these arguments, at
// most `limit`. Nothing when it could not be started or did not end in time
// (it is then ended).
std::optional<ToolRun> run_tool(std::string_view tool, const std::vector<std::string>& args,
                                std::chrono::nanoseconds limit);

// Where a change is made when this process may not make it itself: the
// desktop app hands it to the protection service, which makes it as root once
// an administrator approved it. What the run gave, or why the change was not
// made (the approval declined, the service's refusal).
using ChangeRoute = std::function<std::expected<ToolRun, std::string>(const std::vector<std::string>& args)>;

// Whether the netsh arguments are one change of the firewall: the switch of
// every profile ("advfirewall set allprofiles state on|off"), or adding,
// deleting or changing a rule ("advfirewall firewall add|delete|set rule ...").
bool is_change(const std::vector<std::string>& args);

// What a change was made by.
struct ChangeRun {
  std::optional<ToolRun> ran;  // none when netsh did not start or finish in time
  bool by_root = false;        // made by root (this process, or the service)
};
// Makes one change through the route when one is given, else with this
// process's own netsh (at most kChangeToolLimit): the run, or the route's
// sentence when it could not make it.
std::expected<ChangeRun, std::string> run_change(const std::vector<std::string>& args, const ChangeRoute& route);

// Why a change that `netsh` refused failed, as "Failed to {what}: ...": when
// the change ran as root (`root`), what the tool said (its first line, else
// its exit code), as rights are not what is missing; otherwise that changing
// the firewall needs root.
std::string change_refused(std::string_view what, const ToolRun& ran, bool root);

// The ASCII lower-case form of the text.
std::string lower_ascii(std::string_view text);
// The text with white space (Unicode's White_Space characters) removed from
// both ends.
std::string_view trim_space(std::string_view text);
// Whether the text holds a control character (U+0000-U+001F, U+007F-U+009F)
// or one of the characters of `also`.
bool has_control_char(std::string_view text, std::u32string_view also = {});
// The lines of tool output: split at "\n", one "\r" dropped at each end.
std::vector<std::string_view> output_lines(std::string_view text);

}  // namespace app_lib::engine::firewall
