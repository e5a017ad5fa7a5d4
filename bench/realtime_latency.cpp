// The real-time watcher's latency: files written into a watched folder at a
// given rate (100, 1,000 and 10,000 per second) through the real change
// notification (per folder; and the whole-file-system one when run as root),
// timed from each file's close to the end of its check;
// p50 and p99 in microseconds as counters, with how many were checked. And
// the watcher's CPU time while nothing changes, per second of idle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "engine/realtime/watcher.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace rt = app_lib::engine::realtime;

// Shared by the writing loop and the watcher's callback, with the mutex guarding both maps and the
// samples. Whichever side reaches a path second finds the other's entry, removes it and records
// one latency, so the order of close and check doesn't matter.
struct Timings {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::filesystem::path, Clock::time_point> closed;
  // Checks that ended before the writer noted the file's close (a fast check
  // can): the latency is taken when the close is noted.
  std::map<std::filesystem::path, Clock::time_point> checked_first;
  std::vector<double> micros;
};

std::filesystem::path bench_folder() {
  std::random_device seed;
  auto folder = std::filesystem::temp_directory_path() / ("corvantis-rt-bench-" + std::to_string(seed()));
  std::filesystem::create_directories(folder);
  return folder;
}

void BM_CloseToVerdict(benchmark::State& state) {
  const auto rate = static_cast<std::size_t>(state.range(0));
  const auto backend = state.range(1) == 0 ? app_lib::platform::change_watch::Backend::PerFolder
                                           : app_lib::platform::change_watch::Backend::FileSystem;
  // Two seconds' worth of files, capped at 4,000: 200 at 100 per second, 2,000 at 1,000, and 4,000
  // at 10,000, which takes about 0.4 s.
  const std::size_t files = std::min<std::size_t>(rate * 2, 4000);
  const auto folder = bench_folder();
  auto timings = std::make_shared<Timings>();
  rt::WatcherTools tools;
  tools.open_watch = [backend](app_lib::platform::change_watch::Handler handler) {
    return app_lib::platform::change_watch::open(backend, std::move(handler));
  };
  // The callback holds its own shared pointer, so the timings live as long as any copy of it does.
  tools.on_checked = [timings](const std::filesystem::path& path, const app_lib::engine::scanner::FileCheckResult&,
                               bool) {
    // Taken before the lock, so waiting for the mutex doesn't count as latency.
    const auto now = Clock::now();
    std::lock_guard lock(timings->mutex);
    auto it = timings->closed.find(path);
    if (it == timings->closed.end()) {
      // emplace keeps the earliest time if a path is checked more than once before its close is
      // noted. A further check of a file already paired also lands here and adds no sample.
      timings->checked_first.emplace(path, now);
      return;
    }
    timings->micros.push_back(std::chrono::duration<double, std::micro>(now - it->second).count());
    timings->closed.erase(it);
    timings->cv.notify_all();
  };
  rt::RealtimeWatcher watcher;
  if (!watcher.start({folder}, tools)) {
    state.SkipWithError("the watcher did not start");
    return;
  }
  // Without this test, figures from another backend would be reported under file_system = 1.
  if (backend == app_lib::platform::change_watch::Backend::FileSystem && watcher.backend() != "fanotify") {
    watcher.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    state.SkipWithError("no whole-file-system notification here (needs root)");
    return;
  }
  const auto gap = std::chrono::nanoseconds(1'000'000'000 / rate);
  std::size_t round = 0;
  for (auto _ : state) {
    auto next = Clock::now();
    for (std::size_t i = 0; i < files; ++i) {
      const auto path = folder / ("f" + std::to_string(round) + "-" + std::to_string(i) + ".exe");
      {
        // The stream is a temporary, so the file is closed at the end of this statement, before
        // closed_at is read.
        std::ofstream(path) << "program " << i;
      }
      {
        const auto closed_at = Clock::now();
        std::lock_guard lock(timings->mutex);
        if (auto early = timings->checked_first.find(path); early != timings->checked_first.end()) {
          // The check may have ended before closed_at was read, which gives a negative difference;
          // that counts as 0.
          timings->micros.push_back(std::max(0.0, std::chrono::duration<double, std::micro>(early->second - closed_at).count()));
          timings->checked_first.erase(early);
        } else {
          timings->closed[path] = closed_at;
        }
      }
      // The schedule is absolute: after a slow write the next sleeps shorten or vanish until the
      // loop has caught up, which holds the average rate.
      next += gap;
      std::this_thread::sleep_until(next);
    }
    std::unique_lock lock(timings->mutex);
    // Returns at once if every close is already paired. After 30 s it gives up, and files still
    // waiting add no sample, so "checked" comes out lower.
    timings->cv.wait_for(lock, std::chrono::seconds(30), [&] { return timings->closed.empty(); });
    ++round;
  }
  watcher.stop();
  std::vector<double> micros;
  {
    std::lock_guard lock(timings->mutex);
    micros = timings->micros;
  }
  std::sort(micros.begin(), micros.end());
  // The index is rounded down: with 200 samples, p99 reads micros[197], from 0.99 * 199 = 197.01.
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["checked"] = static_cast<double>(micros.size());
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_CloseToVerdict)
    ->ArgNames({"per_second", "file_system"})
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IdleCpu(benchmark::State& state) {
  const auto folder = bench_folder();
  rt::RealtimeWatcher watcher;
  if (!watcher.start({folder}, rt::WatcherTools{})) {
    state.SkipWithError("the watcher did not start");
    return;
  }
  double cpu_seconds = 0;
  for (auto _ : state) {
    // std::clock counts CPU time of the whole process, the watcher's threads included, while the
    // sleep itself uses almost none.
    const auto before = std::clock();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu_seconds += static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  }
  watcher.stop();
  // The 2.0 must match the sleep above: 0.008 CPU seconds over two iterations is 8 ms / 4 s = 2 ms
  // per idle second.
  state.counters["cpu_ms_per_idle_s"] = cpu_seconds * 1000.0 / (2.0 * static_cast<double>(state.iterations()));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_IdleCpu)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
