// The checks that ask Windows' own tools and read what they print: the
// drivers of the devices, Windows Update's waiting updates, the memory test
// in the boot configuration and the restore points. Every tool runs hidden
// with a time limit; each reader takes the tool's whole output, decodes it as
// UTF-8 with bad bytes replaced and passes over lines it does not know.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/shell_results.h"
#include "platform/process/hidden_run.h"

namespace app_lib::optimizer {

// Runs `powershell -NoProfile -NonInteractive -Command <script>` hidden;
// nothing when it did not start or ran past the limit.
std::optional<hidden::Output> run_powershell(std::string_view script, std::chrono::seconds limit);

// ---- Drivers ----

inline constexpr std::chrono::seconds kDriverScriptLimit{60};
inline constexpr std::string_view kDriverSettingsPage = "ms-settings:windowsupdate-optionalupdates";

std::string driver_category(std::string_view device_class);
std::string device_status(std::string_view code);
std::vector<DriverInfo> parse_drivers(std::string_view output);
std::vector<DriverInfo> list_drivers();

// ---- Windows Update ----

inline constexpr std::chrono::seconds kWindowsUpdateLimit{300};

struct WindowsUpdateScan {
  std::string status = "timeout";  // "ok", "error" or "timeout"
  std::string last_check = "Unknown";
  std::vector<MissingUpdate> software;
  std::vector<DriverUpdate> drivers;
  bool operator==(const WindowsUpdateScan&) const = default;
};

// Nothing (no output) is "timeout".
WindowsUpdateScan parse_windows_update(const std::optional<std::string>& output);
WindowsUpdateScan windows_update_status();
// One search at a time for the whole process; callers that overlap a running
// search share its result. `run` is the search itself (for tests).
WindowsUpdateScan windows_update_search(
    const std::function<WindowsUpdateScan()>& run = windows_update_status);
WindowsUpdateStatus update_status_of(const WindowsUpdateScan& scan);
WindowsUpdateStatus check_windows_updates();
DriverUpdates driver_updates();

// ---- Memory test ----

inline constexpr std::string_view kBootManager = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
inline constexpr std::string_view kMemoryTester = "{b2721d73-1db4-4c62-bf78-c548a880142d}";

enum class BootListing { Scheduled, NotScheduled, NotAListing };
BootListing parse_bcdedit(std::string_view output);

struct ToolRun {
  bool ok = false;  // exit code 0
  std::string output;
};
using Bcdedit = std::function<std::optional<ToolRun>(std::string_view, std::string_view, std::string_view)>;
std::optional<ToolRun> run_bcdedit(std::string_view a, std::string_view b, std::string_view c);

device_health::MemoryTest memory_test_look(bool can_schedule, const Bcdedit& bcdedit = run_bcdedit);
device_health::MemoryTest memory_test_schedule(bool can_schedule, const Bcdedit& bcdedit = run_bcdedit);
device_health::MemoryTest memory_test_take_off(bool can_schedule, const Bcdedit& bcdedit = run_bcdedit);

// ---- Restore points and backup figures ----

inline constexpr std::chrono::seconds kRestorePointLimit{30};

struct RestorePoints {
  std::string status = "failed";  // "listed", "admin_only" or "failed"
  std::vector<backup::RestorePoint> points;
};
RestorePoints parse_restore_points(const std::optional<std::string>& output);

// The figures of the app's own backup folder: each first-level sub-folder with
// files is one backed-up file, each file inside one version. The walk stops
// after `budget`, leaving `complete` false.
backup::BackupStatus backup_folder_figures(const std::filesystem::path& folder,
                                           std::chrono::milliseconds budget = std::chrono::seconds(5));

// The folder's figures and the restore points.
backup::BackupStatus restore_points(const std::filesystem::path& folder);

}  // namespace app_lib::optimizer
