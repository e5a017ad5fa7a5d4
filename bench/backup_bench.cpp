// Backing up a whole tree as a person does, through the app's command
// `backup_directory` with its sub-folders (one request for the tree), into
// the local backup store and again unchanged, then putting the tree back
// with `restore_backup_folder` after it was moved aside; and the same into
// the protection service's backup vault, held in this process behind the
// service's link (every request and answer made into the line the pipe
// carries and read back; sixteen uploads at once, 128 KiB pieces in base64,
// each version flushed as the vault keeps it), with its limits raised so the
// whole tree fits. Each run ends when the file system has everything on disk
// (as the peers' runs in bench/backup_compare.sh do). The restored tree is
// checked against the original: every file's size, mode and modification
// time and every folder's mode and time; the mismatches are counted.
//
// The tree is CORVANTIS_BACKUP_TREE (bench/backup_compare.sh generates it and
// runs the peers on the same tree); without it the case says so and does
// nothing. The store goes to CORVANTIS_BACKUP_STORE (else a folder beside the
// tree). The restored tree is left as "<store>/restored" and the store stays
// when CORVANTIS_BACKUP_KEEP_STORE is set (the script deletes every run's
// output only after its last timed run); else both are deleted at the end.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "app/commands/backup.h"
#include "app/ipc.h"
#include "base/records/protection_pipe.h"
#include "engine/backup/service.h"
#include "engine/backup/store.h"
#include "engine/backup_vault/requests.h"
#include "engine/backup_vault/vault.h"
#include "net/pipe/protection_link.h"
#include "platform/fs/fs.h"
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

// The service's link, answered by a vault in this process for one account.
class InProcessLink : public app_lib::commands::settings::ProtectionLink {
 public:
  explicit InProcessLink(const fs::path& root) : vault(root) {
    vault.max_bytes = 1ull << 40;
    vault.max_versions = 1u << 30;
  }
  bool is_up() const override { return true; }
  std::expected<app_lib::json::Value, std::string> request(const pipe::Request& request) override {
    return asked_in_process(vault, "S-1-5-21-1000", request);
  }
  app_lib::engine::backup_vault::BackupVault vault;
};

class SilentShell : public app_lib::Shell {
 public:
  void emit(std::string_view, const app_lib::json::Value&) override {}
  void show_window(std::string_view) override {}
  bool window_visible(std::string_view) const override { return false; }
  void exit(int) override {}
  void restart() override {}
};

// The app's commands with a local store in `store_folder` and, when given,
// the service's link.
struct CommandPath {
  CommandPath(const fs::path& store_folder, std::shared_ptr<app_lib::commands::settings::ProtectionLink> link)
      : app(std::make_shared<app_lib::App>(std::make_shared<app_lib::Runtime>(1, 1), std::make_shared<SilentShell>())) {
    auto store = BackupManager::open(store_folder);
    if (store) {
      app->manage(std::make_shared<app_lib::commands::backup::SharedBackupManager>(std::move(*store)));
      ready = true;
    }
    if (link) app->manage<app_lib::commands::settings::ProtectionLink>(std::move(link));
  }
  app_lib::ipc::Answer call(std::string command, app_lib::json::Value args) {
    app_lib::ipc::Invoke invoke{command, std::move(args), app};
    return table.find(command)->body(invoke);
  }
  app_lib::CommandTable table = app_lib::build_command_table();
  std::shared_ptr<app_lib::App> app;
  bool ready = false;
};

// Differences between the restored tree and the original: a file missing or
// of another size, mode or time; a folder of another mode or time.
std::uint64_t mismatches(const fs::path& original, const fs::path& restored) {
  std::uint64_t wrong = 0;
  const auto facts = [](const fs::path& p) { return app_lib::platform::fs::facts_of(p); };
  const auto differ = [&](const fs::path& a, const fs::path& b) {
    auto x = facts(a);
    auto y = facts(b);
    return !x || !y || x->kind != y->kind || x->size != y->size || x->permissions != y->permissions ||
           x->modified != y->modified;
  };
  // The first few are named on the error stream.
  const auto check = [&](const fs::path& a, const fs::path& b) {
    if (!differ(a, b)) return;
    if (++wrong <= 5) std::fprintf(stderr, "restored differently: %s\n", b.c_str());
  };
  check(original, restored);
  for (const auto& e : fs::recursive_directory_iterator(original))
    if (!e.is_symlink()) check(e.path(), restored / fs::relative(e.path(), original));
  return wrong;
}

// Backs the tree up twice and restores it once through the commands; false
// when a command failed (the case is then skipped with its text).
bool run_commands(benchmark::State& state, CommandPath& path, const fs::path& tree, const fs::path& out,
                  bool twice) {
  const auto timed = [&](auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    sync_file_system(out);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::uint64_t bytes = 0, files = 0, not_kept = 0;
  std::string failed;
  for (int run = 0; run < (twice ? 2 : 1); ++run) {
    const double seconds = timed([&] {
      auto made = path.call("backup_directory", {{"path", tree.string()}, {"subfolders", true}});
      if (!made) {
        failed = made.error();
        return;
      }
      if (run == 0) {
        for (const auto& e : (*made)["backed_up"]) bytes += e["size_bytes"].get<std::uint64_t>();
        files = (*made)["backed_up"].size();
        not_kept = (*made)["not_backed_up"].size();
        // The first few files not kept are named, with why, on the error stream.
        std::size_t told = 0;
        for (const auto& e : (*made)["not_backed_up"])
          if (told++ < 5) std::fprintf(stderr, "not kept: %s\n", e.dump().c_str());
      }
    });
    if (!failed.empty()) break;
    state.counters[run == 0 ? "first_s" : "second_s"] = seconds;
  }
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return false;
  }
  // The tree is moved aside, put back by the restore, and the restored one
  // moved out of the way for the next case (nothing is deleted between
  // timed runs).
  const fs::path aside = tree.string() + ".aside";
  fs::rename(tree, aside);
  const double restore_s = timed([&] {
    auto restored = path.call("restore_backup_folder", {{"folder", tree.string()}});
    if (!restored) failed = restored.error();
  });
  fs::create_directories(out);
  const fs::path restored = out / "restored";
  // A restore that failed may have made no tree: the original goes back
  // in its place all the same, and the failure is told.
  std::error_code ec;
  fs::rename(tree, restored, ec);
  if (ec) fs::remove_all(tree, ec);
  fs::rename(aside, tree);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return false;
  }
  state.counters["restore_s"] = restore_s;
  state.counters["restore_mismatches"] = static_cast<double>(mismatches(tree, restored));
  state.counters["files"] = static_cast<double>(files);
  state.counters["not_kept"] = static_cast<double>(not_kept);
  state.counters["tree_MB"] = static_cast<double>(bytes) / 1e6;
  return true;
}

void BM_BackupCommandLocal(benchmark::State& state) {
  const auto places = places_of(state);
  if (!places) return;
  const fs::path out = places->store / "local";
  for (auto _ : state) {
    fs::remove_all(out);
    sync_file_system(places->tree);
    CommandPath path(out, nullptr);
    if (!path.ready) {
      state.SkipWithError("the local store could not be opened");
      return;
    }
    if (!run_commands(state, path, places->tree, out, true)) return;
  }
  if (!places->keep_store) fs::remove_all(out);
}
BENCHMARK(BM_BackupCommandLocal)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_BackupCommandVault(benchmark::State& state) {
  const auto places = places_of(state);
  if (!places) return;
  const fs::path out = places->store / "vault";
  // The heap as the service sets it up.
  app_lib::platform::return_large_blocks_at_once();
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out / "backups");
    sync_file_system(places->tree);
    CommandPath path(out / "app", std::make_shared<InProcessLink>(out / "backups"));
    if (!path.ready) {
      state.SkipWithError("the local store could not be opened");
      return;
    }
    if (!run_commands(state, path, places->tree, out, false)) return;
  }
  if (!places->keep_store) fs::remove_all(out);
}
BENCHMARK(BM_BackupCommandVault)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
