#include "engine/security_checks/checks.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/one_message.h"
#include "base/shared.h"
#include "engine/firewall/profiles.h"
#include "engine/firewall/tools.h"
#include "engine/system_stats.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/process/session_processes.h"
#include "platform/process/thread.h"
#include "platform/registry/registry.h"
#include "platform/system/paths.h"

namespace app_lib::vulnerability {

namespace security_checks_impl {

constexpr std::string_view kTarget = "app_lib::engine::vulnerability";

constexpr std::string_view kWindows10Advice =
    "Windows 10 reached end of support in October 2025 and no longer gets security updates without Extended "
    "Security Updates. Upgrade to Windows 11.";
constexpr std::string_view kFirewallAdvice = "Switch the firewall on from the Firewall page.";
constexpr std::string_view kBitLockerAdvice =
    "Turn on BitLocker (Control Panel \u2192 BitLocker Drive Encryption, or Settings \u2192 Privacy & security "
    "\u2192 Device encryption) to protect your files if this computer is lost or stolen.";
constexpr std::string_view kUpdatesAdvice = "Enable Windows Update to receive security patches automatically.";
constexpr std::array<std::string_view, 7> kDebuggerNames = {"ollydbg", "x64dbg", "windbg", "ida64",
                                                             "ida32",   "ghidra", "cheatengine"};

SecurityCheck row(std::string_view id, std::string_view category, std::string_view name, std::string_view severity,
                  CheckStatus status, std::string description, std::optional<std::string> advice = std::nullopt) {
  return SecurityCheck{std::string(id),       std::string(category), std::string(name), std::move(description),
                       status,                std::string(severity), std::move(advice)};
}

// The unsigned 32-bit decimal number of trimmed text, a leading "+" allowed.
std::optional<std::uint32_t> u32_of(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string trim_blank(std::string_view text) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && white(line[i])) ++i;
    const auto start = i;
    while (i < line.size() && !white(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

std::optional<std::uint32_t> machine_dword(std::string_view key_path, std::string_view value) {
  namespace reg = platform::registry;
  auto key = reg::open_key(reg::Hive::LocalMachine, key_path, reg::Access::Read);
  if (!key) return std::nullopt;
  auto read = key->read_dword(value);
  if (!read) return std::nullopt;
  return *read;
}

std::string machine_text(std::string_view key_path, std::string_view value) {
  namespace reg = platform::registry;
  auto key = reg::open_key(reg::Hive::LocalMachine, key_path, reg::Access::Read);
  if (!key) return {};
  auto read = key->read_string(value);
  return read ? *read : std::string();
}

}  // namespace security_checks_impl

namespace sci = security_checks_impl;

std::optional<std::string> tool_output(std::string_view tool, const std::vector<std::string>& args,
                                       std::chrono::nanoseconds limit) {
  hidden::Command command;
  command.program = hidden::tool_path(tool);
  command.args = args;
  command.creation_flags = hidden::kCreateNoWindow;
  auto ran = hidden::run_with_timeout(std::move(command), limit);
  if (!ran) return std::nullopt;
  return text::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(ran->stdout_bytes.data()), ran->stdout_bytes.size()));
}

std::vector<std::string> tool_lines(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= output.size()) {
    auto end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    auto line = output.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == output.size()) break;
    at = end + 1;
  }
  return lines;
}

std::expected<ProfileStates, std::string> firewall_profile_states() {
  auto status = engine::firewall::profile_status();
  if (!status) return std::unexpected(status.error());
  return ProfileStates{status->domain_enabled, status->private_enabled, status->public_enabled};
}

std::optional<std::int32_t> bitlocker_protection(std::string_view) {
  return std::nullopt;
}

FolderTally measure_folder(const std::filesystem::path& folder, std::chrono::steady_clock::time_point deadline) {
  FolderTally tally;
  auto root = platform::fs::Directory::open(folder);
  if (!root) return tally;
  std::vector<platform::fs::Directory> stack;
  stack.push_back(std::move(*root));
  while (!stack.empty()) {
    auto dir = std::move(stack.back());
    stack.pop_back();
    auto entries = dir.entries();
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (std::chrono::steady_clock::now() >= deadline) {
        tally.timed_out = true;
        return tally;
      }
      using platform::fs::FileKind;
      if (entry.facts.kind == FileKind::folder) {
        if (auto child = dir.open_child(entry.name)) stack.push_back(std::move(*child));
      } else if (entry.facts.kind != FileKind::link) {
        tally.files += 1;
        tally.bytes += entry.facts.size;
      }
    }
  }
  return tally;
}

// ---- Judgements ----

SecurityCheck judge_os_version(std::string_view os_name, std::string_view version_text, std::string_view build_text) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("os_version", "Operating System", "OS Version", "medium", s, std::move(d), std::move(r));
  };
  const auto build = sci::trim_blank(build_text);
  if (auto n = sci::u32_of(build)) {
    if (*n >= 22000) return make(CheckStatus::Pass, fmt::format("Windows 11 (build {})", build));
    if (*n >= 20000)
      return make(CheckStatus::Warning, fmt::format("Windows pre-release (build {})", build),
                  fmt::format("Build {} is a pre-release of Windows that Microsoft never shipped, and it gets no "
                              "security updates. Install a released Windows 11 (build 22000 or later).",
                              *n));
    return make(CheckStatus::Warning, fmt::format("Windows 10 (build {})", build), std::string(sci::kWindows10Advice));
  }
  // Nothing read at all is a computer that did not say, not an old Windows.
  if (version_text.empty() && build_text.empty())
    return make(CheckStatus::Unknown, "Windows did not say which version it runs");
  auto description = fmt::format("{} {} (Kernel: {})", os_name, version_text, build_text);
  if (version_text.size() >= 2 && version_text.starts_with("10"))
    return make(CheckStatus::Warning, std::move(description), std::string(sci::kWindows10Advice));
  if (version_text.size() >= 2 && (version_text.starts_with("11") || version_text.starts_with("12")))
    return make(CheckStatus::Pass, std::move(description));
  return make(CheckStatus::Fail, std::move(description),
              std::string("Your Windows version may be end-of-life. Please upgrade."));
}

SecurityCheck judge_firewall(const std::expected<ProfileStates, std::string>& states) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("firewall", "Network", "Firewall Status", "critical", s, std::move(d), std::move(r));
  };
  if (!states) return make(CheckStatus::Unknown, "The packet filter did not say whether the firewall is on");
  constexpr std::array<std::string_view, 3> names = {"Domain", "Private", "Public"};
  std::vector<std::string> off;
  for (std::size_t i = 0; i < 3; ++i)
    if (!(*states)[i]) off.emplace_back(names[i]);
  if (off.empty()) return make(CheckStatus::Pass, "The firewall is on for every network");
  if (off.size() == 3)
    return make(CheckStatus::Fail, "The firewall is off", std::string(sci::kFirewallAdvice));
  return make(CheckStatus::Fail, "The firewall is off for: " + sci::joined(off), std::string(sci::kFirewallAdvice));
}

SecurityCheck judge_disk_encryption(std::string_view drive, std::optional<std::int32_t> value,
                                    const std::function<std::optional<std::string>()>& manage_bde) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("disk_encryption", "Data Protection", "Disk Encryption", "high", s, std::move(d), std::move(r));
  };
  const std::string advice(sci::kBitLockerAdvice);
  if (value) {
    switch (*value) {
      case 1: return make(CheckStatus::Pass, fmt::format("BitLocker is on for {}", drive));
      case 2:
        return make(CheckStatus::Warning, fmt::format("BitLocker is off on {}, so its files are not encrypted", drive),
                    advice);
      case 3: return make(CheckStatus::Pass, fmt::format("BitLocker is encrypting {} now", drive));
      case 4:
        return make(CheckStatus::Warning, fmt::format("BitLocker is decrypting {}, which turns it off", drive), advice);
      case 5:
        return make(CheckStatus::Warning,
                    fmt::format("BitLocker is suspended on {}. The drive is encrypted, but its key is not protected "
                                "until BitLocker is resumed",
                                drive),
                    std::string("Resume BitLocker protection in Control Panel \u2192 BitLocker Drive Encryption."));
      case 6: return make(CheckStatus::Pass, fmt::format("BitLocker is on for {} (locked)", drive));
      case 7:
        return make(CheckStatus::Warning,
                    fmt::format("Windows says {} cannot be encrypted with BitLocker, so its files are not encrypted",
                                drive));
      case 8:
        return make(CheckStatus::Warning,
                    fmt::format("BitLocker is waiting for activation on {}. The drive is encrypted, but its key is "
                                "not protected yet",
                                drive),
                    advice);
      default:
        log::logger(sci::kTarget)
            ->warn("Windows gave BitLocker value {} for {}, which has no meaning here", *value, drive);
    }
  }
  const auto output = manage_bde ? manage_bde() : std::nullopt;
  if (output && output->find("Protection On") != std::string::npos)
    return make(CheckStatus::Pass, fmt::format("BitLocker is on for {}", drive));
  if (output && (output->find("Fully Decrypted") != std::string::npos ||
                 output->find("Protection Off") != std::string::npos))
    return make(CheckStatus::Warning, fmt::format("BitLocker is not protecting {}", drive),
                std::string("Turn on BitLocker to protect your files if this computer is lost or stolen."));
  return make(CheckStatus::Unknown, fmt::format("Windows did not say whether BitLocker is on for {}", drive));
}

bool antivirus_state_on(std::string_view state) {
  if (state.starts_with('+')) state.remove_prefix(1);
  if (state.empty() || state.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint64_t value = 0;
  for (char c : state) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  return (value & 0xF000) == 0x1000;
}

std::vector<AntivirusProduct> antivirus_products(std::string_view answer) {
  std::vector<AntivirusProduct> out;
  for (auto raw : engine::firewall::output_lines(answer)) {
    auto line = engine::firewall::trim_space(raw);
    auto bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    out.push_back({std::string(line.substr(0, bar)),
                   antivirus_state_on(engine::firewall::trim_space(line.substr(bar + 1)))});
  }
  return out;
}

SecurityCheck judge_antivirus(const std::optional<std::string>& output) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("antivirus", "Security", "Antivirus Protection", "critical", s, std::move(d), std::move(r));
  };
  if (!output || output->empty())
    return make(CheckStatus::Unknown, fmt::format("Windows Security did not answer within {} seconds",
                                                  kToolLimit.count()));
  std::vector<std::string> on;
  const auto products = antivirus_products(*output);
  const bool any = !products.empty();
  for (const auto& product : products)
    if (product.on) on.push_back(product.name);
  if (!on.empty()) return make(CheckStatus::Pass, "On: " + sci::joined(on));
  if (any)
    return make(CheckStatus::Fail, "Windows reports its antivirus is switched off",
                std::string("Turn on Microsoft Defender in Windows Security \u2192 Virus & threat protection."));
  return make(CheckStatus::Unknown, "Windows did not report an antivirus");
}

SecurityCheck judge_auto_updates(std::optional<std::uint32_t> start, std::optional<std::uint32_t> no_auto_update) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("auto_updates", "Operating System", "Automatic Updates", "high", s, std::move(d), std::move(r));
  };
  if (!start) return make(CheckStatus::Unknown, "Could not read how Windows Update is set up");
  if (*start == 4)
    return make(CheckStatus::Warning, "The Windows Update service is disabled", std::string(sci::kUpdatesAdvice));
  if (no_auto_update && *no_auto_update == 1)
    return make(CheckStatus::Warning, "A policy on this computer turns automatic updates off",
                std::string(sci::kUpdatesAdvice));
  return make(CheckStatus::Pass, "Windows Update is on, and runs when it is needed");
}

SecurityCheck judge_password_policy(const std::optional<std::string>& output) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("password_policy", "Authentication", "Password Policy", "medium", s, std::move(d), std::move(r));
  };
  if (!output || output->empty()) return make(CheckStatus::Unknown, "Could not check password policy");
  for (const auto& line : tool_lines(*output)) {
    const auto lower = text::lower_case(line);
    if (lower.find("minimum password length") == std::string::npos) continue;
    const auto words = sci::words_of(lower);
    const auto n = words.empty() ? std::nullopt : sci::u32_of(words.back());
    if (!n) break;
    if (*n < 8)
      return make(CheckStatus::Warning, fmt::format("Minimum password length is only {} characters", *n),
                  std::string("Set minimum password length to 8+ characters via Local Security Policy."));
    return make(CheckStatus::Pass, fmt::format("Minimum password length: {} characters", *n));
  }
  return make(CheckStatus::Unknown, "Windows did not say how long a password must be");
}

SecurityCheck judge_remote_desktop(std::optional<std::uint32_t> deny) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("remote_desktop", "Network", "Remote Desktop", "medium", s, std::move(d), std::move(r));
  };
  if (!deny) return make(CheckStatus::Unknown, "Could not determine RDP status");
  if (*deny == 0)
    return make(CheckStatus::Warning, "Remote Desktop is enabled",
                std::string("Disable Remote Desktop if not needed. It increases attack surface."));
  return make(CheckStatus::Pass, "Remote Desktop is disabled");
}

SecurityCheck judge_guest_account(const std::optional<std::string>& output) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("guest_account", "Authentication", "Guest Account", "low", s, std::move(d), std::move(r));
  };
  if (!output || output->empty()) return make(CheckStatus::Unknown, "Could not check Guest account");
  for (const auto& line : tool_lines(*output)) {
    const auto lower = text::lower_case(line);
    if (!lower.starts_with("account active")) continue;
    const auto words = sci::words_of(lower);
    if (!words.empty() && words.back() == "no") return make(CheckStatus::Pass, "Guest account is disabled");
    if (!words.empty() && words.back() == "yes")
      return make(CheckStatus::Warning, "Guest account is enabled",
                  std::string("Disable the Guest account to prevent unauthorized local access."));
    break;
  }
  return make(CheckStatus::Unknown, "Windows did not say whether the Guest account is on");
}

SecurityCheck judge_secure_boot(std::optional<std::uint32_t> enabled) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("secure_boot", "Security", "Secure Boot", "high", s, std::move(d), std::move(r));
  };
  if (!enabled) return make(CheckStatus::Unknown, "Windows keeps no Secure Boot state on this computer");
  if (*enabled == 1) return make(CheckStatus::Pass, "Secure Boot is on");
  if (*enabled == 0)
    return make(CheckStatus::Warning, "Secure Boot is off",
                std::string("Turn on Secure Boot in this computer's UEFI (BIOS) settings, to stop malware that loads "
                            "before Windows."));
  return make(CheckStatus::Unknown,
              fmt::format("Windows reports Secure Boot as {}, which is neither on nor off", *enabled));
}

SecurityCheck judge_debugger(const std::vector<std::string>& process_names) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("debugger", "Security", "Debugger Detection", "medium", s, std::move(d), std::move(r));
  };
  std::vector<std::string> found;
  for (const auto& name : process_names) {
    const auto lower = text::lower_case(name);
    if (std::any_of(sci::kDebuggerNames.begin(), sci::kDebuggerNames.end(),
                    [&](std::string_view d) { return lower.find(d) != std::string::npos; }))
      found.push_back(lower);
  }
  if (found.empty()) return make(CheckStatus::Pass, "No debugging tools detected");
  return make(CheckStatus::Warning, "Debugging tools detected: " + sci::joined(found),
              std::string("Debugging tools may be used to reverse-engineer or tamper with software."));
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  constexpr std::array<std::string_view, 4> units = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

SecurityCheck judge_temp_files(const FolderTally& largest) {
  auto description = fmt::format("{}{} {} ({}) in the Temp folder", largest.timed_out ? "At least " : "",
                                 text::grouped_digits(largest.files), largest.files == 1 ? "file" : "files",
                                 size_text(largest.bytes));
  if (largest.bytes >= kTempWarnBytes)
    return sci::row("temp_files", "System", "Temporary Files", "low", CheckStatus::Warning, std::move(description),
                    std::string("Temporary files take up a lot of space. Clean them with Fix, or in Performance "
                                "\u2192 Junk File Cleaner."));
  return sci::row("temp_files", "System", "Temporary Files", "low", CheckStatus::Pass, std::move(description));
}

SecurityCheck judge_open_shares(const std::optional<std::string>& output) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("open_shares", "Network", "Network Shares", "medium", s, std::move(d), std::move(r));
  };
  if (!output || output->empty()) return make(CheckStatus::Unknown, "Could not check network shares");
  std::size_t count = 0;
  for (const auto& line : tool_lines(*output)) {
    if (line.empty()) continue;
    if (line.size() >= 5 && line.starts_with("Share")) continue;
    if (line.starts_with("---")) continue;
    if (line.size() >= 11 && line.starts_with("The command")) continue;
    if (line.find('$') != std::string::npos) continue;
    ++count;
  }
  if (count > 0)
    return make(CheckStatus::Warning, fmt::format("{} custom network share(s) found", count),
                std::string("Review and remove unnecessary network shares to reduce exposure."));
  return make(CheckStatus::Pass, "No custom network shares exposed");
}

// ---- The checks ----

SecurityCheck check_os_version() {
  const auto build = sci::machine_text(kCurrentVersionKey, "CurrentBuildNumber");
  std::string version;
  if (auto major = sci::machine_dword(kCurrentVersionKey, "CurrentMajorVersionNumber"))
    version = fmt::format("{} ({})", *major, build);
  return judge_os_version("Windows", version, build);
}

SecurityCheck check_firewall() {
  return judge_firewall(firewall_profile_states());
}

SecurityCheck check_disk_encryption() {
  const auto drive = commands::system::system_drive_text(platform::env("SystemDrive"));
  // The property is read on a thread of its own, so a shell that hangs does
  // not hold the check past its wait; a late answer is dropped.
  auto [sender, receiver] = OneMessage<std::optional<std::int32_t>>::make();
  auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
  (void)platform::thread::spawn_detached("check-bitlocker", [shared_sender, drive] {
    (void)shared_sender->send(bitlocker_protection(drive));
  });
  std::optional<std::int32_t> value;
  if (auto got = receiver.wait_for(kBitLockerWait)) value = *got;
  return judge_disk_encryption(drive, value, [drive] { return tool_output("manage-bde", {"-status", drive}); });
}

SecurityCheck check_antivirus() {
  return judge_antivirus(tool_output(
      "powershell", {"-NoProfile", "-NonInteractive", "-Command", std::string(kAntivirusScript)}));
}

SecurityCheck check_auto_updates() {
  return judge_auto_updates(sci::machine_dword(kWindowsUpdateServiceKey, "Start"),
                            sci::machine_dword(kAutoUpdatePolicyKey, "NoAutoUpdate"));
}

SecurityCheck check_password_policy() {
  return judge_password_policy(tool_output("net", {"accounts"}));
}

SecurityCheck check_remote_desktop() {
  return judge_remote_desktop(sci::machine_dword(kTerminalServerKey, "fDenyTSConnections"));
}

SecurityCheck check_guest_account() {
  return judge_guest_account(tool_output("net", {"user", "Guest"}));
}

SecurityCheck check_secure_boot() {
  return judge_secure_boot(sci::machine_dword(kSecureBootKey, "UEFISecureBootEnabled"));
}

SecurityCheck check_debugger() {
  std::vector<std::string> names;
  for (const auto& p : platform::processes::list()) names.push_back(p.name);
  return judge_debugger(names);
}

SecurityCheck check_temp_files(const std::vector<std::filesystem::path>& folders) {
  const auto deadline = std::chrono::steady_clock::now() + kTempWalkLimit;
  FolderTally largest;
  for (const auto& folder : folders) {
    auto facts = platform::fs::facts_of(folder);
    if (!facts || facts->kind != platform::fs::FileKind::folder) continue;
    const auto tally = measure_folder(folder, deadline);
    if (tally.bytes > largest.bytes || (tally.bytes == largest.bytes && tally.files >= largest.files))
      largest = tally;
  }
  return judge_temp_files(largest);
}

SecurityCheck check_open_shares() {
  return judge_open_shares(tool_output("net", {"share"}));
}

}  // namespace app_lib::vulnerability
