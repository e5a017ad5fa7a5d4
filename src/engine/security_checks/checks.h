// The twelve security checks of the computer's settings: each reads one
// setting (the system's release, its update settings, its listening servers,
// its firmware, a tool's answer, the process list, the Temp folder) and gives
// one row with what it found, a verdict and, where the
// person can act, what to do. A check never changes anything and never fails:
// when it cannot tell, its row says so with the status Unknown.
//
// Every check is split in two: the reading (the platform's readers, tools
// started hidden with a 15-second limit, processes) and a pure judgement of
// what was read, so the judgements are tested on recorded readings and the
// readings on fixture trees and seeded states.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/one_message.h"
#include "base/records/network.h"
#include "engine/firewall/profiles.h"
#include "platform/net/remote_desktop.h"
#include "platform/packages/auto_updates.h"
#include "platform/system/os_version.h"
#include "platform/system/secure_boot.h"

namespace app_lib::vulnerability {

inline constexpr std::chrono::seconds kToolLimit{15};
inline constexpr std::chrono::seconds kTempWalkLimit{12};
inline constexpr std::chrono::seconds kBitLockerWait{4};
inline constexpr std::uint64_t kTempWarnBytes = 1073741824;  // 1 GiB

// ---- Readings ----

// The output of a Windows tool from the tools folder, started hidden with its
// arguments one by one and waited for at most `limit`; none when it could not
// be started or did not finish. The bytes are read as UTF-8, bad ones replaced.
std::optional<std::string> tool_output(std::string_view tool, const std::vector<std::string>& args,
                                       std::chrono::nanoseconds limit = kToolLimit);

// The pieces between line feeds, each without one carriage return at its end.
std::vector<std::string> tool_lines(std::string_view output);

// Domain, Private and Public on/off, or why Windows did not say.
using ProfileStates = std::array<bool, 3>;
// The firewall's own reading of its three profiles (its interface, then
// PowerShell, then netsh, or the route the app reads it through), as the
// firewall page shows them.
std::expected<ProfileStates, std::string> firewall_profile_states(
    const engine::firewall::ReadingRoute& route = {});

// The BitLocker protection value of a drive ("C:"), as the shell's volume
// property gives it; nothing when Windows gives none. This host has no such
// property, so it always answers nothing and the check asks manage-bde.
std::optional<std::int32_t> bitlocker_protection(std::string_view drive);

// The body of the thread that the disk-encryption check starts and waits for:
// reads the drive's protection and sends the answer (none when the read
// failed) through the one-answer channel. An answer the check no longer waits
// for is dropped; the channel's end and the text go when the body ends.
void bitlocker_read_thread(std::string drive, OneMessage<std::optional<std::int32_t>>::Sender answer);

// The Temp folder's tally.
struct FolderTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool timed_out = false;
  bool operator==(const FolderTally&) const = default;
};
// Walks the folder tree depth first without following links; entries that do
// not read are skipped; at or after the deadline the walk stops (the entry
// seen then is not counted) and `timed_out` is set.
FolderTally measure_folder(const std::filesystem::path& folder, std::chrono::steady_clock::time_point deadline);

// One antivirus product as Windows Security lists it.
struct AntivirusProduct {
  std::string name;
  bool on = false;
  bool operator==(const AntivirusProduct&) const = default;
};

// The PowerShell script that prints one "display name|product state" line per
// antivirus product Windows Security knows.
inline constexpr std::string_view kAntivirusScript =
    "Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntiVirusProduct | ForEach-Object { "
    "\"$($_.displayName)|$($_.productState)\" }";

// One product per line of "display name|product state". A product is on
// when its state is a decimal number of 32 bits (an optional "+", digits
// only) whose bits 12 to 15 hold 1; lines without "|" are skipped.
std::vector<AntivirusProduct> antivirus_products(std::string_view answer);
// Whether a product state text means on.
bool antivirus_state_on(std::string_view state);

// ---- Judgements of what was read ----

// The release against its maker's supported releases on `today`: supported
// passes, past its support's end warns, a release the table does not know
// (another system, a newer release, testing) says why.
SecurityCheck judge_os_version(const std::optional<platform::os_version::Release>& release,
                               std::span<const platform::os_version::SupportedRelease> supported,
                               std::chrono::year_month_day today);
SecurityCheck judge_firewall(const std::expected<ProfileStates, std::string>& states);
// `value` is the BitLocker property (none when it gave none in time);
// `manage_bde` the tool's output, asked only when the value says nothing.
SecurityCheck judge_disk_encryption(std::string_view drive, std::optional<std::int32_t> value,
                                    const std::function<std::optional<std::string>()>& manage_bde);
SecurityCheck judge_antivirus(const std::optional<std::string>& output);
// On when unattended-upgrades is installed, APT refreshes its lists and runs
// it, and the timer that starts APT's daily job is on.
SecurityCheck judge_auto_updates(const platform::auto_updates::Settings& settings);
SecurityCheck judge_password_policy(const std::optional<std::string>& output);
SecurityCheck judge_remote_desktop(const std::expected<std::vector<platform::remote_desktop::Server>, std::string>& servers);
SecurityCheck judge_guest_account(const std::optional<std::string>& output);
SecurityCheck judge_secure_boot(const platform::secure_boot::State& state);
SecurityCheck judge_debugger(const std::vector<std::string>& process_names);
SecurityCheck judge_temp_files(const FolderTally& largest);
SecurityCheck judge_open_shares(const std::optional<std::string>& output);

// "1023 bytes", "1.0 KB" ... "2.5 TB".
std::string size_text(std::uint64_t bytes);

// ---- The checks ----

SecurityCheck check_os_version();
SecurityCheck check_firewall(const engine::firewall::ReadingRoute& route = {});
SecurityCheck check_disk_encryption();
SecurityCheck check_antivirus();
SecurityCheck check_auto_updates();
SecurityCheck check_password_policy();
SecurityCheck check_remote_desktop();
SecurityCheck check_guest_account();
SecurityCheck check_secure_boot();
SecurityCheck check_debugger();
SecurityCheck check_temp_files(const std::vector<std::filesystem::path>& folders);
SecurityCheck check_open_shares();

}  // namespace app_lib::vulnerability
