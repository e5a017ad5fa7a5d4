// Backing up a whole tree into the local backup store, its folders in one
// batch (one flush of the copies, one index write), and backing it up again
// unchanged: MB per second of the first run and the time
// of the second, and how often the index was written. Each run ends when the
// file system has the copies on disk (as the peers' runs in
// bench/backup_compare.sh do), so the disk's writeback counts for all alike.
// The tree is CORVANTIS_BACKUP_TREE (bench/backup_compare.sh generates it and
// runs the peers on the same tree); without it the case says so and does
// nothing. The store goes to CORVANTIS_BACKUP_STORE (else a folder beside the
// tree), with limits raised so that the whole tree fits twice.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/backup/store.h"

namespace {

namespace fs = std::filesystem;
using app_lib::engine::backup::BackupManager;

// Waits until the file system that holds `folder` has everything on disk.
void sync_file_system(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// Every folder of the tree, the tree itself first.
std::vector<std::string> folders_of(const fs::path& root) {
  std::vector<std::string> out{root.string()};
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && !e.is_symlink()) out.push_back(e.path().string());
  return out;
}

void BM_BackupTreeTwice(benchmark::State& state) {
  const char* tree = std::getenv("CORVANTIS_BACKUP_TREE");
  if (tree == nullptr) {
    state.SkipWithError("CORVANTIS_BACKUP_TREE names no tree (run bench/backup_compare.sh)");
    return;
  }
  const char* store_env = std::getenv("CORVANTIS_BACKUP_STORE");
  const fs::path store_folder = store_env ? fs::path(store_env) : fs::path(tree).parent_path() / "store";
  spdlog::set_level(spdlog::level::err);
  const auto folders = folders_of(tree);
  for (auto _ : state) {
    fs::remove_all(store_folder);
    sync_file_system(fs::path(tree));
    auto store = BackupManager::open(store_folder, {5, 1ull << 30, 1ull << 40});
    if (!store) {
      state.SkipWithError(store.error().c_str());
      return;
    }
    double seconds[2] = {};
    std::uint64_t bytes = 0;
    for (int run = 0; run < 2; ++run) {
      const auto start = std::chrono::steady_clock::now();
      auto made = store->back_up_directories(folders);
      if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
      }
      for (const auto& folder : *made) {
        if (!folder) {
          state.SkipWithError(folder.error().c_str());
          return;
        }
        if (run == 0)
          for (const auto& e : *folder) bytes += e.size_bytes;
      }
      sync_file_system(store_folder);
      seconds[run] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["index_writes"] = static_cast<double>(store->index_writes());
    state.counters["folders"] = static_cast<double>(folders.size());
    state.counters["first_s"] = seconds[0];
    state.counters["first_MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds[0];
    state.counters["second_s"] = seconds[1];
    state.counters["tree_MB"] = static_cast<double>(bytes) / 1e6;
  }
  fs::remove_all(store_folder);
}
BENCHMARK(BM_BackupTreeTwice)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
