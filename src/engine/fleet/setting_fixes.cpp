#include "engine/fleet/setting_fixes.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/security_checks/runner.h"
#include "platform/process/hidden_run.h"

namespace app_lib::fleet_actions {
namespace {

std::expected<void, std::string> turn_on_auto_updates(const RunTool& run);

const std::vector<SettingFix>& fix_table() {
  static const std::vector<SettingFix> table = {
      {"password_policy",
       {{"net", {"accounts", "/minpwlen:8"}, true}},
       "set the minimum password length on this computer to 8 characters. It applies the next time a "
       "password is "
       "set.",
       "Minimum password length set to 8 characters."},
      {"guest_account",
       {{"net", {"user", "Guest", "/active:no"}, true}},
       "switched off the Guest account on this computer.",
       "Guest account switched off."},
      {"firewall",
       {{"netsh", {"advfirewall", "set", "allprofiles", "state", "on"}, true}},
       "switched the firewall on for every network on this computer.",
       "Firewall switched on for every network."},
      {"remote_desktop",
       {{"reg",
         {"add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "/v", "fDenyTSConnections",
          "/t", "REG_DWORD", "/d", "1", "/f"},
         true}},
       "switched Remote Desktop off on this computer: other computers can no longer connect to it.",
       "Remote Desktop switched off."},
      // The update service as the security check reads it: unattended
      // upgrades, configured and started as the person's own fix does.
      {"auto_updates",
       {},
       "switched automatic updates back on on this computer.",
       "Automatic updates switched back on.",
       turn_on_auto_updates},
  };
  return table;
}

// The first line with something on it besides blanks.
std::optional<std::string> first_said_line(std::string_view output) {
  while (!output.empty()) {
    const auto end = output.find('\n');
    auto line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::trim_ascii(line).empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::expected<void, std::string> turn_on_auto_updates(const RunTool& run) {
  const auto tool =
      [&](std::string_view program,
          const std::vector<std::string>& args) -> std::expected<vulnerability::ToolRun, std::string> {
    auto ran = run(program, args);
    if (!ran) return std::unexpected(ran.error());
    return vulnerability::ToolRun{ran->exit_code, std::move(ran->output)};
  };
  auto done = vulnerability::turn_on_auto_updates(tool, ".");
  if (!done) return std::unexpected(std::string(kNotMade) + done.error());
  return {};
}

}  // namespace

std::span<const SettingFix> setting_fixes() { return fix_table(); }

const SettingFix* find_setting_fix(std::string_view word) {
  const auto& table = fix_table();
  const auto found = std::find_if(table.begin(), table.end(), [&](const SettingFix& f) { return f.word == word; });
  return found == table.end() ? nullptr : &*found;
}

std::expected<void, std::string> apply_setting_fix(const SettingFix& fix, const RunTool& run) {
  if (fix.apply) return fix.apply(run);
  for (const FixCommand& command : fix.commands) {
    auto ran = run(command.program, command.args);
    if (!ran) return std::unexpected(std::string(kNotMade) + ran.error());
    if (!command.must_succeed) continue;
    if (!ran->exit_code)
      return std::unexpected(fmt::format("{}{} did not finish within {} seconds", kNotMade, command.program,
                                         vulnerability::kFixToolLimit.count()));
    if (*ran->exit_code == 0) continue;
    const auto reason = first_said_line(ran->output)
                            .value_or(fmt::format("{} ended with {}", command.program,
                                                  hidden::exit_code_text(*ran->exit_code)));
    return std::unexpected(std::string(kNotMade) + reason);
  }
  return {};
}

}  // namespace app_lib::fleet_actions
