// A full scan of a corpus shaped like a person's disk: many small files and a
// few large ones (1 % of the files, of 8 to 20 MB, hold about 40 % of the
// bytes; 10,000 files and about 3.5 GB unless CORVANTIS_CORPUS_FILES says
// another count), 500 rules of two strings each (a hundred files carry one of
// their strings) and 100,000 hashes known to a stand-in cloud (200 of them of
// files in the corpus). Timed: the whole scan with a fresh file-hash cache,
// with one worker and with the machine's width, and the processor time over
// the wall time of each (how many cores were busy on average).
//
// CORVANTIS_CORPUS_KIND chooses what the files and rules are:
//  - "letters" (the default): text of words of the letters a to p, random
//    bytes and executables of random bytes; every rule string is 8 to 12
//    letters, one of them from q to z, which peers search without regard to
//    case as ours does;
//  - "ordinary": slices of this computer's own files, of three kinds: the
//    bytes of its executables and libraries, compressed data (the gzip files
//    of its documentation and manual pages) and source text (C headers and
//    Python modules); every rule string is 10 to 24 printable ASCII
//    characters, which peers search as plain literal strings. A string is
//    put into a file in the case it was written in, so both searches find the
//    same files. No string goes into a script (a .js file), where it could
//    land in a comment, which our rules pass over and the peers' do not.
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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
constexpr std::string_view kOrdinaryVersion = "scan-corpus-ordinary 1";

bool ordinary_kind() {
  const char* set = std::getenv("CORVANTIS_CORPUS_KIND");
  if (set == nullptr || *set == '\0' || std::string_view(set) == "letters") return false;
  if (std::string_view(set) == "ordinary") return true;
  throw std::runtime_error("CORVANTIS_CORPUS_KIND is neither letters nor ordinary");
}

std::string_view corpus_version() {
  return ordinary_kind() ? kOrdinaryVersion : kCorpusVersion;
}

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

// 10 to 24 printable ASCII characters, the first and the last not a blank.
std::string printable_rule_string(std::mt19937_64& rng) {
  const int length = 10 + static_cast<int>(rng() % 15);
  std::string word;
  for (int i = 0; i < length; ++i) {
    const bool edge = i == 0 || i == length - 1;
    word.push_back(static_cast<char>(edge ? '!' + rng() % 94 : ' ' + rng() % 95));
  }
  return word;
}

// The bytes of this computer's files of one kind: the regular files under
// `roots` (sorted, so that the same computer gives the same bytes) that
// `wanted` accepts, taken whole, every `step`th one from a random start,
// until `size` bytes are gathered.
std::string gather_files(std::mt19937_64& rng, const std::vector<fs::path>& roots,
                         bool (*wanted)(const fs::path&), std::size_t size, std::string_view kind) {
  std::vector<fs::path> files;
  for (const fs::path& root : roots) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && wanted(it->path())) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error(fmt::format("no {} to make the ordinary corpus of", kind));
  std::string pool;
  pool.reserve(size);
  const std::size_t step = 1 + rng() % 7;
  for (std::size_t k = rng() % files.size(), seen = 0; pool.size() < size && seen < files.size() * 8;
       k = (k + step) % files.size(), ++seen) {
    std::ifstream in(files[k], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pool.append(bytes, 0, std::min(bytes.size(), size - pool.size()));
  }
  if (pool.size() < (1u << 20))
    throw std::runtime_error(fmt::format("too few {} for the ordinary corpus", kind));
  return pool;
}

bool has_extension(const fs::path& path, std::initializer_list<std::string_view> extensions) {
  const std::string ext = path.extension().string();
  return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view e) { return ext == e; });
}

bool is_executable(const fs::path& path) {
  const std::string name = path.filename().string();
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 &&
         std::string_view(magic, 4) ==
             "\x7f"
             "ELF" &&
         (path.parent_path().filename() == "bin" || name.find(".so") != std::string::npos);
}
bool is_compressed(const fs::path& path) {
  return has_extension(path, {".gz"});
}
bool is_source(const fs::path& path) {
  return has_extension(path, {".h", ".py"});
}

// The three kinds of bytes the ordinary corpus's files are cut from.
struct OrdinaryPools {
  std::string executables, compressed, source;
};
OrdinaryPools ordinary_pools(std::mt19937_64& rng) {
  OrdinaryPools pools;
  pools.executables =
      gather_files(rng, {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}, is_executable, 48u << 20, "executables");
  pools.compressed =
      gather_files(rng, {"/usr/share/doc", "/usr/share/man"}, is_compressed, 24u << 20, "compressed files");
  pools.source =
      gather_files(rng, {"/usr/include", "/usr/lib/python3"}, is_source, 32u << 20, "source files");
  return pools;
}

// Fills `out` from a random place of `pool`, going round to its start.
void fill_from(std::mt19937_64& rng, const std::string& pool, std::span<char> out) {
  std::size_t from = rng() % pool.size();
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t take = std::min(out.size() - at, pool.size() - from);
    std::copy_n(pool.data() + from, take, out.data() + at);
    at += take;
    from = 0;
  }
}

// A string of printable characters as a YARA text string and a JSON string
// both hold it: quotation marks and backslashes escaped.
std::string escaped(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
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
  const bool ordinary = ordinary_kind();
  std::mt19937_64 rng(ordinary ? 20260207 : 20260101);
  const fs::path tree = dir / "tree";
  std::error_code ec;
  fs::remove_all(tree, ec);
  const std::string pool = ordinary ? std::string() : text_pool(rng);
  const OrdinaryPools pools = ordinary ? ordinary_pools(rng) : OrdinaryPools{};

  std::vector<std::vector<std::string>> rules(kRules);
  for (auto& strings : rules) {
    strings = ordinary ? std::vector{printable_rule_string(rng), printable_rule_string(rng)}
                       : std::vector{rule_string(rng), rule_string(rng)};
  }
  {
    // The letters corpus's peers search without regard to case, as ours
    // always does; the ordinary corpus's search plain literal strings.
    const std::string_view yara_case = ordinary ? "" : " nocase";
    const std::string_view clam_case = ordinary ? "" : "::i";
    std::ofstream ours(dir / "rules.json");
    std::ofstream yar(dir / "rules.yar");
    std::ofstream ldb(dir / "rules.ldb");
    ours << "[";
    for (int r = 0; r < kRules; ++r) {
      const auto& s = rules[r];
      ours
          << (r ? "," : "") << R"({"name":"Corpus)" << r
          << R"(","description":"d","severity":"medium","threat_type":"Bench","strings":[{"id":"a","value":")"
          << escaped(s[0]) << R"("},{"id":"b","value":")" << escaped(s[1]) << R"("}]})";
      yar << "rule Corpus" << r << " {\n  strings:\n    $a = \"" << escaped(s[0]) << "\"" << yara_case
          << "\n    $b = \"" << escaped(s[1]) << "\"" << yara_case << "\n  condition:\n    any of them\n}\n";
      auto hex = [](const std::string& word) {
        std::string out;
        for (unsigned char c : word) out += fmt::format("{:02x}", c);
        return out;
      };
      ldb << "Corpus." << r << ";Engine:81-255,Target:0;(0|1);" << hex(s[0]) << clam_case << ";" << hex(s[1])
          << clam_case << "\n";
    }
    ours << "]";
  }

  const std::size_t files = file_count();
  const std::size_t large_every = 100;
  static const std::vector<std::string> letter_kinds = {".txt", ".log",  ".js",  ".json", ".dat",
                                                        ".png", ".docx", ".exe", ".dll",  ".bin"};
  static const std::vector<std::string> ordinary_kinds = {".exe", ".dll", ".so", ".bin", ".gz",  ".png",
                                                          ".dat", ".c",   ".h",  ".py",  ".txt", ".js"};
  const std::vector<std::string>& kinds = ordinary ? ordinary_kinds : letter_kinds;
  std::ofstream rule_hits(dir / "rule_hits.txt");
  std::ofstream known_files(dir / "known_files.txt");
  std::ofstream cloud(dir / "cloud.txt");
  std::ofstream hsb(dir / "cloud.hsb");
  std::vector<char> buffer;
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path folder =
        tree / ("d" + std::to_string(i % 10)) / ("s" + std::to_string(i / 10 % (kFolders / 10)));
    fs::create_directories(folder);
    // Every 100th file (offset from the large ones) carries a rule string in
    // its first MiB; every 50th other one is known to the cloud.
    const bool rule_hit = i % std::max<std::size_t>(files / kRuleHits, 1) == 7;
    std::string ext = kinds[rng() % kinds.size()];
    if (ordinary && rule_hit && ext == ".js") ext = ".txt";
    const std::size_t size = pick_size(rng, i % large_every == large_every / 2);
    buffer.resize(size);
    if (ordinary) {
      const bool executable = ext == ".exe" || ext == ".dll" || ext == ".so" || ext == ".bin";
      const bool compressed = ext == ".gz" || ext == ".png" || ext == ".dat";
      fill_from(rng, executable ? pools.executables : compressed ? pools.compressed : pools.source, buffer);
    } else if (ext == ".txt" || ext == ".log" || ext == ".js" || ext == ".json") {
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
    if (rule_hit && size > 64) {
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
  std::ofstream(dir / ".complete") << corpus_version() << ' ' << files;
}

// The corpus, made once per process unless it is there already.
const fs::path& corpus() {
  static const fs::path tree = [] {
    const fs::path dir = corpus_dir();
    fs::create_directories(dir);
    std::ifstream marker(dir / ".complete");
    std::string version;
    std::getline(marker, version);
    if (version != std::string(corpus_version()) + " " + std::to_string(file_count())) generate(dir);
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
  std::vector<double> walls;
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
    walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count());
    wall_seconds += walls.back();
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
  std::sort(walls.begin(), walls.end());
  state.counters["wall_best_s"] = walls.empty() ? 0 : walls.front();
  state.counters["wall_median_s"] = walls.empty() ? 0 : walls[(walls.size() - 1) / 2];
  // Cores busy on average while the scan ran.
  state.counters["cores_busy"] = wall_seconds > 0 ? cpu_seconds / wall_seconds : 0;
}
BENCHMARK_CAPTURE(BM_CorpusScan, cold_1_worker, 1, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_CorpusScan, cold_all_workers, 0, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_CorpusScan, warm_all_workers, 0, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_CorpusGenerate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(&corpus());
}
BENCHMARK(BM_CorpusGenerate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace scan_corpus_bench
