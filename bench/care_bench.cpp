// The PC-care tools over generated trees: the duplicate finder over 100,000
// files of mixed small sizes, about a fifth of them copies of others and many
// more of a size shared with a file of other content, and the junk scan over a
// temporary folder of 20,000 old files in loose files and folders. Files per
// second and the peak resident memory of the process during the runs.
//
// The duplicate tree is made once per process in a temporary folder that goes
// at exit; with CORVANTIS_DUP_TREE set it is made in that folder unless it is
// there already, and kept: bench/dupes_compare.sh uses that to give the same
// tree to another tool. BM_DupTreeGenerate only makes the tree. With
// CORVANTIS_DUP_GROUPS set, BM_FindDuplicates writes the groups it found to
// that file.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/optimizer/junk.h"
#include "platform/devices/system_info.h"

namespace care_bench {

namespace stdfs = std::filesystem;
namespace platform = app_lib::platform;
namespace engine = app_lib::engine;
namespace optimizer = app_lib::optimizer;
namespace json = app_lib::json;

struct CareTree {
  stdfs::path root;
  std::size_t files = 0;
  std::size_t copies = 0;
  bool owned = false;
  ~CareTree() {
    std::error_code ec;
    if (owned) stdfs::remove_all(root, ec);
  }
};

std::string care_random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

void care_write_file(const stdfs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

stdfs::path care_fresh_folder(const char* prefix) {
  std::random_device seed;
  auto path = stdfs::temp_directory_path() / (std::string(prefix) + std::to_string(seed()));
  stdfs::create_directories(path);
  return path;
}

// 1,000 folders of 100 files, 64 bytes to 8 KiB; sizes come from a small set
// so that most files share their size with others, and one file in five is a
// copy of an earlier one.
const CareTree& dup_tree() {
  static CareTree tree = [] {
    CareTree t;
    const char* kept = std::getenv("CORVANTIS_DUP_TREE");
    t.root = kept ? stdfs::path(kept) : care_fresh_folder("corvantis-dups-");
    t.owned = kept == nullptr;
    const auto marker = t.root / ".made";
    if (stdfs::exists(marker)) {
      // Made by an earlier run: nothing is generated again, so the memory of
      // making it does not count towards the search's peak.
      t.files = 1000 * 100;
      return t;
    }
    std::mt19937_64 rng(27);
    std::vector<std::string> earlier;
    for (std::size_t folder = 0; folder < 1000; ++folder) {
      const auto dir = t.root / ("folder-" + std::to_string(folder));
      stdfs::create_directories(dir);
      for (std::size_t n = 0; n < 100; ++n) {
        std::string bytes;
        if (!earlier.empty() && rng() % 5 == 0) {
          bytes = earlier[rng() % earlier.size()];
          ++t.copies;
        } else {
          bytes = care_random_bytes(rng, 64 * (1 + rng() % 128));
          if (earlier.size() < 4096) earlier.push_back(bytes);
        }
        care_write_file(dir / ("file-" + std::to_string(n) + ".bin"), bytes);
        ++t.files;
      }
    }
    care_write_file(marker, "");
    return t;
  }();
  return tree;
}

void care_report_peak(benchmark::State& state) {
  if (auto memory = platform::system_info::resident_memory())
    state.counters["peak_MB"] = static_cast<double>(memory->peak_bytes) / 1e6;
}

void BM_DupTreeGenerate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dup_tree().files);
}
BENCHMARK(BM_DupTreeGenerate)->Iterations(1);

void BM_FindDuplicates(benchmark::State& state) {
  const auto& tree = dup_tree();
  platform::system_info::reset_peak_resident();
  std::size_t groups = 0;
  // Every group is listed, none only counted, so that each can be checked
  // against another tool's.
  engine::files::DuplicateLimits every_group;
  every_group.max_groups = std::numeric_limits<std::size_t>::max();
  std::vector<engine::files::DuplicateGroup> last;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    engine::files::ProgressEmitter progress("duplicates", [](std::string_view, const json::Value&) {});
    auto found = engine::files::find_duplicates(
        {tree.root}, 1, [](const stdfs::path&) { return false; }, stop, progress, every_group);
    groups = found.groups.size() + found.more_groups;
    benchmark::DoNotOptimize(groups);
    if (std::getenv("CORVANTIS_DUP_GROUPS") && last.empty()) last = std::move(found.groups);
  }
  if (const char* out = std::getenv("CORVANTIS_DUP_GROUPS")) {
    // Each group's paths, one a line, the groups parted by a blank line.
    std::ofstream listed(out);
    for (const auto& group : last) {
      for (const auto& file : group.files) listed << file.path << '\n';
      listed << '\n';
    }
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(tree.files) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(tree.files);
  state.counters["groups"] = static_cast<double>(groups);
  care_report_peak(state);
}
BENCHMARK(BM_FindDuplicates)->Unit(benchmark::kMillisecond)->Iterations(3);

// A temporary folder of 10,000 loose files and 100 folders of 100 files,
// all old enough to be junk (the age rules see them two days on).
void BM_JunkScan(benchmark::State& state) {
  struct JunkTemp {
    stdfs::path root;
    ~JunkTemp() {
      std::error_code ec;
      stdfs::remove_all(root, ec);
    }
  };
  static const JunkTemp made = [] {
    const auto root = care_fresh_folder("corvantis-junk-");
    std::mt19937_64 rng(18);
    for (int n = 0; n < 10000; ++n)
      care_write_file(root / ("loose-" + std::to_string(n) + ".tmp"), care_random_bytes(rng, 512));
    for (int f = 0; f < 100; ++f) {
      const auto dir = root / ("folder-" + std::to_string(f));
      stdfs::create_directories(dir);
      for (int n = 0; n < 100; ++n)
        care_write_file(dir / ("part-" + std::to_string(n)), care_random_bytes(rng, 512));
    }
    return JunkTemp{root};
  }();
  ::setenv("TEMP", made.root.c_str(), 1);
  ::unsetenv("TMP");
  ::unsetenv("LOCALAPPDATA");
  ::setenv("CORVANTIS_CLOCK_SHIFT", "172800", 1);
  platform::system_info::reset_peak_resident();
  std::uint64_t listed = 0;
  for (auto _ : state) {
    auto scan = optimizer::scan_junk();
    listed = scan.total_files;
    benchmark::DoNotOptimize(listed);
  }
  if (listed != 20000) state.SkipWithError(("listed " + std::to_string(listed) + " of 20000").c_str());
  state.counters["files/s"] = benchmark::Counter(20000.0 * state.iterations(), benchmark::Counter::kIsRate);
  care_report_peak(state);
}
BENCHMARK(BM_JunkScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace care_bench
