// The real-time watcher under a burst: 100,000 new files written as fast as
// this thread can into four watched folders, through the real change
// notification (per folder; and the whole-file-system one when run as root).
// Every file must end up either checked or counted as dropped; `unaccounted`
// is what neither covers and must be 0. Also the time the burst took, the time
// until the last check, and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>

#include "engine/realtime/watcher.h"

namespace realtime_load_bench {

namespace rt = app_lib::engine::realtime;
namespace cw = app_lib::platform::change_watch;
using LoadClock = std::chrono::steady_clock;

constexpr std::size_t kBurstFiles = 100000;
constexpr std::size_t kBurstFolders = 4;

struct Checked {
  std::mutex mutex;
  std::condition_variable cv;
  std::unordered_set<std::string> paths;
};

// The process's peak resident set in MiB, from the kernel's status file.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_Burst100k(benchmark::State& state) {
  const auto backend = state.range(0) == 0 ? cw::Backend::PerFolder : cw::Backend::FileSystem;
  std::random_device seed;
  const auto root = std::filesystem::temp_directory_path() / ("corvantis-rt-load-" + std::to_string(seed()));
  std::vector<std::filesystem::path> folders;
  for (std::size_t i = 0; i < kBurstFolders; ++i) {
    folders.push_back(root / ("watched-" + std::to_string(i)));
    std::filesystem::create_directories(folders.back());
  }
  auto checked = std::make_shared<Checked>();
  rt::WatcherTools tools;
  std::string note;
  tools.open_watch = [backend, &note](cw::Handler handler) { return cw::open(backend, std::move(handler), &note); };
  tools.on_checked = [checked](const std::filesystem::path& path, const app_lib::engine::scanner::FileCheckResult&,
                               bool) {
    std::lock_guard lock(checked->mutex);
    checked->paths.insert(path.string());
    checked->cv.notify_all();
  };
  rt::RealtimeWatcher watcher;
  if (!watcher.start(folders, tools)) {
    state.SkipWithError("the watcher did not start");
    return;
  }
  if (backend == cw::Backend::FileSystem && watcher.backend() != "fanotify") {
    watcher.stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    state.SkipWithError(("no whole-file-system notification here (needs root): " + note).c_str());
    return;
  }
  auto queue = watcher.queue();
  double burst_seconds = 0;
  double drain_seconds = 0;
  for (auto _ : state) {
    const auto began = LoadClock::now();
    for (std::size_t i = 0; i < kBurstFiles; ++i) {
      const auto path = folders[i % kBurstFolders] / ("file-" + std::to_string(i) + (i % 10 == 0 ? ".exe" : ".txt"));
      std::ofstream(path) << "content " << i;
    }
    const auto written = LoadClock::now();
    burst_seconds = std::chrono::duration<double>(written - began).count();
    // Waits until every file is checked or counted, or nothing moves for 10 s.
    std::unique_lock lock(checked->mutex);
    std::size_t last = 0;
    for (;;) {
      const auto accounted = checked->paths.size() + queue->dropped_total();
      if (accounted >= kBurstFiles) break;
      checked->cv.wait_for(lock, std::chrono::seconds(10));
      if (checked->paths.size() == last) break;
      last = checked->paths.size();
    }
    drain_seconds = std::chrono::duration<double>(LoadClock::now() - written).count();
  }
  const auto dropped = queue->dropped_total();
  const auto lost = queue->lost_total();
  watcher.stop();
  std::size_t seen = 0;
  {
    std::lock_guard lock(checked->mutex);
    seen = checked->paths.size();
  }
  state.counters["created"] = static_cast<double>(kBurstFiles);
  state.counters["checked"] = static_cast<double>(seen);
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["system_overflows"] = static_cast<double>(lost);
  state.counters["unaccounted"] = static_cast<double>(kBurstFiles > seen + dropped ? kBurstFiles - seen - dropped : 0);
  state.counters["burst_s"] = burst_seconds;
  state.counters["drain_s"] = drain_seconds;
  state.counters["peak_rss_mib"] = peak_rss_mib();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_Burst100k)->ArgName("file_system")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace realtime_load_bench
