// A full scan of a generated tree of 20,000 files and more: mixed sizes from
// half a KiB to 2 MiB, known files (distinct files whose SHA-256 the known-hash
// list holds, and copies of the standard test file), and zip archives, some of
// them holding the test file. Files per second and MB per second of the whole
// scan (walk, checks, findings, history row), with a fresh file-hash cache
// (cold) and with the cache of an earlier scan of the same tree (warm), with
// one worker and with the machine's width, the per-file check alone with every
// file a cache hit against every file hashed, and the peak resident memory of the
// process during the runs (memory an earlier case of the same process kept
// counts too: run one case per process for its own figure).
//
// The tree is made once per process in a temporary folder that goes at exit;
// with CORVANTIS_SCAN_TREE set it is made in that folder (as DIR/tree, with
// DIR/known.txt listing the known files) unless it is there already, and kept.
// bench/scan_compare.sh uses that to scan the same tree with another tool:
// BM_ScanTreeGenerate only makes the tree.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/cloud/lookup.h"
#include "engine/hasher.h"
#include "engine/rules/builtin.h"
#include "engine/rules/engine.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/walk.h"
#include "engine/scanner/worker_pool.h"
#include "engine/state.h"
#include "platform/devices/system_info.h"
#include "scan_tools_kit.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace app_lib;

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;  // 20 x 10 x 100 = 20,000 plain files
constexpr int kKnownFiles = 200;
constexpr int kTestFileCopies = 20;
constexpr int kZips = 200;
constexpr int kZipsWithTestFile = 10;
// The version of the tree's layout; a kept tree of another version is made again.
constexpr std::string_view kTreeVersion = "scan-tree 1";

struct Tree {
  fs::path dir;   // the folder that holds the tree and known.txt
  fs::path root;  // the tree itself
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::set<std::string> known_sha256;  // the known-hash list (the test file's aside)
  std::uint64_t expected_findings = 0;
  bool temporary = false;
  ~Tree() {
    std::error_code ec;
    if (temporary) fs::remove_all(dir, ec);
  }
};

std::string random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = rng();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
  }
  return out;
}

// Text that compresses like prose and logs do.
std::string text_bytes(std::mt19937_64& rng, std::size_t size) {
  static const std::vector<std::string> words = {"the ",    "scan ",   "file ",  "report ", "value ",
                                                 "window ", "folder ", "error ", "user ",   "time\n"};
  std::string out;
  out.reserve(size + 8);
  while (out.size() < size) out += words[rng() % words.size()];
  out.resize(size);
  return out;
}

std::size_t pick_size(std::mt19937_64& rng) {
  const auto roll = rng() % 1000;
  auto between = [&](std::size_t lo, std::size_t hi) { return lo + rng() % (hi - lo); };
  if (roll < 700) return between(512, 4096);
  if (roll < 950) return between(4096, 16384);
  if (roll < 995) return between(32768, 131072);
  return between(524288, 2097152);
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot write " + path.string());
  for (const auto& [name, data] : members) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(source);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

void generate(const Tree& tree, const fs::path& known_list) {
  std::mt19937_64 rng(20250101);
  static const std::vector<std::string> kinds = {".txt", ".log", ".dat", ".png", ".docx",
                                                 ".exe", ".dll", ".js",  ".ps1", ".json"};
  std::vector<fs::path> folders;
  for (int t = 0; t < kTopFolders; ++t) {
    for (int s = 0; s < kSubFolders; ++s) {
      folders.push_back(tree.root / ("d" + std::to_string(t)) / ("s" + std::to_string(s)));
      fs::create_directories(folders.back());
    }
  }
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const std::string& ext = kinds[rng() % kinds.size()];
      const std::size_t size = pick_size(rng);
      std::string bytes;
      if (ext == ".exe" || ext == ".dll") {
        bytes = "MZ" + random_bytes(rng, size - 2);
      } else if (ext == ".png" || ext == ".dat" || ext == ".docx") {
        bytes = random_bytes(rng, size);
      } else {
        bytes = text_bytes(rng, size);
      }
      write_file(folders[f] / ("f" + std::to_string(i) + ext), bytes);
    }
  }
  std::ofstream list(known_list, std::ios::trunc);
  for (int k = 0; k < kKnownFiles; ++k) {
    const auto path = folders[rng() % folders.size()] / ("known" + std::to_string(k) + ".exe");
    write_file(path, "MZ" + random_bytes(rng, 2048 + rng() % 30000));
    list << fs::relative(path, tree.root).generic_string() << '\n';
  }
  const std::string eicar(engine::yara::kEicarText);
  for (int k = 0; k < kTestFileCopies; ++k)
    write_file(folders[rng() % folders.size()] / ("test" + std::to_string(k) + ".com"), eicar);
  for (int z = 0; z < kZips; ++z) {
    std::vector<std::pair<std::string, std::string>> members;
    const int count = 3 + static_cast<int>(rng() % 8);
    for (int m = 0; m < count; ++m) {
      const bool exe = rng() % 3 == 0;
      members.emplace_back("m" + std::to_string(m) + (exe ? ".exe" : ".txt"),
                           exe ? "MZ" + random_bytes(rng, pick_size(rng)) : text_bytes(rng, pick_size(rng)));
    }
    if (z < kZipsWithTestFile) members.emplace_back("inside/test.com", eicar);
    write_zip(folders[rng() % folders.size()] / ("a" + std::to_string(z) + ".zip"), members);
  }
  write_file(tree.dir / ".complete", std::string(kTreeVersion));
}

const Tree& tree() {
  static const std::unique_ptr<Tree> made = [] {
    auto t = std::make_unique<Tree>();
    if (const char* set = std::getenv("CORVANTIS_SCAN_TREE"); set && *set) {
      t->dir = set;
    } else {
      t->dir = fs::temp_directory_path() / ("corvantis-scan-bench-" + std::to_string(std::random_device{}()));
      t->temporary = true;
    }
    t->root = t->dir / "tree";
    const fs::path known_list = t->dir / "known.txt";
    std::ifstream marker(t->dir / ".complete");
    std::string version;
    std::getline(marker, version);
    if (version != kTreeVersion) {
      std::error_code ec;
      fs::remove_all(t->root, ec);
      fs::create_directories(t->root);
      generate(*t, known_list);
    }
    std::ifstream list(known_list);
    for (std::string line; std::getline(list, line);) {
      if (auto digests = engine::hasher::hash_file(t->root / line)) t->known_sha256.insert(digests->sha256);
    }
    for (const auto& entry : fs::recursive_directory_iterator(t->root)) {
      if (!entry.is_regular_file()) continue;
      ++t->files;
      t->bytes += entry.file_size();
    }
    t->expected_findings = kKnownFiles + kTestFileCopies + kZipsWithTestFile;
    return t;
  }();
  return *made;
}

// The known-hash list the per-file check consults through its extra detectors.
class KnownHashes : public engine::cloud::Detector {
 public:
  explicit KnownHashes(std::set<std::string> hashes) : hashes_(std::move(hashes)) {}
  std::string name() const override { return "known-hash list"; }
  std::optional<engine::cloud::Detection> check(const fs::path&,
                                                const engine::FileHashes& hashes) const override {
    if (!hashes_.contains(hashes.sha256)) return std::nullopt;
    return engine::cloud::Detection{"Known.Hash", "critical", "Malware", true};
  }

 private:
  std::set<std::string> hashes_;
};

// Everything a scan of the tree needs, with a database (and so a file-hash
// cache) of its own in a fresh folder.
struct ScanSetup {
  fs::path data;
  std::shared_ptr<state::AppState> app = state::AppState::make();
  engine::scanner::ScanTools tools;

  explicit ScanSetup(std::size_t workers = 0) {
    static const bool once = [] {
      spdlog::set_level(spdlog::level::off);  // a line per finding would be measured too
      ::setenv("CORVANTIS_DRIVES", ("C=" + tree().root.string()).c_str(), 1);
      engine::cloud::register_detector(std::make_shared<KnownHashes>(tree().known_sha256));
      return true;
    }();
    (void)once;
    data =
        fs::temp_directory_path() / ("corvantis-scan-bench-data-" + std::to_string(std::random_device{}()));
    fs::create_directories(data);
    // The scan's workers: the machine's width unless fewer are asked for.
    tools = bench_kit::scan_tools_in(data, workers);
  }
  ~ScanSetup() {
    tools = {};
    std::error_code ec;
    fs::remove_all(data, ec);
  }
  ScanSetup(const ScanSetup&) = delete;
  ScanSetup& operator=(const ScanSetup&) = delete;

  // One full scan; an error text when it did not end as it should.
  std::optional<std::string> scan() {
    // As a start of a scan leaves the state.
    (void)app->scan->with([](engine::scanner::ScanState& s) {
      s.status = engine::scanner::ScanStatus::Scanning;
      s.threats.clear();
      s.quarantined_ids.clear();
      s.reviewable_ids.clear();
    });
    engine::scanner::run_scan("full", std::nullopt, app->scan, app->stats, tools);
    auto s = *app->scan->with([](engine::scanner::ScanState& x) { return x; });
    if (s.status != engine::scanner::ScanStatus::Completed) return "the scan did not complete";
    if (s.files_scanned != tree().files)
      return "scanned " + std::to_string(s.files_scanned) + " of " + std::to_string(tree().files) + " files";
    if (s.threats.size() != tree().expected_findings)
      return "found " + std::to_string(s.threats.size()) + " of " + std::to_string(tree().expected_findings);
    return std::nullopt;
  }
};

void report(benchmark::State& state, std::size_t workers) {
  const auto& t = tree();
  const auto runs = static_cast<double>(state.iterations());
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(t.files) * runs, benchmark::Counter::kIsRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(t.bytes) / 1e6 * runs, benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(t.files);
  state.counters["MB"] = static_cast<double>(t.bytes) / 1e6;
  state.counters["workers"] = static_cast<double>(workers);
  if (auto memory = platform::system_info::resident_memory())
    state.counters["peak_MB"] = static_cast<double>(memory->peak_bytes) / 1e6;
}

void BM_FullScan(benchmark::State& state, bool warm, std::size_t workers) {
  (void)tree();
  std::unique_ptr<ScanSetup> setup;
  if (warm) {
    setup = std::make_unique<ScanSetup>(workers);
    if (auto failed = setup->scan()) state.SkipWithError(failed->c_str());
  }
  platform::system_info::reset_peak_resident();
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      setup.reset();
      setup = std::make_unique<ScanSetup>(workers);  // a fresh database and file-hash cache
      state.ResumeTiming();
    }
    if (auto failed = setup->scan()) {
      state.SkipWithError(failed->c_str());
      break;
    }
  }
  report(state, engine::scanner::scan_workers(setup ? setup->tools.database.get() : nullptr));
  setup.reset();  // after the loop: not timed
}
BENCHMARK_CAPTURE(BM_FullScan, cold_1_worker, false, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_FullScan, cold_all_workers, false, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FullScan, warm_1_worker, true, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_FullScan, warm_all_workers, true, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The per-file check alone over every file of the tree, one file at a time and
// without rules or model, so that only the hashes differ: with a file-hash
// cache that holds every file (each check a hit) and with none (each check
// reads and hashes the file). A hit must cost less than the hashing it spares.
void BM_CheckEachFile(benchmark::State& state, bool cached) {
  const auto& t = tree();
  std::vector<engine::scanner::FileRef> files;
  engine::scanner::WalkCallbacks callbacks;
  callbacks.file = [&](const engine::scanner::FileRef& file) {
    files.push_back(file);
    return true;
  };
  (void)engine::scanner::walk_files(t.root, 20, callbacks);
  ScanSetup setup;
  engine::cache::FileHashCache* cache = cached ? setup.tools.cache.get() : nullptr;
  bool from_cache = false;
  for (const auto& file : files)  // fills the cache, and the page cache for both cases
    (void)engine::scanner::scan_file(file, setup.tools.cache.get(), setup.tools.database.get(), nullptr,
                                     nullptr, {}, from_cache);
  std::uint64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& file : files) {
      benchmark::DoNotOptimize(engine::scanner::scan_file(file, cache, setup.tools.database.get(), nullptr,
                                                          nullptr, {}, from_cache));
      hits += from_cache ? 1 : 0;
    }
  }
  if (cached && hits != files.size()) state.SkipWithError("a file of the warm cache was hashed again");
  const auto runs = static_cast<double>(state.iterations());
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files.size()) * runs, benchmark::Counter::kIsRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(t.bytes) / 1e6 * runs, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_CheckEachFile, hashed, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CheckEachFile, cache_hit, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The walk of the same tree alone, as a full scan walks it (the skip rules
// included), on one thread: the part of a scan that comes before the workers.
void BM_ScanWalkOnly(benchmark::State& state) {
  const auto& t = tree();
  std::uint64_t found = 0;
  for (auto _ : state) {
    found = 0;
    std::uint64_t skipped = 0;
    engine::scanner::WalkCallbacks callbacks;
    callbacks.skip = [&](const engine::scanner::WalkEntry& e) {
      return engine::scanner::is_skipped_system_folder(e, skipped);
    };
    callbacks.file = [&](const engine::scanner::FileRef&) {
      ++found;
      return true;
    };
    engine::scanner::walk_files(t.root, 20, callbacks);
  }
  if (found != t.files) state.SkipWithError("the walk did not find every file");
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(found) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanWalkOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanTreeGenerate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(&tree());
  state.counters["files"] = static_cast<double>(tree().files);
  state.counters["MB"] = static_cast<double>(tree().bytes) / 1e6;
}
BENCHMARK(BM_ScanTreeGenerate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
