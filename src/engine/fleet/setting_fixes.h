// The settings of this computer the company console may have put back to
// their safe value: each setting's word, the tools that apply it, the note the person is
// shown and the text the console is sent back. The tools are started by
// their full path in the system's tools folder, never looked up by name, so
// that no program planted earlier in a search path runs in their place.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fleet/actions.h"

namespace app_lib::fleet_actions {

struct FixCommand {
  std::string_view program;
  std::vector<std::string> args;
  bool must_succeed = true;
};

struct SettingFix {
  std::string_view word;
  std::vector<FixCommand> commands;
  std::string_view phrase;  // the person's note, after the company's name
  std::string_view done;    // what the console is told
  // Where the setting takes more than tools run in order, the step that
  // makes it (in place of `commands`); its failure is the whole sentence.
  std::function<std::expected<void, std::string>(const RunTool&)> apply;
};

// The settings in the program's order.
std::span<const SettingFix> setting_fixes();
// The setting of this exact word; none for any other.
const SettingFix* find_setting_fix(std::string_view word);

inline constexpr std::string_view kNotMade = "The system did not make the change: ";

// Runs the setting's commands in order and stops at the first that fails: a
// tool that cannot be started, or one that must succeed and ends with
// another code than 0 (the reason is the first line it printed, else
// "{program} ended with exit code: N"). The failure is the whole sentence.
std::expected<void, std::string> apply_setting_fix(const SettingFix& fix, const RunTool& run);

}  // namespace app_lib::fleet_actions
