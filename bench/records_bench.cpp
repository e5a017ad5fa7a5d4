// Throughput of the shared records on their largest lists: a fleet report with
// full sections, written by the text writer and read back by the text reader,
// and a 10,000-row list of threat-log entries, as the threat log answers it.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "base/records/findings.h"
#include "base/records/fleet.h"

namespace {

using app_lib::codec::from_text;
using app_lib::codec::to_text;

// Every value comes from a constant or a loop index, with no clock or random source, so each run
// encodes the same report. The rows are filled by position: swapping two text fields in a record
// would still compile and quietly put values in the wrong places.
app_lib::fleet::FleetReport make_report() {
  using namespace app_lib::fleet;
  FleetReport r;
  r.hostname = "DESK-0042";
  r.os = {"Windows 11 Pro", "build 22631", "x86_64", "on"};
  r.app = {"0.1.0", "direct", "2025.03.01"};
  // `i % 5` is zero for 0, 5 and 10, so 3 of the 12 modules are "off" and 9 "active".
  for (int i = 0; i < 12; ++i) {
    r.protection.modules.push_back(
        {fmt::format("module_{}", i), fmt::format("Module {}", i), i % 5 ? "active" : "off"});
  }
  // Has to follow the loop above, as the score is worked out from the finished module list.
  r.protection.score = protection_score(r.protection.modules);
  for (int i = 0; i < 40; ++i) {
    r.checks.push_back({fmt::format("check_{}", i), "A check", "system", "Pass", "medium", "What it found.",
                        i % 2 ? std::optional<std::string>("Turn it on.") : std::nullopt});
  }
  r.checks_score = 87;
  // `{:040x}` pads the index to 40 hex digits, so the ids differ but are equally long: 255 gives
  // "f", 38 zeros, then "ff". Names repeat after 97 rows.
  for (int i = 0; i < 2000; ++i) {
    r.threats.push_back({fmt::format("f{:040x}", i), fmt::format("YARA.Suspicious_Script_{}", i % 97),
                         fmt::format("C:\\Users\\person\\Downloads\\folder {}\\file {}.exe", i % 13, i),
                         "high", i % 2 ? "quarantined" : "reported", "file", "2025-03-01T08:15:00Z"});
  }
  // The optional sections need `emplace()` before the first `->`, since there is no list to push
  // into until then.
  r.file_states.emplace();
  // These ids are the same as those of the first 500 threats above.
  for (int i = 0; i < 500; ++i) r.file_states->push_back({fmt::format("f{:040x}", i), "quarantined"});
  r.programs.emplace();
  for (int i = 0; i < 800; ++i) {
    r.programs->push_back({fmt::format("Program {}", i), "1.2.3", "Maker", "20240101", i % 7 == 0,
                           i % 3 ? std::optional<std::string>("1.2.4") : std::nullopt, "update_available",
                           std::nullopt});
  }
  r.action_results.emplace();
  for (int i = 0; i < 200; ++i) r.action_results->push_back({fmt::format("a{}", i), i % 4 != 0, "Done."});
  // Present but left at its defaults, which is different from a section that was never set.
  r.health.emplace();
  r.quick_fixes.emplace();
  for (int i = 0; i < 50; ++i) {
    r.quick_fixes->push_back({fmt::format("0b5e9a9e-2f0c-4c39-9b59-{:012x}", i), "dns_cache",
                              "Flush DNS cache", "2025-03-01T08:15:00.250+00:00", "flushed", true, "Done.",
                              "person"});
  }
  r.web_blocks.emplace();
  for (int i = 0; i < 200; ++i) {
    r.web_blocks->push_back({fmt::format("w{}", i), fmt::format("bad{}.example", i), "malware", std::nullopt,
                             "listed", "blocked", "2025-03-01T08:15:00Z"});
  }
  r.web_protection = ReportWebProtection{"on", true, true, std::nullopt};
  r.reviewed_alerts = std::vector<std::string>(100, "t-0001");
  r.usage_state = Sharing::Shared;
  r.location_state = Sharing::CompanyOff;
  r.network_cutoff = ReportNetworkCutoff{true, false};
  return r;
}

std::vector<app_lib::db::ThreatLogEntry> make_entries(std::size_t n) {
  std::vector<app_lib::db::ThreatLogEntry> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // `*` binds tighter than `&`, so the product is cut to its low 32 bits and fits the eight hex
    // digits: 1 gives 9e3779b1, 2 gives 3c6ef362. The last group holds the plain index, which
    // alone keeps the ids distinct. The quotes and backslashes in the path give the writer
    // characters to escape, and every fifth row leaves its last field empty.
    out.push_back({fmt::format("{:08x}-1f2e-4d3c-8b7a-{:012x}", i * 2654435761u & 0xffffffff, i),
                   fmt::format("YARA.Suspicious_Script_{}", i % 97),
                   fmt::format("C:\\Users\\person\\Downloads\\folder {}\\file \"{}\".exe", i % 13, i),
                   i % 3 ? "high" : "medium", "malware", "2025-03-01T08:15:00+00:00",
                   i % 2 ? "quarantined" : "reported",
                   i % 5 ? std::optional<std::string>("realtime") : std::nullopt});
  }
  return out;
}

// Built on the first call and then shared by the write and read cases; it is const, so neither can
// change the other's input.
const app_lib::fleet::FleetReport& report() {
  static const auto r = make_report();
  return r;
}

const std::vector<app_lib::db::ThreatLogEntry>& entries() {
  static const auto list = make_entries(10000);
  return list;
}

void BM_RecordsFleetReportWrite(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = to_text(report());
    // Kept outside the loop because the text dies with each iteration; the input never changes, so
    // the last size stands for all of them.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordsFleetReportWrite)->Unit(benchmark::kMillisecond);

void BM_RecordsFleetReportRead(benchmark::State& state) {
  // Encoded before the loop, so neither building the report nor writing it counts towards the read
  // time.
  const auto text = to_text(report());
  for (auto _ : state) {
    auto r = from_text<app_lib::fleet::FleetReport>(text);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordsFleetReportRead)->Unit(benchmark::kMillisecond);

void BM_RecordsThreatLogWrite(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = to_text(entries());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordsThreatLogWrite)->Unit(benchmark::kMillisecond);

void BM_RecordsThreatLogRead(benchmark::State& state) {
  const auto text = to_text(entries());
  for (auto _ : state) {
    auto list = from_text<std::vector<app_lib::db::ThreatLogEntry>>(text);
    // A failed read is reported as an error, so it can't pass for a fast one.
    if (!list) state.SkipWithError(list.error().display().c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordsThreatLogRead)->Unit(benchmark::kMillisecond);

}  // namespace
