// The quarantine vault's two directions on one file of 1 MiB and of 100 MiB:
// taking a file into the vault (read through its descriptor, hashed,
// encrypted with AES-256-GCM in chunks, written and flushed, the original
// removed), with no digest compared and, as the app and the service take a
// flagged file, checked against the digest its scan recorded; and opening an
// item again (read, integrity hash, decrypted and the tag checked) into
// memory, and straight into a new file flushed to disk as a restore writes
// it back.
// The files live in the temporary folder (TMPDIR); bench/vault_compare.sh
// runs it in memory and on the disk and runs `cp` and `openssl speed` beside.
// The rates are of real time; the CPU column is of every thread of the
// process (the steps run on threads of their own), so on a busy machine it
// shows the work done apart from the time spent waiting for a core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <spdlog/spdlog.h>

#include "engine/hasher.h"
#include "engine/vault/vault.h"
#include "platform/fs/fs.h"
#include "platform/system/paths.h"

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

// Takes the file in again and again; `recorded`, when given, is the digest
// the take is checked against.
void quarantine_rounds(benchmark::State& state, bool checked) {
  Bench b(static_cast<std::size_t>(state.range(0)));
  const std::string recorded = app_lib::engine::hasher::sha256_hex(b.content);
  for (auto _ : state) {
    state.PauseTiming();
    b.put_file();
    state.ResumeTiming();
    auto taken = checked ? b.vault->quarantine_checked(b.file, "bench", recorded)
                         : b.vault->read_for_quarantine(b.file, "bench");
    if (!taken) state.SkipWithError(taken.error().c_str());
    state.PauseTiming();
    (void)b.vault->delete_item("bench");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.content.size()));
}

void BM_VaultQuarantine(benchmark::State& state) {
  quarantine_rounds(state, false);
}
BENCHMARK(BM_VaultQuarantine)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_VaultQuarantineChecked(benchmark::State& state) {
  quarantine_rounds(state, true);
}
BENCHMARK(BM_VaultQuarantineChecked)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Opens the item again and again, into memory, and with `to_file` on into a
// new file flushed to disk as a restore writes it back.
void restore_rounds(benchmark::State& state, bool to_file) {
  Bench b(static_cast<std::size_t>(state.range(0)));
  b.put_file();
  if (auto taken = b.vault->read_for_quarantine(b.file, "bench"); !taken)
    state.SkipWithError(taken.error().c_str());
  for (auto _ : state) {
    if (!to_file) {
      auto opened = b.vault->restore("bench");
      if (!opened) {
        state.SkipWithError(opened.error().c_str());
        break;
      }
      benchmark::DoNotOptimize(opened);
      continue;
    }
    // A restore writes where the file no longer is, and `cp` is timed
    // after its copy is removed: the last round's file goes untimed.
    state.PauseTiming();
    std::error_code gone;
    fs::remove(b.file, gone);
    state.ResumeTiming();
    using app_lib::platform::fs::NewFile;
    auto written = b.vault->restore_to_file(
        "bench", [&](const fs::path&) -> std::expected<NewFile, std::string> {
          auto out = NewFile::create(b.file, 0600, NewFile::Temp::Unique);
          if (!out) return std::unexpected(out.error().display());
          return std::move(*out);
        });
    if (!written || !written->file->commit()) {
      state.SkipWithError("the restored file could not be written");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.content.size()));
}

void BM_VaultRestore(benchmark::State& state) {
  restore_rounds(state, false);
}
BENCHMARK(BM_VaultRestore)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_VaultRestoreToFile(benchmark::State& state) {
  restore_rounds(state, true);
}
BENCHMARK(BM_VaultRestoreToFile)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
