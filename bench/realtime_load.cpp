// The real-time watcher under a burst: 100,000 new files written as fast as
// this thread can into four watched folders, through the real change
// notification (per folder; and the whole-file-system one when run as root).
// Every file must end up either checked or counted as dropped; `unaccounted`
// is what neither covers and must be 0. Also the time the burst took, the time
// until the last check, and the process's peak resident memory.
//
// BM_BurstFindings: 10,000 files written into one watched folder in about half
// a second, every other one carrying a rule's string, with the product's
// database, vault, file-hash cache and rules: the time from each hit's write
// to its finding (p50, p99, the longest), and how many hits were found.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <algorithm>
#include <vector>

#include "engine/realtime/watcher.h"
#include "engine/vault/vault.h"
#include "scan_tools_kit.h"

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

constexpr std::size_t kFindingFiles = 10000;
constexpr auto kFindingBurst = std::chrono::milliseconds(500);
constexpr const char* kMarker = "corvantis-burst-marker-5e21c";

struct Found {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<LoadClock::time_point> at;  // per file; zero until checked
  std::vector<bool> hit;
  std::size_t checked = 0;
  std::size_t hits = 0;
};

// The file's number from its name "burst-N.ps1"; none for any other file.
std::optional<std::size_t> burst_index(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  if (!name.starts_with("burst-")) return std::nullopt;
  return static_cast<std::size_t>(std::stoul(name.substr(6)));
}

void BM_BurstFindings(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::random_device seed;
  const auto root = fs::temp_directory_path() / ("corvantis-rt-findings-" + std::to_string(seed()));
  const auto data = root / "data";
  const auto watched = root / "Downloads";
  fs::create_directories(watched);
  fs::create_directories(data / app_lib::engine::yara::kRulesFolderName);
  std::ofstream(data / app_lib::engine::yara::kRulesFolderName / "burst.json")
      << R"([{"name":"Burst.Marker","description":"d","severity":"high","threat_type":"Bench","strings":[{"id":"a","value":")"
      << kMarker << R"("}]}])";
  auto scan = bench_kit::scan_tools_in(data, 0);
  rt::WatcherTools tools;
  tools.database = scan.database;
  tools.cache = scan.cache;
  tools.rules = scan.rules;
  tools.vault = app_lib::engine::vault::Vault::open_app_vault(data);
  tools.stats = std::make_shared<app_lib::Guarded<app_lib::engine::scanner::AppStats>>();
  auto found = std::make_shared<Found>();
  found->at.resize(kFindingFiles);
  found->hit.resize(kFindingFiles);
  tools.open_watch = [](cw::Handler handler) { return cw::open(cw::Backend::PerFolder, std::move(handler), nullptr); };
  tools.on_checked = [found](const fs::path& path, const app_lib::engine::scanner::FileCheckResult& result, bool) {
    const auto when = LoadClock::now();
    auto index = burst_index(path);
    if (!index || *index >= kFindingFiles) return;
    std::lock_guard lock(found->mutex);
    if (found->at[*index] == LoadClock::time_point{}) ++found->checked;
    const bool hit = result.verdict != app_lib::engine::scanner::Verdict::Clean;
    // A file may be checked while it is still being written; its finding is
    // the check that saw the hit.
    if (found->hit[*index]) return;
    found->at[*index] = when;
    found->hit[*index] = hit;
    if (hit) ++found->hits;
    found->cv.notify_all();
  };
  rt::RealtimeWatcher watcher;
  if (!watcher.start({watched}, tools)) {
    state.SkipWithError("the watcher did not start");
    return;
  }
  std::vector<LoadClock::time_point> written(kFindingFiles);
  double burst_seconds = 0;
  for (auto _ : state) {
    const auto began = LoadClock::now();
    for (std::size_t i = 0; i < kFindingFiles; ++i) {
      // Paced to spread the burst over half a second.
      std::this_thread::sleep_until(began + kFindingBurst * i / kFindingFiles);
      std::ofstream(watched / ("burst-" + std::to_string(i) + ".ps1"))
          << "Write-Output 'file " << i << "'\n" << (i % 2 == 0 ? kMarker : "nothing here") << "\n";
      written[i] = LoadClock::now();
    }
    burst_seconds = std::chrono::duration<double>(LoadClock::now() - began).count();
    std::unique_lock lock(found->mutex);
    // Until every hit is found and every file checked, or nothing moves for 30 s.
    std::size_t last = 0;
    while (found->hits < kFindingFiles / 2 || found->checked + watcher.queue()->dropped_total() < kFindingFiles) {
      found->cv.wait_for(lock, std::chrono::seconds(30));
      if (found->checked + found->hits == last) break;
      last = found->checked + found->hits;
    }
  }
  const auto dropped = watcher.queue()->dropped_total();
  watcher.stop();
  std::vector<double> latencies;
  std::size_t hits_found = 0;
  std::size_t false_hits = 0;
  {
    std::lock_guard lock(found->mutex);
    for (std::size_t i = 0; i < kFindingFiles; ++i) {
      if (i % 2 != 0) {
        if (found->hit[i]) ++false_hits;
        continue;
      }
      if (!found->hit[i]) continue;
      ++hits_found;
      latencies.push_back(std::chrono::duration<double>(found->at[i] - written[i]).count());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto quantile = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
  };
  state.counters["hits_written"] = static_cast<double>(kFindingFiles / 2);
  state.counters["hits_found"] = static_cast<double>(hits_found);
  state.counters["false_hits"] = static_cast<double>(false_hits);
  state.counters["checked"] = static_cast<double>(found->checked);
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["burst_s"] = burst_seconds;
  state.counters["p50_s"] = quantile(0.50);
  state.counters["p99_s"] = quantile(0.99);
  state.counters["max_s"] = latencies.empty() ? 0.0 : latencies.back();
  state.counters["peak_rss_mib"] = peak_rss_mib();
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_BurstFindings)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace realtime_load_bench
