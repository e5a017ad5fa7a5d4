// Hashing a file the way the scanner does (SHA-256 and MD5 in one pass over
// the hasher's chunks) and SHA-256 alone. The file is CORVANTIS_BENCH_FILE when set
// (bench/sha256_compare.sh sets it, to compare with sha256sum on the same
// file), else a 64 MiB file made in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>

#include "engine/hasher.h"

namespace {

std::filesystem::path bench_file() {
  static const std::filesystem::path path = [] {
    if (const char* set = std::getenv("CORVANTIS_BENCH_FILE")) return std::filesystem::path(set);
    auto p = std::filesystem::temp_directory_path() / "corvantis-hash-bench.bin";
    if (!std::filesystem::exists(p) || std::filesystem::file_size(p) != (64u << 20)) {
      std::ofstream out(p, std::ios::binary);
      std::mt19937_64 rng(7);
      std::vector<std::uint64_t> block(1 << 16);
      for (int i = 0; i < 128; ++i) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
      }
    }
    return p;
  }();
  return path;
}

void BM_HashFileSha256AndMd5(benchmark::State& state) {
  const auto path = bench_file();
  const auto size = std::filesystem::file_size(path);
  for (auto _ : state) {
    auto d = app_lib::engine::hasher::hash_file(path);
    if (!d) state.SkipWithError(d.error().display().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_HashFileSha256AndMd5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256File(benchmark::State& state) {
  const auto path = bench_file();
  const auto size = std::filesystem::file_size(path);
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    app_lib::engine::hasher::Sha256 sha;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      sha.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())));
    }
    auto hex = sha.finish_hex();
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
