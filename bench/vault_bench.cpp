// The quarantine vault's two directions on one file of 1 MiB and of 100 MiB:
// taking a file into the vault (read through its descriptor, hashed,
// encrypted with AES-256-GCM in chunks, written and flushed, the original
// removed) and opening an item again (read, integrity hash, decrypted and the
// tag checked, into memory). The files live in the temporary folder (TMPDIR);
// bench/vault_compare.sh puts it in memory and runs `openssl speed` beside it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <spdlog/spdlog.h>

#include "engine/vault/vault.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using app_lib::engine::vault::Vault;

struct Bench {
  fs::path folder;
  std::shared_ptr<Vault> vault;
  std::string content;
  fs::path file;

  explicit Bench(std::size_t mib) {
    // A line per item would be measured too, and would land in the JSON that
    // bench/vault_compare.sh reads from standard output.
    spdlog::set_level(spdlog::level::off);
    folder = fs::temp_directory_path() / ("corvantis-vault-bench-" + std::to_string(mib));
    fs::remove_all(folder);
    fs::create_directories(folder / "files");
    auto f = app_lib::platform::folders();
    f.user_config = folder / "config";
    app_lib::platform::set_folders(f);
    vault = Vault::open_app_vault(folder / "app");
    content.resize(mib << 20);
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
      const std::uint64_t w = rng();
      std::memcpy(content.data() + i, &w, 8);
    }
    file = folder / "files" / "flagged.bin";
  }
  ~Bench() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  void put_file() const {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
};

void BM_VaultQuarantine(benchmark::State& state) {
  Bench b(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    b.put_file();
    state.ResumeTiming();
    auto taken = b.vault->read_for_quarantine(b.file, "bench");
    if (!taken) state.SkipWithError(taken.error().c_str());
    state.PauseTiming();
    (void)b.vault->delete_item("bench");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.content.size()));
}
BENCHMARK(BM_VaultQuarantine)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VaultRestore(benchmark::State& state) {
  Bench b(static_cast<std::size_t>(state.range(0)));
  b.put_file();
  if (auto taken = b.vault->read_for_quarantine(b.file, "bench"); !taken)
    state.SkipWithError(taken.error().c_str());
  for (auto _ : state) {
    auto opened = b.vault->restore("bench");
    if (!opened) state.SkipWithError(opened.error().c_str());
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.content.size()));
}
BENCHMARK(BM_VaultRestore)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
