// Pointing Windows at the filter: one rule in Windows' name resolution policy
// table for the namespace "." whose name servers are the filter's listening
// addresses, added and removed through PowerShell's DNS-client cmdlets, and a
// fall-back scheduled task that takes the rule out whenever the filter stops
// answering. The rule and the task are read back from the registry and the
// task store each time; this object keeps no state of its own.
//
// Every name, path and address enters a PowerShell command as a single-quoted
// literal with each single quote doubled (`ps_quote`), and in no other way.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "engine/web_protection/redirect.h"
#include "platform/registry/registry.h"

namespace app_lib::web_protection::redirect {

inline constexpr std::string_view kRuleNamespace = ".";
inline constexpr std::string_view kTaskName = "Web Protection fallback";
inline constexpr std::string_view kTaskFolder = "\\Corvantis\\";
inline constexpr std::string_view kScriptFile = "fallback.ps1";
inline constexpr std::string_view kTaskFile = "fallback-task.xml";
inline constexpr std::string_view kLocalRulesKey = "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DnsPolicyConfig";
inline constexpr std::string_view kPolicyRulesKey = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient\\DnsPolicyConfig";
inline constexpr std::chrono::seconds kPowerShellLimit{30};

std::string ps_quote(std::string_view text);

// Removes every rule whose Comment or DisplayName is the rule name, and no other.
std::string remove_rule_command();
// Registers the fall-back task from its definition file, replaces our rule
// with one naming the addresses, clears Windows' DNS cache; prints "ok" or
// "error: " and the message.
std::string point_script(const std::filesystem::path& task_file, const std::vector<asio::ip::address>& addresses);
std::string take_back_script(bool with_task);

// The fall-back script (25 lines, ASCII, line feeds) and its task definition.
std::string fallback_script();
std::string fallback_task_xml(const std::filesystem::path& script_file);

// The verdict of a PowerShell run from what it printed: its last non-empty
// line "ok" is success, "error: MESSAGE" fails with MESSAGE, any other line
// fails with that line; no output at all is "PowerShell did not finish".
std::expected<void, std::string> powershell_verdict(const std::optional<std::string>& output);

// Runs one script hidden (-NoProfile -NonInteractive -ExecutionPolicy Bypass
// -Command), 30 seconds at most; its standard output, none when it did not
// start or ran over.
std::optional<std::string> run_powershell(const std::string& script);

// The task store's path of the fall-back task: "\Corvantis\Web Protection fallback".
std::string task_path();

class WindowsRedirect final : public Redirect {
 public:
  using PowerShell = std::function<std::optional<std::string>(const std::string& script)>;
  // Whether the task's definition is in the task store.
  using TaskPresent = std::function<bool()>;

  WindowsRedirect(PowerShell powershell, platform::registry::Registry registry, TaskPresent task_present);
  // PowerShell itself, the machine's registry and task store.
  static std::shared_ptr<WindowsRedirect> for_this_computer();

  RedirectState read_state() override;
  std::expected<void, std::string> point(const std::filesystem::path& folder,
                                         const std::vector<asio::ip::address>& addresses) override;
  std::expected<void, std::string> take_back(bool with_task) override;

 private:
  PowerShell powershell_;
  platform::registry::Registry registry_;
  TaskPresent task_present_;
};

}  // namespace app_lib::web_protection::redirect
