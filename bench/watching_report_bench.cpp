// The cost of one full watching report on a large computer: a registry of
// 10,000 keys (services, uninstall entries, Run values and policies, a few of
// them pointing at programs that are gone) and 300 running processes, with
// the scheduled-task store and a Root store beside them. The report walks them
// all, as the page's reading does.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <vector>

#include "engine/watching/report.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/task_store.h"

namespace {

namespace preg = app_lib::platform::registry;
namespace stdfs = std::filesystem;

struct LargeComputer {
  stdfs::path dir;
  std::vector<app_lib::platform::ChildProcess> processes;

  LargeComputer() {
    std::random_device rd;
    dir = stdfs::temp_directory_path() / fmt::format("corvantis-watching-bench-{}", rd());
    auto folders = app_lib::platform::folders();
    folders.root = dir / "platform";
    folders.user_root = stdfs::path();
    app_lib::platform::set_folders(folders);
    preg::Registry::use_for_this_process(std::nullopt);
    auto reg = preg::Registry::for_this_process();
    // 6,000 service keys, 2,000 uninstall entries, 1,000 policy keys with a
    // value each and 1,000 Run values under their own keys: 10,000 keys.
    {
      auto services = *reg.create_key(preg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services");
      for (int i = 0; i < 6000; ++i) {
        auto s = *services.create(fmt::format("Service{:05}", i));
        (void)s.set_dword("Type", 0x10);
        (void)s.set_dword("Start", 3);
        (void)s.set_value("ImagePath", preg::Value::expand_sz(fmt::format(
                                           "\"C:\\Program Files\\Vendor{}\\svc{}.exe\" --run", i % 50, i)));
      }
    }
    {
      auto uninstall = *reg.create_key(preg::Hive::LocalMachine,
                                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
      for (int i = 0; i < 2000; ++i) {
        auto e = *uninstall.create(fmt::format("App{:05}", i));
        (void)e.set_string("DisplayName", fmt::format("Application {}", i));
        (void)e.set_string("UninstallString", fmt::format("\"C:\\Program Files\\App{}\\uninst.exe\"", i));
      }
    }
    for (int i = 0; i < 1000; ++i) {
      auto p =
          *reg.create_key(preg::Hive::LocalMachine, fmt::format("SOFTWARE\\Vendors\\V{:04}\\Settings", i));
      (void)p.set_dword("Level", static_cast<std::uint32_t>(i));
    }
    {
      auto run =
          *reg.create_key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
      for (int i = 0; i < 1000; ++i)
        (void)run.set_string(fmt::format("Tool{:04}", i), fmt::format("\"C:\\Gone\\tool{}.exe\"", i));
    }
    for (int i = 0; i < 200; ++i)
      (void)app_lib::platform::tasks::register_task(
          fmt::format("\\Vendor{}\\Task{}", i % 20, i),
          fmt::format("<Task><Actions><Exec><Command>C:\\Gone\\task{}.exe</Command></Exec></Actions></Task>",
                      i));
    // 300 running processes besides the computer's own.
    for (int i = 0; i < 300; ++i) {
      auto child = app_lib::platform::ChildProcess::start({"/bin/sleep", {"600"}, 0});
      if (child) processes.push_back(std::move(*child));
    }
  }
  ~LargeComputer() {
    processes.clear();
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
};

void BM_WatchingFullReport(benchmark::State& state) {
  static LargeComputer computer;
  const auto reg = preg::Registry::for_this_process();
  std::size_t leftovers = 0;
  for (auto _ : state) {
    auto view = app_lib::engine::watching::full_report(reg, {}, {});
    leftovers = view.leftovers.size();
    benchmark::DoNotOptimize(view);
  }
  state.counters["leftovers"] = static_cast<double>(leftovers);
  state.counters["processes"] = static_cast<double>(computer.processes.size());
}
BENCHMARK(BM_WatchingFullReport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
