// A full scan of a corpus shaped like a person's disk: many small files and a
// few large ones (1 % of the files, of 8 to 20 MB, hold about 40 % of the
// bytes; 10,000 files and about 3.5 GB unless CORVANTIS_CORPUS_FILES says
// another count), text, random data and executables, 500 string rules (a
// hundred files carry one of their strings) and 100,000 hashes known to a
// stand-in cloud (200 of them of files in the corpus). Timed: the whole scan
// with a fresh file-hash cache, with one worker and with the machine's width,
// and the processor time over the wall time of each (how many cores were
// busy on average).
//
// bench/scan_compare.sh runs it beside clamscan and yara on the same files,
// rules and hashes. BM_CorpusGenerate makes the corpus in CORVANTIS_SCAN_CORPUS
// (DIR/tree, and beside it the rules as ours, as YARA rules and as ClamAV
// logical signatures, the cloud's hashes as a list and as ClamAV hash
// signatures, and the files each tool should find) unless it is there
// already. BM_CorpusScan needs CORVANTIS_BENCH_CLOUD, the base address of the
// stand-in cloud (bench/scan_cloud.py) that knows those hashes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/hasher.h"
#include "engine/rules/engine.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/worker_pool.h"
#include "engine/state.h"
#include "net/api/client.h"
#include "scan_tools_kit.h"
#include "store/db/database.h"
#include "store/db/settings.h"

// Named, so that its names stay apart from those of the other benchmarks
// compiled in the same unity batch.
namespace scan_corpus_bench {

namespace fs = std::filesystem;
using namespace app_lib;

constexpr int kFolders = 100;
constexpr int kRules = 500;
constexpr int kRuleHits = 100;
constexpr int kKnownFiles = 200;
constexpr int kCloudHashes = 100000;
constexpr std::string_view kCorpusVersion = "scan-corpus 1";

std::size_t file_count() {
  if (const char* set = std::getenv("CORVANTIS_CORPUS_FILES"); set && *set) return std::stoul(set);
  return 10000;
}

fs::path corpus_dir() {
  const char* set = std::getenv("CORVANTIS_SCAN_CORPUS");
  if (set == nullptr || *set == '\0') throw std::runtime_error("CORVANTIS_SCAN_CORPUS is not set");
  return set;
}

// Words of the letters a to p only: no rule string (each holds a letter from
// q to z) can turn up in the text by chance.
std::string text_pool(std::mt19937_64& rng) {
  std::string pool;
  pool.reserve(8u << 20);
  while (pool.size() < (8u << 20)) {
    const int length = 1 + static_cast<int>(rng() % 9);
    for (int i = 0; i < length; ++i) pool.push_back(static_cast<char>('a' + rng() % 16));
    pool.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  return pool;
}

std::string rule_string(std::mt19937_64& rng) {
  const int length = 8 + static_cast<int>(rng() % 5);
  std::string word;
  for (int i = 0; i < length; ++i) word.push_back(static_cast<char>('a' + rng() % 26));
  word[rng() % word.size()] = static_cast<char>('q' + rng() % 10);
  return word;
}

void fill_random(std::mt19937_64& rng, char* out, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = rng();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
  }
}

std::string hex_of(std::mt19937_64& rng, std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out.push_back(kHex[rng() % 16]);
  return out;
}

// 1 % of 8 to 20 MB; the rest spread evenly over the logarithm from 1 KB to
// 1.6 MB (a mean of about 220 KB).
std::size_t pick_size(std::mt19937_64& rng, bool large) {
  if (large) return 8'000'000 + rng() % 12'000'001;
  const double at = std::uniform_real_distribution<double>(std::log(1000.0), std::log(1.6e6))(rng);
  return static_cast<std::size_t>(std::exp(at));
}

void generate(const fs::path& dir) {
  std::mt19937_64 rng(20260101);
  const fs::path tree = dir / "tree";
  std::error_code ec;
  fs::remove_all(tree, ec);
  const std::string pool = text_pool(rng);

  std::vector<std::vector<std::string>> rules(kRules);
  for (auto& strings : rules) strings = {rule_string(rng), rule_string(rng)};
  {
    std::ofstream ours(dir / "rules.json");
    std::ofstream yar(dir / "rules.yar");
    std::ofstream ldb(dir / "rules.ldb");
    ours << "[";
    for (int r = 0; r < kRules; ++r) {
      const auto& s = rules[r];
      ours
          << (r ? "," : "") << R"({"name":"Corpus)" << r
          << R"(","description":"d","severity":"medium","threat_type":"Bench","strings":[{"id":"a","value":")"
          << s[0] << R"("},{"id":"b","value":")" << s[1] << R"("}]})";
      yar << "rule Corpus" << r << " {\n  strings:\n    $a = \"" << s[0] << "\" nocase\n    $b = \"" << s[1]
          << "\" nocase\n  condition:\n    any of them\n}\n";
      auto hex = [](const std::string& word) {
        std::string out;
        for (unsigned char c : word) out += fmt::format("{:02x}", c);
        return out;
      };
      ldb << "Corpus." << r << ";Engine:81-255,Target:0;(0|1);" << hex(s[0]) << "::i;" << hex(s[1])
          << "::i\n";
    }
    ours << "]";
  }

  const std::size_t files = file_count();
  const std::size_t large_every = 100;
  static const std::vector<std::string> kinds = {".txt", ".log",  ".js",  ".json", ".dat",
                                                 ".png", ".docx", ".exe", ".dll",  ".bin"};
  std::ofstream rule_hits(dir / "rule_hits.txt");
  std::ofstream known_files(dir / "known_files.txt");
  std::ofstream cloud(dir / "cloud.txt");
  std::ofstream hsb(dir / "cloud.hsb");
  std::vector<char> buffer;
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path folder =
        tree / ("d" + std::to_string(i % 10)) / ("s" + std::to_string(i / 10 % (kFolders / 10)));
    fs::create_directories(folder);
    const std::string& ext = kinds[rng() % kinds.size()];
    const std::size_t size = pick_size(rng, i % large_every == large_every / 2);
    buffer.resize(size);
    if (ext == ".txt" || ext == ".log" || ext == ".js" || ext == ".json") {
      for (std::size_t at = 0; at < size;) {
        const std::size_t from = rng() % (pool.size() / 2);
        const std::size_t take = std::min(size - at, pool.size() - from);
        std::copy_n(pool.data() + from, take, buffer.data() + at);
        at += take;
      }
    } else {
      fill_random(rng, buffer.data(), size);
      if ((ext == ".exe" || ext == ".dll") && size >= 2) {
        buffer[0] = 'M';
        buffer[1] = 'Z';
      }
    }
    const std::string name = "f" + std::to_string(i) + ext;
    const std::string relative = fs::relative(folder / name, tree).generic_string();
    // Every 100th file (offset from the large ones) carries a rule string in
    // its first MiB; every 50th other one is known to the cloud.
    if (i % std::max<std::size_t>(files / kRuleHits, 1) == 7 && size > 64) {
      const std::string& word = rules[rng() % kRules][rng() % 2];
      const std::string marked = " " + word + " ";
      const std::size_t at = rng() % (std::min<std::size_t>(size, 1u << 20) - marked.size());
      std::copy(marked.begin(), marked.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
      rule_hits << relative << '\n';
    } else if (i % std::max<std::size_t>(files / kKnownFiles, 1) == 3) {
      const auto digests =
          engine::hasher::sha256_md5_of_bytes(bytes_of(std::string_view(buffer.data(), buffer.size())));
      cloud << digests.sha256 << '\n';
      hsb << digests.sha256 << ':' << size << ":Corpus.Known." << i << '\n';
      known_files << relative << '\n';
    }
    std::ofstream(folder / name, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(size));
  }
  for (int k = kKnownFiles; k < kCloudHashes; ++k) {
    const std::string hash = hex_of(rng, 64);
    cloud << hash << '\n';
    hsb << hash << ':' << 1000 + rng() % 1'000'000 << ":Corpus.Cloud." << k << '\n';
  }
  std::ofstream(dir / ".complete") << kCorpusVersion << ' ' << files;
}

// The corpus, made once per process unless it is there already.
const fs::path& corpus() {
  static const fs::path tree = [] {
    const fs::path dir = corpus_dir();
    fs::create_directories(dir);
    std::ifstream marker(dir / ".complete");
    std::string version;
    std::getline(marker, version);
    if (version != std::string(kCorpusVersion) + " " + std::to_string(file_count())) generate(dir);
    return dir / "tree";
  }();
  return tree;
}

std::size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// A database, file-hash cache, rules, model and cloud client of its own in a
// fresh folder: a cold scan.
struct CorpusScan {
  fs::path data;
  std::shared_ptr<state::AppState> app = state::AppState::make();
  engine::scanner::ScanTools tools;

  explicit CorpusScan(std::size_t workers) {
    data = fs::temp_directory_path() / ("corvantis-corpus-data-" + std::to_string(std::random_device{}()));
    fs::create_directories(data / engine::yara::kRulesFolderName);
    fs::copy_file(corpus_dir() / "rules.json", data / engine::yara::kRulesFolderName / "corpus.json");
    tools = bench_kit::scan_tools_in(data, workers);
    const char* cloud = std::getenv("CORVANTIS_BENCH_CLOUD");
    if (cloud == nullptr || *cloud == '\0') throw std::runtime_error("CORVANTIS_BENCH_CLOUD is not set");
    auto client = api::ApiClient::create(std::nullopt, false, {.base_url = std::string(cloud)});
    if (!client) throw std::runtime_error("no cloud client");
    tools.api = *client;
  }
  ~CorpusScan() {
    tools = {};
    std::error_code ec;
    fs::remove_all(data, ec);
  }
  CorpusScan(const CorpusScan&) = delete;
  CorpusScan& operator=(const CorpusScan&) = delete;

  // The scan's state at its end.
  engine::scanner::ScanState run() {
    (void)app->scan->with(
        [](engine::scanner::ScanState& s) { s.status = engine::scanner::ScanStatus::Scanning; });
    engine::scanner::run_scan("full", std::nullopt, app->scan, app->stats, tools);
    return *app->scan->with([](engine::scanner::ScanState& s) { return s; });
  }
};

// `warm`: the timed scan follows an untimed one with the same database and
// file-hash cache, so every unchanged file's hashes come from the cache.
void BM_CorpusScan(benchmark::State& state, std::size_t workers, bool warm) {
  static const bool once = [] {
    spdlog::set_level(spdlog::level::off);
    ::setenv("CORVANTIS_DRIVES", ("C=" + corpus().string()).c_str(), 1);
    return true;
  }();
  (void)once;
  const fs::path dir = corpus_dir();
  const std::size_t expected = lines_of(dir / "rule_hits.txt") + lines_of(dir / "known_files.txt");
  std::uint64_t files = 0, bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    bytes += entry.file_size();
  }
  double cpu_seconds = 0, wall_seconds = 0;
  std::size_t width = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scan = std::make_unique<CorpusScan>(workers);
    width = engine::scanner::scan_workers(scan->tools.database.get());
    if (warm) {
      (void)scan->run();
      // The findings of the first scan are not the timed one's.
      scan->app = state::AppState::make();
    }
    state.ResumeTiming();
    const std::clock_t cpu_before = std::clock();
    const auto wall_before = std::chrono::steady_clock::now();
    const auto s = scan->run();
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    cpu_seconds += static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    state.PauseTiming();
    std::string failed;
    if (s.status != engine::scanner::ScanStatus::Completed)
      failed = "the scan did not complete";
    else if (s.files_scanned != files)
      failed = fmt::format("scanned {} of {} files", s.files_scanned, files);
    else if (s.threats.size() != expected)
      failed = fmt::format("found {} of {}", s.threats.size(), expected);
    else if (s.cloud_unchecked != 0)
      failed = fmt::format("{} files not looked up", s.cloud_unchecked);
    scan.reset();
    state.ResumeTiming();
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files) * runs, benchmark::Counter::kIsRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6 * runs, benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(files);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["workers"] = static_cast<double>(width);
  state.counters["wall_s"] = wall_seconds / runs;
  // Cores busy on average while the scan ran.
  state.counters["cores_busy"] = wall_seconds > 0 ? cpu_seconds / wall_seconds : 0;
}
BENCHMARK_CAPTURE(BM_CorpusScan, cold_1_worker, 1, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CorpusScan, cold_all_workers, 0, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_CorpusScan, warm_all_workers, 0, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_CorpusGenerate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(&corpus());
}
BENCHMARK(BM_CorpusGenerate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace scan_corpus_bench
