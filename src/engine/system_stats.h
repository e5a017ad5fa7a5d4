// The figures the dashboard shows: the protection counters, the program's
// version, the processor, memory and system-drive figures, and the security
// checks' entry points, each read from the sources handed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include "base/records/record.h"
#include "base/records/results.h"
#include "base/records/scan.h"
#include "engine/state.h"
#include "platform/devices/system_info.h"
#include "base/build_info.h"

namespace app_lib::commands::system {

// The program's version, the same that its user agent sends.
inline std::string_view app_version() { return build::version(); }

// The answer of get_system_health. Every figure is cut to one decimal; one
// that cannot be read stays 0.
struct SystemStats {
  double cpu_usage = 0;        // percent over the measuring window
  double cpu_window_secs = 0;  // length of that window
  double memory_usage = 0;     // used memory as a percent of total; 0 with no total
  double memory_total_gb = 0;  // GiB
  double memory_used_gb = 0;   // total minus available, GiB
  double disk_usage = 0;       // used space of the system drive, percent; 0 with no size
  double disk_total_gb = 0;
  double disk_used_gb = 0;
  std::string disk_drive;  // "C:", no trailing backslash
  std::uint64_t disk_total_bytes = 0;
  std::uint64_t disk_used_bytes = 0;  // 0 when the free space exceeds the size
  bool operator==(const SystemStats&) const = default;
};

// Times ten, rounded to the nearest whole number (halves away from zero), then
// divided by ten.
double one_decimal(double value);

// The system drive: the `SystemDrive` value when it is a letter and a colon
// (trailing backslashes removed first), else "C:".
std::string system_drive_text(const std::optional<std::string>& system_drive_variable);

// Where get_system_health takes its readings and its time from; tests put
// their own in.
struct HealthSources {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::optional<platform::system_info::CpuTimes>()> cpu_times;
  std::function<std::optional<platform::system_info::Memory>()> memory;
  std::function<std::optional<platform::system_info::DiskSpace>()> system_disk;
  std::function<std::string()> system_drive;
};

// This computer's readings and the steady clock.
HealthSources computer_sources();

// The processor sampler: the last processor reading and the instant it was
// taken. Empty until the first get_system_health.
class CpuSampler {
 public:
  // Polls whose last refresh lies within this window of the present measure
  // over the time since then; others first take a fresh baseline and wait.
  static constexpr auto kFreshFrom = std::chrono::milliseconds(200);
  static constexpr auto kFreshUntil = std::chrono::seconds(12);
  static constexpr auto kBaselineWait = std::chrono::milliseconds(500);

  struct Use {
    double percent = 0;
    double window_secs = 0;
  };
  // Steps 1 to 3 of a poll: the processor use and the window it was measured
  // over. Sleeps through `sources.sleep` with the lock released.
  Use measure(const HealthSources& sources);

 private:
  struct Refresh {
    std::optional<platform::system_info::CpuTimes> times;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex_;
  std::optional<Refresh> last_;
};

// The one sampler of the process.
CpuSampler& process_sampler();

// The whole get_system_health answer.
SystemStats system_health(CpuSampler& sampler, const HealthSources& sources);

// What get_app_stats asks of the protection service link: whether the service
// answers, and its counters (the blocking `app_stats` exchange, answering the
// link's error texts). The link registers it as a shared object; without it
// the app runs without the service.
struct ServiceCounters {
  std::function<bool()> is_up;
  std::function<std::expected<engine::scanner::AppStats, std::string>()> app_stats;
};

// The scan count that replaces the in-memory `scans_completed`; its error text
// is logged and the in-memory value kept.
using ScanCounter = std::function<std::expected<std::uint64_t, std::string>()>;

// The four counters: the service's when it answers, else the app's own with
// `scans_completed` taken from the scan history when `count_scans` gives it.
std::expected<engine::scanner::AppStats, std::string> app_stats(const state::AppState& app_state,
                                                                const ServiceCounters* service,
                                                                const ScanCounter& count_scans);

// The security-check engine's two entry points, registered by the engine as a
// shared object: the report of every check in its order (a check that stops
// with an error is an Unknown row), and the automatic fix of one check (its
// success message, or its failure message). A failure that escapes either is
// the failed-task text of the command.
struct SecurityCheckEngine {
  std::function<vulnerability::SecurityChecks()> report;
  std::function<std::expected<std::string, std::string>(const std::string& check_id)> fix;
};

}  // namespace app_lib::commands::system

template <>
struct app_lib::codec::RecordInfo<app_lib::commands::system::SystemStats> {
  using T = app_lib::commands::system::SystemStats;
  static constexpr std::string_view name = "SystemStats";
  static constexpr auto fields = std::tuple{field("cpu_usage", &T::cpu_usage),
                                            field("cpu_window_secs", &T::cpu_window_secs),
                                            field("memory_usage", &T::memory_usage),
                                            field("memory_total_gb", &T::memory_total_gb),
                                            field("memory_used_gb", &T::memory_used_gb),
                                            field("disk_usage", &T::disk_usage),
                                            field("disk_total_gb", &T::disk_total_gb),
                                            field("disk_used_gb", &T::disk_used_gb),
                                            field("disk_drive", &T::disk_drive),
                                            field("disk_total_bytes", &T::disk_total_bytes),
                                            field("disk_used_bytes", &T::disk_used_bytes)};
};
