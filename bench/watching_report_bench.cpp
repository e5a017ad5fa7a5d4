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
#include "platform/system/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/task_store.h"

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
    // The hives are built in memory and written once, as a computer's hives
    // stand: 6,000 service keys, 2,000 uninstall entries, 1,000 vendor keys
    // and, for the person, 1,000 Run values: 10,000 keys and values.
    namespace store = preg::store;
    store::KeyNode machine;
    auto& services =
        store::child(store::child(store::child(machine, "SYSTEM"), "CurrentControlSet"), "Services");
    for (int i = 0; i < 6000; ++i) {
      auto& s = store::child(services, fmt::format("Service{:05}", i));
      s.values.push_back({"Type", preg::Value::dword(0x10)});
      s.values.push_back({"Start", preg::Value::dword(3)});
      s.values.push_back({"ImagePath", preg::Value::expand_sz(fmt::format(
                                           "\"C:\\Program Files\\Vendor{}\\svc{}.exe\" --run", i % 50, i))});
    }
    auto& software = store::child(machine, "SOFTWARE");
    auto& entries = store::child(
        store::child(store::child(store::child(software, "Microsoft"), "Windows"), "CurrentVersion"),
        "Uninstall");
    for (int i = 0; i < 2000; ++i) {
      auto& e = store::child(entries, fmt::format("App{:05}", i));
      e.values.push_back({"DisplayName", preg::Value::sz(fmt::format("Application {}", i))});
      e.values.push_back(
          {"UninstallString", preg::Value::sz(fmt::format("\"C:\\Program Files\\App{}\\uninst.exe\"", i))});
    }
    auto& vendors = store::child(software, "Vendors");
    for (int i = 0; i < 1000; ++i)
      store::child(vendors, fmt::format("V{:04}", i)).values.push_back({"Level", preg::Value::dword(i)});
    store::KeyNode person;
    auto& run = store::child(
        store::child(store::child(store::child(store::child(person, "Software"), "Microsoft"), "Windows"),
                     "CurrentVersion"),
        "Run");
    for (int i = 0; i < 1000; ++i)
      run.values.push_back(
          {fmt::format("Tool{:04}", i), preg::Value::sz(fmt::format("\"C:\\Gone\\tool{}.exe\"", i))});
    const auto options = preg::Registry::for_this_process().options();
    (void)store::replace_file(*store::hive_file(options, preg::Hive::LocalMachine), store::serialize(machine),
                              false);
    const auto person_file = *store::hive_file(options, preg::Hive::CurrentUser);
    stdfs::create_directories(person_file.parent_path());
    (void)store::replace_file(person_file, store::serialize(person), true);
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
