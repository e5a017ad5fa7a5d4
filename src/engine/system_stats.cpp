/*
 * Turns raw processor, memory and disk readings into the rounded figures of a health answer, and
 * picks the source of the app's counters. `system_health` asks the sampler first, then reads
 * memory and disk through the functions in `HealthSources`; a reading that fails leaves its
 * figures at 0. The sampler keeps the last processor reading between calls, because use can only
 * be told from two readings, and a mutex guards it. `app_stats` works apart from that, from the
 * service or from the shared state.
 */
#include "engine/system_stats.h"

#include <cmath>
#include <thread>
#include "base/args.h"
#include "base/log.h"
#include "platform/system/paths.h"
#include "store/db/activity.h"
#include "store/db/database.h"
#include "store/db/scan_history.h"

namespace app_lib::commands::system {

namespace info = platform::system_info;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Binary units: 500,000,000,000 bytes come out as 465.7, not 500.
double gib(std::uint64_t bytes) {
  return one_decimal(static_cast<double>(bytes) / kGiB);
}

double percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  return one_decimal(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
}

}  // namespace

// NaN and infinities become 0, so they never reach the answer. 33.333 goes to 333.33, then 333,
// then 33.3.
double one_decimal(double value) {
  if (!std::isfinite(value)) return 0;
  return std::round(value * 10.0) / 10.0;
}

std::string system_drive_text(const std::optional<std::string>& system_drive_variable) {
  if (system_drive_variable) {
    std::string drive = *system_drive_variable;
    while (!drive.empty() && drive.back() == '\\') drive.pop_back();
    const bool letter =
        drive.size() == 2 && ((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z'));
    // `drive[1]` is read only once `letter` has proved there are two characters. "D:\" gives "D:",
    // while "D:\Data" falls through to "C:".
    if (letter && drive[1] == ':') return drive;
  }
  return "C:";
}

HealthSources computer_sources() {
  HealthSources sources;
  sources.now = [] { return Clock::now(); };
  sources.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  sources.cpu_times = [] { return info::cpu_times(); };
  sources.memory = [] { return info::memory(); };
  sources.system_disk = [] { return info::disk_space(info::system_drive()); };
  sources.system_drive = [] { return system_drive_text(platform::env("SystemDrive")); };
  return sources;
}

// One sampler for all callers lets a poll measure from the previous poll's reading, whoever made
// it.
CpuSampler& process_sampler() {
  static CpuSampler sampler;
  return sampler;
}

SystemStats system_health(CpuSampler& sampler, const HealthSources& sources) {
  SystemStats stats;
  // This may sleep for half a second, so memory and disk are read after the wait.
  const auto use = sampler.measure(sources);
  stats.cpu_usage = one_decimal(use.percent);
  stats.cpu_window_secs = one_decimal(use.window_secs);

  if (auto memory = sources.memory()) {
    // The subtraction is unsigned: available memory above the total would wrap to a huge number,
    // so it counts as nothing used.
    const std::uint64_t used =
        memory->total_bytes > memory->available_bytes ? memory->total_bytes - memory->available_bytes : 0;
    stats.memory_usage = percent(used, memory->total_bytes);
    stats.memory_total_gb = gib(memory->total_bytes);
    stats.memory_used_gb = gib(used);
  }

  stats.disk_drive = sources.system_drive();
  if (auto disk = sources.system_disk(); disk && disk->total_bytes > 0) {
    stats.disk_total_bytes = disk->total_bytes;
    stats.disk_used_bytes = info::used_bytes(*disk);
    stats.disk_usage = one_decimal(info::used_percent(*disk));
    stats.disk_total_gb = gib(stats.disk_total_bytes);
    stats.disk_used_gb = gib(stats.disk_used_bytes);
  }
  return stats;
}

std::expected<engine::scanner::AppStats, std::string> app_stats(const state::AppState& app_state,
                                                                const ServiceCounters* service,
                                                                const ScanCounter& count_scans) {
  // An empty `std::function` throws when called, so both are tested first. Once the service is up
  // its answer is final, an error included; the app's own counters are not tried then.
  if (service && service->is_up && service->app_stats && service->is_up()) return service->app_stats();
  if (!app_state.stats) return engine::scanner::AppStats{};
  // The counters are copied inside the lock, so the history count below runs without holding it.
  auto copied = app_state.stats->with([](state::AppStats& s) {
    return engine::scanner::AppStats{s.threats_blocked, s.malware_detected, s.scans_completed,
                                     s.files_monitored};
  });
  if (!copied) return std::unexpected(copied.error());
  engine::scanner::AppStats stats = *copied;
  if (count_scans) {
    if (auto counted = count_scans()) {
      stats.scans_completed = *counted;
    } else {
      log::logger("app_lib::db::sqlite")->warn("Could not count the scans in history: {}", counted.error());
    }
  }
  return stats;
}

namespace {

// A negative age also fails the lower bound and counts as stale.
bool fresh(const Clock::time_point& at, const Clock::time_point& now) {
  const auto age = now - at;
  return age >= CpuSampler::kFreshFrom && age <= CpuSampler::kFreshUntil;
}
}  // namespace

CpuSampler::Use CpuSampler::measure(const HealthSources& sources) {
  {
    std::unique_lock lock(mutex_);
    // A reading 5 seconds old is used at once and gives a 5-second window; one 100 ms or 20
    // seconds old is replaced and waited on.
    if (!last_ || !fresh(last_->at, sources.now())) {
      // A fresh baseline, then half a second for the processor to be measured
      // over; the lock is not held while waiting.
      last_ = Refresh{sources.cpu_times(), sources.now()};
      lock.unlock();
      sources.sleep(kBaselineWait);
    }
  }
  std::lock_guard lock(mutex_);
  if (!last_) last_ = Refresh{sources.cpu_times(), sources.now()};
  const auto now = sources.now();
  Use use;
  use.window_secs = std::chrono::duration<double>(now - last_->at).count();
  // With either reading missing, the percentage stays 0 but the window is still reported.
  auto times = sources.cpu_times();
  if (times && last_->times) use.percent = info::cpu_use_between(*last_->times, *times);
  // This reading starts the next window, even when it failed.
  last_ = Refresh{times, now};
  return use;
}

}  // namespace app_lib::commands::system
