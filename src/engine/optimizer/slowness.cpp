#include "engine/optimizer/slowness.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/optimizer/disk.h"
#include "engine/optimizer/processes.h"
#include "engine/optimizer/startup.h"
#include "platform/fs/drives.h"
#include "platform/system/paths.h"
#include "platform/process/session_processes.h"
#include "platform/devices/system_info.h"

namespace app_lib::optimizer {

namespace procs = platform::processes;
namespace sys = platform::system_info;

namespace {

// The sample the diagnoses share: the last two readings of processor time
// and of every process's processor ticks.
struct Sample {
  std::optional<std::chrono::steady_clock::time_point> last_refresh;
  std::optional<sys::CpuTimes> cpu_before, cpu_after;
  std::chrono::steady_clock::time_point taken_before, taken_after;
  // (pid, start tick) -> processor ticks at each reading.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint64_t> ticks_before, ticks_after;
  std::vector<procs::ProcessInfo> processes;
  std::optional<sys::Memory> memory;

  void refresh() {
    cpu_before = cpu_after;
    ticks_before = std::move(ticks_after);
    taken_before = taken_after;
    cpu_after = sys::cpu_times();
    taken_after = std::chrono::steady_clock::now();
    processes = procs::list();
    ticks_after.clear();
    for (const auto& p : processes) ticks_after[{p.pid, p.started}] = p.cpu_ticks;
    memory = sys::memory();
  }
};

std::mutex sample_lock;
Sample shared_sample;

long rounded(double v) {
  return std::lround(v);
}

}  // namespace

std::vector<std::string> slowness_findings(double cpu, double memory, std::uint64_t startup_count,
                                           const std::vector<VolumeFill>& volumes) {
  std::vector<std::string> out;
  if (cpu > 80)
    out.push_back(fmt::format("High CPU usage: {}% \u2014 heavy processes are running", rounded(cpu)));
  if (memory > 85)
    out.push_back(fmt::format("High memory usage: {}% \u2014 consider closing unused apps", rounded(memory)));
  if (startup_count > 10)
    out.push_back(fmt::format("{} startup programs \u2014 too many slow down boot time", startup_count));
  for (const auto& v : volumes) {
    if (v.total_bytes == 0) continue;
    const double share = platform::system_info::used_percent({v.total_bytes, v.free_bytes, v.reserved_bytes});
    if (share > 90)
      out.push_back(fmt::format("Disk {} is {}% full \u2014 low disk space slows performance", v.mount,
                                rounded(share)));
  }
  if (out.empty()) out.emplace_back("System looks healthy \u2014 no significant bottlenecks detected");
  return out;
}

SystemHealth diagnose_slowness() {
  SystemHealth health;
  std::vector<ProcessInfo> rows;
  {
    std::lock_guard lock(sample_lock);
    Sample& s = shared_sample;
    const auto now = std::chrono::steady_clock::now();
    const bool twice = !s.last_refresh || now - *s.last_refresh < std::chrono::milliseconds(200) ||
                       now - *s.last_refresh > std::chrono::seconds(12);
    s.refresh();
    if (twice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      s.refresh();
    }
    s.last_refresh = std::chrono::steady_clock::now();
    if (s.cpu_before && s.cpu_after)
      health.cpu_usage_percent = sys::cpu_use_between(*s.cpu_before, *s.cpu_after);
    if (s.memory) {
      health.memory_total_bytes = s.memory->total_bytes;
      health.memory_used_bytes = s.memory->total_bytes > s.memory->available_bytes
                                     ? s.memory->total_bytes - s.memory->available_bytes
                                     : 0;
      if (s.memory->total_bytes > 0)
        health.memory_usage_percent = static_cast<double>(health.memory_used_bytes) /
                                      static_cast<double>(s.memory->total_bytes) * 100.0;
    }
    const double seconds = std::chrono::duration<double>(s.taken_after - s.taken_before).count();
    const double tick_rate = static_cast<double>(procs::ticks_per_second());
    std::vector<SnapshotProcess> snapshot;
    std::map<std::uint32_t, std::uint32_t> parents;
    for (const auto& p : s.processes) {
      SnapshotProcess row{p.pid, p.name, p.parent, p.path, p.memory_bytes, p.started_at, 0.0};
      auto before = s.ticks_before.find({p.pid, p.started});
      if (before != s.ticks_before.end() && seconds > 0 && p.cpu_ticks >= before->second)
        row.cpu_percent = static_cast<double>(p.cpu_ticks - before->second) / tick_rate / seconds * 100.0;
      if (p.parent) parents[p.pid] = *p.parent;
      snapshot.push_back(std::move(row));
    }
    std::optional<std::string> own_folder;
    if (auto exe = platform::executable_path(); exe && exe->has_parent_path())
      own_folder = text::from_path(exe->parent_path());
    auto self = procs::self();
    rows = process_info_rows(snapshot, procs::logical_processors(), windows_folder(), own_folder, parents,
                             self ? self->pid : 0);
  }
  health.top_cpu_processes = rows;
  std::stable_sort(health.top_cpu_processes.begin(), health.top_cpu_processes.end(),
                   [](const ProcessInfo& a, const ProcessInfo& b) { return a.cpu_percent > b.cpu_percent; });
  if (health.top_cpu_processes.size() > 10) health.top_cpu_processes.resize(10);
  health.top_memory_processes = std::move(rows);
  std::stable_sort(
      health.top_memory_processes.begin(), health.top_memory_processes.end(),
      [](const ProcessInfo& a, const ProcessInfo& b) { return a.memory_bytes > b.memory_bytes; });
  if (health.top_memory_processes.size() > 10) health.top_memory_processes.resize(10);
  for (const auto& item : startup_items(false)) health.startup_count += item.enabled ? 1 : 0;
  std::vector<VolumeFill> volumes;
  for (const auto& drive : platform::drives()) {
    if (auto space = disk_space(drive.root))
      volumes.push_back({drive.mount, space->total_bytes, space->free_bytes, space->reserved_bytes});
  }
  health.issues =
      slowness_findings(health.cpu_usage_percent, health.memory_usage_percent, health.startup_count, volumes);
  return health;
}

MemoryInfo memory_figures() {
  MemoryInfo info;
  if (auto m = sys::memory()) {
    info.total_bytes = m->total_bytes;
    info.used_bytes = m->total_bytes > m->available_bytes ? m->total_bytes - m->available_bytes : 0;
    if (m->total_bytes > 0)
      info.usage_percent = static_cast<double>(info.used_bytes) / static_cast<double>(m->total_bytes) * 100.0;
  }
  return info;
}

}  // namespace app_lib::optimizer
