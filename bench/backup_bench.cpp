// Backing up a whole tree into the local backup store, its folders in one
// batch (one flush of the copies, one index write), and backing it up again
// unchanged: MB per second of the first run and the time
// of the second, and how often the index was written. Each run ends when the
// file system has the copies on disk (as the peers' runs in
// bench/backup_compare.sh do), so the disk's writeback counts for all alike.
// The tree is CORVANTIS_BACKUP_TREE (bench/backup_compare.sh generates it and
// runs the peers on the same tree); without it the case says so and does
// nothing. The store goes to CORVANTIS_BACKUP_STORE (else a folder beside the
// tree), with limits raised so that the whole tree fits twice. It is deleted
// at the end unless CORVANTIS_BACKUP_KEEP_STORE is set (the script deletes
// every run's output only after its last timed run).
//
// The same tree backed up into the protection service's backup vault, held
// in this process: every folder as the app sends it (four uploads at once,
// 128 KiB pieces in base64), each request and answer made into its line and
// read back as the pipe would carry it, each version flushed as the vault
// keeps it, with the heap set up as the service's. The pipe's own cost is pipe_bench's; this is the store's.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/records/protection_pipe.h"
#include "engine/backup/service.h"
#include "engine/backup/store.h"
#include "engine/backup_vault/requests.h"
#include "engine/backup_vault/vault.h"
#include "platform/process/heap.h"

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

// The tree to back up and the folder for the store, from the environment;
// none (and the case skipped) without a tree.
struct Places {
  fs::path tree;
  fs::path store;
  bool keep_store = false;
};
std::optional<Places> places_of(benchmark::State& state) {
  const char* tree = std::getenv("CORVANTIS_BACKUP_TREE");
  if (tree == nullptr) {
    state.SkipWithError("CORVANTIS_BACKUP_TREE names no tree (run bench/backup_compare.sh)");
    return std::nullopt;
  }
  const char* store = std::getenv("CORVANTIS_BACKUP_STORE");
  spdlog::set_level(spdlog::level::err);
  return Places{tree, store ? fs::path(store) : fs::path(tree).parent_path() / "store",
                std::getenv("CORVANTIS_BACKUP_KEEP_STORE") != nullptr};
}

void BM_BackupTreeTwice(benchmark::State& state) {
  const auto places = places_of(state);
  if (!places) return;
  const fs::path& tree = places->tree;
  const fs::path& store_folder = places->store;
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
  if (!places->keep_store) fs::remove_all(store_folder);
}
BENCHMARK(BM_BackupTreeTwice)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

namespace pipe = app_lib::protection_service;

// The vault's answer to one request, the request and the answer each made
// into the line the pipe carries and read back from it.
std::expected<app_lib::json::Value, std::string> asked_in_process(app_lib::engine::backup_vault::BackupVault& vault,
                                                                  std::string_view account,
                                                                  const pipe::Request& request) {
  auto received = pipe::decode_request_line(pipe::encode_request_line(request), pipe::kRequestLimit);
  if (!received) return std::unexpected(received.error());
  auto handled = app_lib::engine::backup_vault::handle_backup_request(vault, account, *received);
  if (!handled) return std::unexpected(std::string("not a backup request"));
  pipe::Reply reply;
  if (!*handled) {
    reply = pipe::Reply(pipe::reply::Refused{std::move(handled->error())});
  } else if ((*handled)->is_null()) {
    reply = pipe::Reply::done();
  } else {
    reply = pipe::Reply::data(std::move(**handled));
  }
  auto answer = pipe::decode_reply_line(pipe::encode_reply_line(reply), pipe::kReplyLimit);
  if (!answer) return std::unexpected(answer.error());
  if (auto* refused = std::get_if<pipe::reply::Refused>(&answer->value)) return std::unexpected(refused->reason);
  if (auto* data = std::get_if<pipe::reply::Data>(&answer->value)) return std::move(data->data);
  return app_lib::json::Value();
}

void BM_VaultStoreTree(benchmark::State& state) {
  const auto places = places_of(state);
  if (!places) return;
  const fs::path& tree = places->tree;
  const fs::path root = places->store / "vault";
  const auto folders = folders_of(tree);
  constexpr std::string_view kAccount = "S-1-5-21-1000";
  // The heap as the service sets it up.
  app_lib::platform::return_large_blocks_at_once();
  for (auto _ : state) {
    fs::remove_all(root);
    fs::create_directories(root);
    sync_file_system(fs::path(tree));
    app_lib::engine::backup_vault::BackupVault vault(root);
    vault.max_bytes = 1ull << 40;
    vault.max_versions = 1u << 30;
    const app_lib::engine::backup::Ask ask = [&](pipe::Request request) {
      return asked_in_process(vault, kAccount, request);
    };
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& folder : folders) {
      auto made = app_lib::engine::backup::service_back_up_directory(ask, folder);
      if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
      }
      for (const auto& e : *made) bytes += e.size_bytes;
      files += made->size();
    }
    sync_file_system(root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["files"] = static_cast<double>(files);
    state.counters["first_s"] = seconds;
    state.counters["first_MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
    state.counters["tree_MB"] = static_cast<double>(bytes) / 1e6;
  }
  if (!places->keep_store) fs::remove_all(root);
}
BENCHMARK(BM_VaultStoreTree)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
