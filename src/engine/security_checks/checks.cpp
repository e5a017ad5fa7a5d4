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
#include "platform/system/places.h"
#include "platform/host_tools/host_files.h"
#include "platform/devices/host_sources.h"

namespace app_lib::vulnerability {

namespace security_checks_impl {

constexpr std::string_view kTarget = "app_lib::engine::vulnerability";

constexpr std::string_view kFirewallAdvice = "Switch the firewall on from the Firewall page.";
constexpr std::string_view kBitLockerAdvice =
    "Turn on BitLocker (Control Panel \u2192 BitLocker Drive Encryption, or Settings \u2192 Privacy & security "
    "\u2192 Device encryption) to protect your files if this computer is lost or stolen.";
constexpr std::string_view kUpdatesAdvice =
    "Turn on automatic updates to receive security patches: install unattended-upgrades and run "
    "\"sudo dpkg-reconfigure -plow unattended-upgrades\".";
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

// "30 June 2028".
std::string date_text(std::chrono::year_month_day day) {
  constexpr std::array<std::string_view, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                                       "July",    "August",   "September", "October", "November", "December"};
  return fmt::format("{} {} {}", static_cast<unsigned>(day.day()), months[static_cast<unsigned>(day.month()) - 1],
                     static_cast<int>(day.year()));
}

// The words of a space-separated list (ID_LIKE).
bool names_word(std::string_view list, std::string_view word) {
  const auto words = words_of(list);
  return std::find(words.begin(), words.end(), word) != words.end();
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

std::expected<ProfileStates, std::string> firewall_profile_states(
    const engine::firewall::ReadingRoute& route) {
  auto status = engine::firewall::profile_status(route);
  if (!status) return std::unexpected(status.error());
  return ProfileStates{status->domain_enabled, status->private_enabled, status->public_enabled};
}

std::optional<std::int32_t> bitlocker_protection(std::string_view) {
  return std::nullopt;
}

void bitlocker_read_thread(std::string drive, OneMessage<std::optional<std::int32_t>>::Sender answer) {
  (void)answer.send(bitlocker_protection(drive));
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

SecurityCheck judge_os_version(const std::optional<platform::os_version::Release>& release,
                               std::span<const platform::os_version::SupportedRelease> supported,
                               std::chrono::year_month_day today) {
  using platform::os_version::kReleasesFamily;
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("os_version", "Operating System", "OS Version", "medium", s, std::move(d), std::move(r));
  };
  if (!release)
    return make(CheckStatus::Unknown, "This computer has no release file (/etc/os-release), so which system it runs "
                                      "cannot be told");
  const auto& name = release->name;
  if (release->id != kReleasesFamily) {
    if (sci::names_word(release->id_like, kReleasesFamily))
      return make(CheckStatus::Unknown,
                  fmt::format("{} is built on Debian, but only the security support of Debian's own releases is "
                              "known here",
                              name));
    return make(CheckStatus::Unknown,
                fmt::format("{} is not Debian, and only the security support of Debian's releases is known here",
                            name));
  }
  // The newest release that the security team supports today, to upgrade to.
  std::optional<platform::os_version::SupportedRelease> newest;
  for (const auto& r : supported)
    if (std::chrono::sys_days(today) < std::chrono::sys_days(r.security_end)) newest = r;
  const auto upgrade_advice = [&]() -> std::optional<std::string> {
    if (!newest) return std::nullopt;
    return fmt::format("Upgrade to Debian {} ({}), a release that gets security updates now.", newest->version_id,
                       newest->codename);
  };
  if (release->version_id.empty())
    return make(CheckStatus::Warning,
                fmt::format("{} is Debian's testing or unstable distribution, which Debian's security team does "
                            "not support",
                            name),
                newest ? std::optional<std::string>(fmt::format(
                             "Use a stable release, such as Debian {} ({}), to get security updates from Debian's "
                             "security team.",
                             newest->version_id, newest->codename))
                       : std::nullopt);
  const std::string_view major = std::string_view(release->version_id).substr(0, release->version_id.find('.'));
  for (const auto& r : supported) {
    if (r.version_id != major) continue;
    const auto day = std::chrono::sys_days(today);
    if (day < std::chrono::sys_days(r.security_end))
      return make(CheckStatus::Pass,
                  fmt::format("{} gets security updates until {}, then from Debian's long-term support until {}",
                              name, sci::date_text(r.security_end), sci::date_text(r.lts_end)));
    if (day < std::chrono::sys_days(r.lts_end))
      return make(CheckStatus::Pass, fmt::format("{} gets security updates from Debian's long-term support until {}",
                                                 name, sci::date_text(r.lts_end)));
    return make(CheckStatus::Warning,
                fmt::format("{} is out of date: it has had no security updates since {}", name,
                            sci::date_text(r.lts_end)),
                upgrade_advice());
  }
  const auto number = sci::u32_of(major);
  if (number && !supported.empty() && *number < sci::u32_of(supported.front().version_id).value_or(0))
    return make(CheckStatus::Warning, fmt::format("{} is out of date: it has had no security updates for years", name),
                upgrade_advice());
  return make(CheckStatus::Unknown,
              fmt::format("{} is a Debian release this program does not know, so its security support cannot be told",
                          name));
}

SecurityCheck judge_firewall(const std::expected<ProfileStates, std::string>& states) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("firewall", "Network", "Firewall Status", "critical", s, std::move(d), std::move(r));
  };
  if (!states) {
    // A person's app with the service down says so plainly (without the
    // sentence's full stop, as every row's finding).
    if (states.error() == engine::firewall::kNeedsService) {
      const std::string_view said = engine::firewall::kNeedsService;
      return make(CheckStatus::Unknown, std::string(said.substr(0, said.size() - 1)));
    }
    return make(CheckStatus::Unknown, "The packet filter did not say whether the firewall is on");
  }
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
  // The status tool tells the system drive's encryption: on this computer the
  // root file system's, an encrypted mapping (LUKS) under it or not.
  const auto output = manage_bde ? manage_bde() : std::nullopt;
  if (output && output->find("Protection On") != std::string::npos)
    return make(CheckStatus::Pass, fmt::format("The system drive ({}) is encrypted", drive));
  if (output && (output->find("Fully Decrypted") != std::string::npos ||
                 output->find("Protection Off") != std::string::npos))
    return make(CheckStatus::Warning, fmt::format("The system drive ({}) is not encrypted", drive),
                std::string("Encrypt the system drive (an encrypted disk, LUKS, is chosen when the system is "
                            "installed) to protect your files if this computer is lost or stolen."));
  return make(CheckStatus::Unknown, fmt::format("{} did not say whether the system drive ({}) is encrypted",
                                                platform::places().system, drive));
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
    return make(CheckStatus::Unknown, fmt::format("The antivirus listing did not answer within {} seconds",
                                                  kToolLimit.count()));
  std::vector<std::string> on;
  const auto products = antivirus_products(*output);
  const bool any = !products.empty();
  for (const auto& product : products)
    if (product.on) on.push_back(product.name);
  if (!on.empty()) return make(CheckStatus::Pass, "On: " + sci::joined(on));
  if (any)
    return make(CheckStatus::Fail, "This computer's antivirus is switched off",
                std::string("Turn on real-time protection in Corvantis, or start this computer's antivirus."));
  return make(CheckStatus::Unknown, fmt::format("{} did not report an antivirus", platform::places().system));
}

SecurityCheck judge_auto_updates(const platform::auto_updates::Settings& settings) {
  using platform::auto_updates::periodic_on;
  using platform::auto_updates::Timer;
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("auto_updates", "Operating System", "Automatic Updates", "high", s, std::move(d), std::move(r));
  };
  const std::string advice(sci::kUpdatesAdvice);
  if (!settings.installed)
    return make(CheckStatus::Unknown,
                "The package database could not be read, so whether updates install themselves cannot be told");
  if (!*settings.installed)
    return make(CheckStatus::Warning, "unattended-upgrades is not installed, so this computer installs no updates by "
                                      "itself",
                advice);
  if (!periodic_on(settings.unattended_upgrade))
    return make(CheckStatus::Warning,
                fmt::format("unattended-upgrades is installed, but APT's setting APT::Periodic::Unattended-Upgrade {}",
                            settings.unattended_upgrade ? "turns it off" : "is not set, so it never runs"),
                advice);
  if (!periodic_on(settings.update_lists))
    return make(CheckStatus::Warning,
                "APT's setting APT::Periodic::Update-Package-Lists is off, so unattended-upgrades never learns of "
                "new updates",
                advice);
  const std::string timer_advice =
      "Turn the timer on: \"sudo systemctl unmask apt-daily-upgrade.timer\", then \"sudo systemctl enable --now "
      "apt-daily-upgrade.timer\".";
  switch (settings.timer) {
    case Timer::Enabled: break;
    case Timer::Masked:
      return make(CheckStatus::Warning, "The timer apt-daily-upgrade.timer is masked, so APT's daily job never "
                                        "installs updates",
                  timer_advice);
    case Timer::Disabled:
      return make(CheckStatus::Warning, "The timer apt-daily-upgrade.timer is turned off, so APT's daily job never "
                                        "installs updates",
                  timer_advice);
    case Timer::Missing:
      return make(CheckStatus::Warning, "This computer has no apt-daily-upgrade.timer, so nothing starts APT's daily "
                                        "job to install updates",
                  std::string("Reinstall the apt package, which brings the timer."));
  }
  return make(CheckStatus::Pass, "Updates install themselves: unattended-upgrades runs every day");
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
                  std::string("Set a minimum password length of 8 or more characters (minlen in "
                              "/etc/security/pwquality.conf)."));
    return make(CheckStatus::Pass, fmt::format("Minimum password length: {} characters", *n));
  }
  return make(CheckStatus::Unknown,
              fmt::format("{} did not say how long a password must be", platform::places().system));
}

SecurityCheck judge_remote_desktop(
    const std::expected<std::vector<platform::remote_desktop::Server>, std::string>& servers) {
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("remote_desktop", "Network", "Remote Desktop", "medium", s, std::move(d), std::move(r));
  };
  if (!servers)
    return make(CheckStatus::Unknown,
                fmt::format("The listening sockets could not be read ({}), so whether a remote desktop is on cannot "
                            "be told",
                            servers.error()));
  if (servers->empty()) return make(CheckStatus::Pass, "No remote desktop server is listening");
  std::vector<std::string> listening;
  for (const auto& s : *servers) listening.push_back(fmt::format("{} on port {}", s.program, s.port));
  return make(CheckStatus::Warning, "Remote desktop is on: " + sci::joined(listening),
              std::string("Disable Remote Desktop if not needed. It increases attack surface."));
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
  return make(CheckStatus::Unknown,
              fmt::format("{} did not say whether the Guest account is on", platform::places().system));
}

SecurityCheck judge_secure_boot(const platform::secure_boot::State& state) {
  using platform::secure_boot::Firmware;
  const auto make = [](CheckStatus s, std::string d, std::optional<std::string> r = std::nullopt) {
    return sci::row("secure_boot", "Security", "Secure Boot", "high", s, std::move(d), std::move(r));
  };
  switch (state.firmware) {
    case Firmware::On: return make(CheckStatus::Pass, "Secure Boot is on");
    case Firmware::Off:
      return make(CheckStatus::Warning, "Secure Boot is off",
                  std::string("Turn on Secure Boot in this computer's UEFI (BIOS) settings, to stop malware that "
                              "loads before the system."));
    case Firmware::NoSecureBoot:
      return make(CheckStatus::Warning, "This computer's UEFI firmware has no Secure Boot, so it starts any boot "
                                        "loader");
    case Firmware::NoUefi:
      return make(CheckStatus::Warning, "This computer starts without UEFI (a BIOS start), so it has no Secure Boot");
    case Firmware::Other:
      return make(CheckStatus::Unknown,
                  fmt::format("The firmware reports Secure Boot as {}, which is neither on nor off", state.value));
    case Firmware::Unreadable: break;
  }
  return make(CheckStatus::Unknown, fmt::format("Whether Secure Boot is on cannot be told: {}", state.why));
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
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  return judge_os_version(platform::os_version::read_release(platform::host_tools::host_file("/")),
                          platform::os_version::supported_releases(), today);
}

SecurityCheck check_firewall(const engine::firewall::ReadingRoute& route) {
  return judge_firewall(firewall_profile_states(route));
}

SecurityCheck check_disk_encryption() {
  // The system drive as Windows names it ("C:"); without that variable, as
  // this computer names it ("/", the root file system).
  const auto variable = platform::env("SystemDrive");
  const auto drive = variable ? commands::system::system_drive_text(variable) : platform::places().system_drive;
  // The property is read on a thread of its own, so a shell that hangs does
  // not hold the check past its wait; a late answer is dropped.
  auto [sender, receiver] = OneMessage<std::optional<std::int32_t>>::make();
  auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
  (void)platform::thread::spawn_detached("check-bitlocker", [shared_sender, drive] {
    bitlocker_read_thread(drive, std::move(*shared_sender));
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
  return judge_auto_updates(platform::auto_updates::read(platform::host_tools::host_file("/")));
}

SecurityCheck check_password_policy() {
  return judge_password_policy(tool_output("net", {"accounts"}));
}

SecurityCheck check_remote_desktop() {
  return judge_remote_desktop(platform::remote_desktop::listening_servers());
}

SecurityCheck check_guest_account() {
  return judge_guest_account(tool_output("net", {"user", "Guest"}));
}

SecurityCheck check_secure_boot() {
  return judge_secure_boot(platform::secure_boot::read(platform::host_sources().sysfs));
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
