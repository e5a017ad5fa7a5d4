// Status round trips over the protection pipe's real socket between two
// processes: the service end (the connection server with its stand-in
// dispatcher) and a client process with 1 or 16 threads asking at once, both
// the developer tool pipe_peer. Reports round trips per second and the
// median, 90th and 99th percentile of one round trip. The client runs the
// same program as the service end, so the service knows every code file it
// maps as its own; in pipe_status_app_libraries it has first loaded system
// libraries the service end never maps (the drawing, web view and graphics
// libraries), as the desktop app loads such libraries at run time, and each
// of their files is judged by the service as a caller's. A client that has
// mapped no code since its last round trip passes on that round trip's
// verdict where the service can watch every processor's mappings (as root).
//
// Runs compare only on the same cores: pin the whole run to three of them,
// away from other work, e.g.
//   taskset -c 12-14 build/bench/corvantis_bench --benchmark_filter=pipe_status
// (both processes inherit the pinning).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;

void round_trips(benchmark::State& state, const std::vector<std::string>& libraries) {
  const auto clients = static_cast<int>(state.range(0));
  const fs::path root = fs::temp_directory_path() / fmt::format("corvantis-pipe-bench-{}", std::random_device{}());
  fs::create_directories(root);
  auto server = app_lib::platform::ChildProcess::start({.program = CORVANTIS_PIPE_PEER, .args = {"serve", root}});
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  auto serving = server->take_output();
  std::array<std::uint8_t, 16> ready{};
  if (auto n = serving.read(ready); !n || *n == 0) {
    state.SkipWithError("the service end did not start");
    return;
  }
  std::map<std::string, double> figures;
  for (auto _ : state) {
    // The served end takes callers of a signed-in session only, as the
    // kernel records it: the client starts one as a sign-in does, by
    // writing its login uid (which needs root; outside it the client must
    // already be in a session).
    std::vector<std::string> args = {"-c",
                                     "echo 54321 > /proc/self/loginuid 2>/dev/null; exec /usr/bin/env \"$@\"",
                                     "signed_in",
                                     "CORVANTIS_SERVICE_RUNTIME_DIR=" + (root / "run").string(),
                                     CORVANTIS_PIPE_PEER,
                                     "bench",
                                     root.string(),
                                     std::to_string(clients),
                                     "3"};
    args.insert(args.end(), libraries.begin(), libraries.end());
    auto client = app_lib::platform::ChildProcess::start({.program = "/bin/sh", .args = args});
    if (!client) {
      state.SkipWithError(client.error().c_str());
      break;
    }
    auto output = client->take_output();
    auto bytes = output.read_all();
    client->wait();
    std::istringstream lines(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
    for (std::string name; lines >> name;) lines >> figures[name];
    if (figures["round_trips"] == 0) {
      state.SkipWithError("the client made no round trip (a library it was to load is missing?)");
      break;
    }
    state.SetIterationTime(figures["seconds"]);
  }
  state.counters["round_trips_per_s"] = figures["round_trips"] / std::max(1.0, figures["seconds"]);
  state.counters["p50_us"] = figures["p50_us"];
  state.counters["p90_us"] = figures["p90_us"];
  state.counters["p99_us"] = figures["p99_us"];
  state.counters["failures"] = figures["failures"];
  server->kill_group();
  server->wait();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void pipe_status_round_trips(benchmark::State& state) {
  round_trips(state, {});
}

void pipe_status_app_libraries(benchmark::State& state) {
  round_trips(state, {"libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libGL.so.1", "libEGL.so.1"});
}

BENCHMARK(pipe_status_round_trips)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(pipe_status_app_libraries)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
