// A developer tool: the fleet client's enrolment, report cycle and console
// orders as a process of their own, for the many-client bench. It runs the
// program's own fleet code over a database in its own folder: joins the
// console with the key (once; a folder already enrolled goes on), then runs
// report passes at the console's interval (shortened by CORVANTIS_FLEET_PACE),
// carrying out the console's orders against its own scan state, and after
// each pass prints one JSON line of what that pass cost:
//   {"report": N, "ok": true|false, "pass_ms": ..., "cpu_ms": ..., "rss_kb": ..., "hwm_kb": ...}
// (cpu_ms: the process's user and system time during the pass, its order
// threads included; rss_kb and hwm_kb: its resident memory and the peak).
//
//   fleet_client --data DIR --console URL --key KEY [--reports N] [--enrol-only] [--setting KEY=VALUE]...
//
// --enrol-only joins and ends (so that a service started on DIR later finds the
// enrolment sealed for this computer); --setting writes a setting first (a
// module switched off for such a service); --reports ends after N passes.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/fleet/enrollment.h"
#include "engine/fleet/joining.h"
#include "engine/fleet/report_loop.h"
#include "engine/scanner/driver.h"
#include "engine/state.h"
#include "net/api/client.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace app_lib;

struct Options {
  fs::path data;
  std::string console;
  std::string key;
  std::optional<long> reports;
  bool enrol_only = false;
  std::vector<std::pair<std::string, std::string>> settings;
};

std::optional<Options> read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    if (word == "--data" && has_value) {
      o.data = argv[++i];
    } else if (word == "--console" && has_value) {
      o.console = argv[++i];
    } else if (word == "--key" && has_value) {
      o.key = argv[++i];
    } else if (word == "--reports" && has_value) {
      o.reports = std::stol(argv[++i]);
    } else if (word == "--setting" && has_value) {
      const std::string pair = argv[++i];
      const auto equals = pair.find('=');
      if (equals == std::string::npos) return std::nullopt;
      o.settings.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    } else if (word == "--enrol-only") {
      o.enrol_only = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.data.empty() || o.console.empty() || o.key.empty()) return std::nullopt;
  return o;
}

double cpu_ms() {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(used.ru_utime) + ms(used.ru_stime);
}

// VmRSS and VmHWM of /proc/self/status, in kB.
std::pair<long, long> memory_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  long rss = 0;
  long hwm = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) hwm = std::stol(line.substr(6));
  }
  return {rss, hwm};
}

// The console's orders run against this client's own scan state and
// database; a quick scan walks a small folder of its own.
fleet_actions::ActionContext order_context(const std::shared_ptr<db::Database>& database,
                                           const std::shared_ptr<fleet::FleetReportState>& report_state,
                                           const std::shared_ptr<state::AppState>& app_state,
                                           const fs::path& quick_folder) {
  fleet_actions::ActionContext context;
  context.db = database.get();
  context.state = report_state;
  context.scan_state = app_state->scan;
  context.quick_scan_folders = std::vector<fs::path>{quick_folder};
  context.begin_scan = [database, app_state](std::string_view kind,
                                             const std::optional<std::vector<fs::path>>& folders)
      -> std::expected<void, std::string> {
    std::optional<std::vector<std::string>> paths;
    if (folders) {
      paths.emplace();
      for (const auto& f : *folders) paths->push_back(f.string());
    }
    engine::scanner::ScanTools tools;
    tools.database = database;
    return engine::scanner::begin_scan(std::string(kind), std::move(paths), *app_state, std::move(tools));
  };
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) {
    std::cerr << "usage: fleet_client --data DIR --console URL --key KEY [--reports N] [--enrol-only] "
                 "[--setting KEY=VALUE]...\n";
    return 2;
  }
  std::error_code ignored;
  fs::create_directories(options->data / "quick", ignored);
  fs::create_directories(options->data / "temp", ignored);
  for (int i = 0; i < 20; ++i) std::ofstream(options->data / "quick" / fmt::format("note-{}.txt", i)) << "a note\n";

  auto database = db::Database::open(options->data);
  if (!database) {
    std::cerr << "fleet_client: database: " << database.error().display() << "\n";
    return 1;
  }
  for (const auto& [key, value] : options->settings) {
    if (auto written = db::sqlite::set_setting(**database, key, value); !written) {
      std::cerr << "fleet_client: setting " << key << ": " << written.error().display() << "\n";
      return 1;
    }
  }
  auto client = api::ApiClient::create(std::nullopt, false, {.base_url = options->console});
  if (!client) {
    std::cerr << "fleet_client: API client: " << client.error().display() << "\n";
    return 1;
  }
  if (!fleet::device_token(**database)) {
    if (auto joined = fleet::enroll(**database, **client, options->key); !joined) {
      std::cerr << "fleet_client: enrolment: " << joined.error() << "\n";
      return 1;
    }
  }
  if (options->enrol_only) return 0;

  auto report_state = std::make_shared<fleet::FleetReportState>();
  auto app_state = state::AppState::make();
  const fs::path quick = options->data / "quick";
  const fs::path temp = options->data / "temp";
  bool acknowledged = false;
  fleet::ReportHooks hooks;
  hooks.inputs = [&]() -> std::optional<fleet::ReportInputs> {
    fleet::ReportInputs inputs;
    inputs.db = database->get();
    inputs.state = report_state;
    inputs.check_folders = {temp};
    return inputs;
  };
  hooks.action_context = [&]() -> std::optional<fleet_actions::ActionContext> {
    return order_context(*database, report_state, app_state, quick);
  };
  hooks.after_pass = [&](const network_cutoff::ReportPass& pass) { acknowledged = pass.acknowledged; };

  const auto timings = fleet::ReportTimings::paced();
  const std::atomic<bool> stopping{false};
  auto delay = timings.first;
  for (long n = 1; !options->reports || n <= *options->reports; ++n) {
    (void)report_state->wake.wait_until(fleet::SteadyClock::now() + delay, stopping);
    acknowledged = false;
    const double cpu_before = cpu_ms();
    const auto started = std::chrono::steady_clock::now();
    delay = fleet::run_pass(report_state, **database, **client, hooks, timings);
    const auto pass_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const auto [rss, hwm] = memory_kb();
    std::cout << fmt::format(R"({{"report": {}, "ok": {}, "pass_ms": {:.1f}, "cpu_ms": {:.1f}, "rss_kb": {}, "hwm_kb": {}}})",
                             n, acknowledged, pass_ms, cpu_ms() - cpu_before, rss, hwm)
              << std::endl;
  }
  return 0;
}
