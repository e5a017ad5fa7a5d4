// The cost of one company report on a large computer: a database with 10,000
// threat-log rows and two people sharing 1,000 installed programs each (half
// of them the same programs, so the merged list holds 1,000 at most). "Warm"
// is a report with the security checks and device health already read (the
// usual report at the console's interval); "Cold" is the first report of a
// process, which runs the checks and reads the device health too. Each gives
// the compact body's size in bytes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "base/records/record.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/programs.h"
#include "engine/fleet/report.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace {

namespace stdfs = std::filesystem;
using namespace app_lib;

constexpr const char* kPeople[] = {"S-1-22-1-2001", "S-1-22-1-2002"};

struct LargeComputer {
  stdfs::path dir;
  std::shared_ptr<db::Database> database;

  LargeComputer() {
    std::random_device rd;
    dir = stdfs::temp_directory_path() / fmt::format("corvantis-fleet-report-bench-{}", rd());
    stdfs::create_directories(dir / "temp");
    database = *db::Database::open(dir);
    for (std::size_t i = 0; i < 10'000; ++i) {
      db::ThreatLogEntry row;
      row.id = fmt::format("{:08x}-1f2e-4d3c-8b7a-{:012x}", i * 2654435761u & 0xffffffff, i);
      row.name = fmt::format("YARA.Suspicious_Script_{}", i % 97);
      row.path = fmt::format("C:\\Users\\person\\Downloads\\folder {}\\file {}.exe", i % 13, i);
      row.severity = i % 3 ? "high" : "medium";
      row.threat_type = "malware";
      row.detected_at = fmt::format("2025-03-{:02}T08:{:02}:00+00:00", 1 + i % 28, i % 60);
      row.action = i % 2 ? "quarantined" : "reported";
      row.source = i % 5 ? std::optional<std::string>("realtime") : std::nullopt;
      (void)db::sqlite::import_threat(*database, row);
    }
    (void)db::sqlite::set_setting(
        *database, fleet::kJoinedByKey,
        db::sqlite::string_list_text({std::string(kPeople[0]), std::string(kPeople[1])}));
    for (int person = 0; person < 2; ++person) {
      fleet::programs_sharing(*database, kPeople[person], true);
      std::vector<fleet::ProgramReport> programs;
      for (int i = 0; i < 1000; ++i) {
        // The second person's first half are the first person's second half.
        const int n = i + person * 500;
        programs.push_back({fmt::format("Application {:04}", n), fmt::format("{}.{}.{}", n % 9, n % 17, n),
                            fmt::format("Vendor {}", n % 40), "2024-11-02", n % 11 == 0, std::nullopt,
                            std::nullopt, std::nullopt});
      }
      (void)fleet::keep_programs(*database, kPeople[person], programs);
    }
  }
  ~LargeComputer() {
    database.reset();
    std::error_code ignored;
    stdfs::remove_all(dir, ignored);
  }

  fleet::ReportInputs inputs(std::shared_ptr<fleet::FleetReportState> state) const {
    fleet::ReportInputs in;
    in.db = database.get();
    in.state = std::move(state);
    in.check_folders = {dir / "temp"};
    in.definitions = "1,234,567";
    return in;
  }
};

LargeComputer& computer() {
  static LargeComputer c;
  return c;
}

void report_once(const fleet::ReportInputs& inputs, std::size_t& bytes) {
  auto assembled = fleet::report(inputs);
  bytes = codec::to_text(assembled.body).size();
  benchmark::DoNotOptimize(assembled);
}

void BM_FleetReportWarm(benchmark::State& state) {
  auto& c = computer();
  const auto inputs = c.inputs(std::make_shared<fleet::FleetReportState>());
  std::size_t bytes = 0;
  report_once(inputs, bytes);  // the checks and device health read once
  for (auto _ : state) report_once(inputs, bytes);
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FleetReportWarm)->Unit(benchmark::kMillisecond);

void BM_FleetReportCold(benchmark::State& state) {
  auto& c = computer();
  std::size_t bytes = 0;
  for (auto _ : state) report_once(c.inputs(std::make_shared<fleet::FleetReportState>()), bytes);
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FleetReportCold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
