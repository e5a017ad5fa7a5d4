#include "engine/web_protection/windows_redirect.h"

#include <fstream>
#include <system_error>

#include "base/shared.h"
#include "engine/web_protection/names.h"
#include "platform/process/hidden_run.h"
#include "platform/system/paths.h"
#include "platform/registry/task_store.h"

namespace app_lib::web_protection::redirect {

namespace windows_redirect_detail {

constexpr std::string_view kTaskDescription = kFallbackDescription;

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::expected<void, std::string> write_whole(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  out << text;
  out.flush();
  if (!out) return std::unexpected(std::string("the disk refused the write"));
  return {};
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace windows_redirect_detail

std::string ps_quote(std::string_view text) {
  return "'" + windows_redirect_detail::replace_all(std::string(text), "'", "''") + "'";
}

std::string task_path() { return std::string(kTaskFolder) + std::string(kTaskName); }

std::string remove_rule_command() {
  const auto rule = ps_quote(kRuleName);
  return "Get-DnsClientNrptRule | Where-Object { $_.Comment -eq " + rule + " -or $_.DisplayName -eq " + rule +
         " } | ForEach-Object { Remove-DnsClientNrptRule -Name $_.Name -Force }";
}

std::string point_script(const std::filesystem::path& task_file, const std::vector<asio::ip::address>& addresses) {
  std::string servers;
  for (const auto& a : addresses) servers += (servers.empty() ? "" : ",") + ps_quote(a.to_string());
  const auto rule = ps_quote(kRuleName);
  return "$ErrorActionPreference = 'Stop'; try { Register-ScheduledTask -Xml (Get-Content -Raw -LiteralPath " +
         ps_quote(task_file.string()) + ") -TaskName " + ps_quote(kTaskName) + " -TaskPath " + ps_quote(kTaskFolder) +
         " -Force | Out-Null; " + remove_rule_command() + "; Add-DnsClientNrptRule -Namespace '.' -NameServers @(" +
         servers + ") -Comment " + rule + " -DisplayName " + rule +
         "; Clear-DnsClientCache; 'ok' } catch { 'error: ' + $_.Exception.Message }";
}

std::string take_back_script(bool with_task) {
  const std::string task = with_task ? "Unregister-ScheduledTask -TaskName " + ps_quote(kTaskName) + " -TaskPath " +
                                           ps_quote(kTaskFolder) + " -Confirm:$false -ErrorAction SilentlyContinue; "
                                     : std::string();
  return "$ErrorActionPreference = 'Stop'; try { " + remove_rule_command() + "; Clear-DnsClientCache; " + task +
         "'ok' } catch { 'error: ' + $_.Exception.Message }";
}

std::string fallback_script() {
  const std::string lines[] = {
      "# Corvantis Web Protection: the fall-back (CV-WEB-001). Windows runs this every minute and at start-up, as SYSTEM.",
      "# While a rule in Windows' name resolution policy sends this computer's DNS lookups to Corvantis's filter, this",
      "# checks that the filter answers, and takes the rule out if it does not, so the computer is never left without DNS.",
      "$rule = " + ps_quote(kRuleName),
      "$ours = @(Get-DnsClientNrptRule -ErrorAction SilentlyContinue | Where-Object { $_.Comment -eq $rule -or $_.DisplayName -eq $rule })",
      "if ($ours.Count -eq 0) { exit 0 }",
      "$server = @($ours[0].NameServers)[0]",
      "if (-not $server) { $server = '127.0.0.1' }",
      "$answers = $false",
      "foreach ($try in 1..3) {",
      "    # A name of its own each time, so no cache can answer for the filter: only the filter says 0.0.0.0 for it.",
      "    $name = 'check-' + (Get-Random) + '." + std::string(kTestName) + "'",
      "    try {",
      "        $reply = Resolve-DnsName -Name $name -Type A -Server $server -DnsOnly -NoHostsFile -QuickTimeout -ErrorAction Stop",
      "        if (@($reply | Where-Object { $_.IPAddress -eq '0.0.0.0' }).Count -gt 0) { $answers = $true; break }",
      "    } catch { }",
      "    Start-Sleep -Seconds 2",
      "}",
      "if (-not $answers) {",
      "    $ours | ForEach-Object { Remove-DnsClientNrptRule -Name $_.Name -Force -ErrorAction SilentlyContinue }",
      "    Clear-DnsClientCache",
      "    $log = Join-Path $PSScriptRoot 'fallback.log'",
      "    if ((Test-Path -LiteralPath $log) -and (Get-Item -LiteralPath $log).Length -gt 65536) { Remove-Item -LiteralPath $log -Force }",
      "    Add-Content -LiteralPath $log -Value ((Get-Date).ToUniversalTime().ToString('yyyy-MM-ddTHH:mm:ssZ') + ' the filter did not answer: Windows uses the network''s own DNS servers again')",
      "}",
  };
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string fallback_task_xml(const std::filesystem::path& script_file) {
  const std::string arguments = "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -File \"" +
                                script_file.string() + "\"";
  std::string x;
  x += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
  x += "  <RegistrationInfo>\n";
  x += "    <Author>Corvantis</Author>\n";
  x += "    <Description>" + std::string(windows_redirect_detail::kTaskDescription) + "</Description>\n";
  x += "  </RegistrationInfo>\n";
  x += "  <Triggers>\n";
  x += "    <BootTrigger>\n      <Enabled>true</Enabled>\n    </BootTrigger>\n";
  x += "    <TimeTrigger>\n";
  x += "      <Repetition>\n        <Interval>PT1M</Interval>\n        <StopAtDurationEnd>false</StopAtDurationEnd>\n"
       "      </Repetition>\n";
  x += "      <StartBoundary>2026-01-01T00:00:00</StartBoundary>\n      <Enabled>true</Enabled>\n";
  x += "    </TimeTrigger>\n";
  x += "  </Triggers>\n";
  x += "  <Principals>\n    <Principal id=\"Author\">\n      <UserId>S-1-5-18</UserId>\n"
       "      <RunLevel>HighestAvailable</RunLevel>\n    </Principal>\n  </Principals>\n";
  x += "  <Settings>\n";
  const std::pair<std::string_view, std::string_view> settings[] = {
      {"MultipleInstancesPolicy", "IgnoreNew"}, {"DisallowStartIfOnBatteries", "false"},
      {"StopIfGoingOnBatteries", "false"},      {"AllowHardTerminate", "true"},
      {"StartWhenAvailable", "true"},           {"RunOnlyIfNetworkAvailable", "false"},
      {"AllowStartOnDemand", "true"},           {"Enabled", "true"},
      {"Hidden", "true"},                       {"RunOnlyIfIdle", "false"},
      {"WakeToRun", "false"},                   {"ExecutionTimeLimit", "PT1M"},
      {"Priority", "7"},
  };
  for (const auto& [name, value] : settings)
    x += "    <" + std::string(name) + ">" + std::string(value) + "</" + std::string(name) + ">\n";
  x += "  </Settings>\n";
  x += "  <Actions Context=\"Author\">\n    <Exec>\n";
  x += "      <Command>%SystemRoot%\\System32\\WindowsPowerShell\\v1.0\\powershell.exe</Command>\n";
  x += "      <Arguments>" + windows_redirect_detail::xml_escaped(arguments) + "</Arguments>\n";
  x += "    </Exec>\n  </Actions>\n";
  x += "</Task>\n";
  return x;
}

std::expected<void, std::string> powershell_verdict(const std::optional<std::string>& output) {
  if (!output) return std::unexpected(std::string("PowerShell did not finish"));
  std::string_view rest = *output;
  while (!rest.empty()) {
    const auto newline = rest.rfind('\n', rest.size() - 1);
    std::string_view line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(0, newline);
    line = text::trim_ascii(line);
    if (line.empty()) continue;
    if (line == "ok") return {};
    if (line.starts_with("error: ")) return std::unexpected(std::string(line.substr(7)));
    if (line == "error:") return std::unexpected(std::string());
    return std::unexpected(std::string(line));
  }
  return std::unexpected(std::string("PowerShell said nothing"));
}

std::optional<std::string> run_powershell(const std::string& script) {
  hidden::Command command;
  const auto full = hidden::tool_path("WindowsPowerShell\\v1.0\\powershell.exe");
  std::error_code ec;
  command.program = std::filesystem::is_regular_file(full, ec) ? full : std::filesystem::path("powershell");
  command.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
  command.creation_flags = hidden::kCreateNoWindow;
  auto out = hidden::run_with_timeout(std::move(command), kPowerShellLimit);
  if (!out) return std::nullopt;
  return text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(out->stdout_bytes.data()), out->stdout_bytes.size()));
}

WindowsRedirect::WindowsRedirect(PowerShell powershell, platform::registry::Registry registry,
                                 TaskPresent task_present)
    : powershell_(std::move(powershell)), registry_(std::move(registry)), task_present_(std::move(task_present)) {}

std::shared_ptr<WindowsRedirect> WindowsRedirect::for_this_computer() {
  return std::make_shared<WindowsRedirect>(run_powershell, platform::registry::Registry::for_this_process(),
                                           [] { return platform::tasks::read_task(task_path()).has_value(); });
}

RedirectState WindowsRedirect::read_state() {
  namespace reg = platform::registry;
  RedirectState state;
  if (auto rules = registry_.open_key(reg::Hive::LocalMachine, kLocalRulesKey, reg::Access::Read)) {
    for (const auto& name : rules->sub_keys().value_or(std::vector<std::string>{})) {
      auto rule = rules->open(name, reg::Access::Read);
      if (!rule) continue;
      const auto comment = rule->read_string("Comment");
      const auto display = rule->read_string("DisplayName");
      if ((comment && *comment == kRuleName) || (display && *display == kRuleName)) {
        state.rule_present = true;
        break;
      }
    }
  }
  state.policy_present = registry_.open_key(reg::Hive::LocalMachine, kPolicyRulesKey, reg::Access::Read).has_value();
  state.task_present = task_present_ && task_present_();
  return state;
}

std::expected<void, std::string> WindowsRedirect::point(const std::filesystem::path& folder,
                                                        const std::vector<asio::ip::address>& addresses) {
  if (addresses.empty()) return std::unexpected(std::string("no address to point the computer at"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("the fall-back's folder: " + ec.message());
  const auto script = folder / kScriptFile;
  if (auto written = windows_redirect_detail::write_whole(script, fallback_script()); !written)
    return std::unexpected("the fall-back's script: " + written.error());
  const auto task = folder / kTaskFile;
  if (auto written = windows_redirect_detail::write_whole(task, fallback_task_xml(script)); !written)
    return std::unexpected("the fall-back's task: " + written.error());
  return powershell_verdict(powershell_(point_script(task, addresses)));
}

std::expected<void, std::string> WindowsRedirect::take_back(bool with_task) {
  return powershell_verdict(powershell_(take_back_script(with_task)));
}

}  // namespace app_lib::web_protection::redirect
