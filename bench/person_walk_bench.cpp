// What reading with a person's rights costs a scan's walk: a tree of 10,000
// small files (10 folders of 10 folders of 100 files, all readable by
// everyone) walked with the process's own rights and with a person's, whose
// rights every open of a folder or a file then takes for the length of that
// one open (a few more system calls each). Two cases each: the walk alone
// (folders opened and listed), and the walk with every file opened through
// its starting folder, as a scan's checks open them. Files per second. A
// third case times one taking on and giving back of the person's rights.
//
// The person is the account "nobody" (65534), so the runs need root; run as
// another account, they stop with a note. The tree is made once per process
// in a temporary folder that goes at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "engine/scanner/walk.h"
#include "platform/fs/user_access.h"

namespace {

namespace fs = std::filesystem;
using namespace app_lib;

constexpr int kPersonTopFolders = 10;
constexpr int kPersonSubFolders = 10;
constexpr int kPersonFilesPerFolder = 100;  // 10 x 10 x 100 = 10,000 files
constexpr std::uint32_t kPerson = 65534;

struct PersonTree {
  fs::path root;
  std::uint64_t files = 0;
  PersonTree() {
    std::random_device seed;
    root = fs::temp_directory_path() / ("corvantis-person-walk-" + std::to_string(seed()));
    for (int top = 0; top < kPersonTopFolders; ++top) {
      for (int sub = 0; sub < kPersonSubFolders; ++sub) {
        const fs::path folder = root / ("d" + std::to_string(top)) / ("s" + std::to_string(sub));
        fs::create_directories(folder);
        for (int n = 0; n < kPersonFilesPerFolder; ++n) {
          std::ofstream(folder / ("f" + std::to_string(n) + ".txt")) << "file " << n << "\n";
          ++files;
        }
      }
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
    fs::permissions(root, fs::perms(0755));
  }
  ~PersonTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const PersonTree& person_tree() {
  static PersonTree tree;
  return tree;
}

// The walk of the tree with the process's rights (0) or the person's (1),
// every file also opened when `open_files`.
void walk_person_tree(benchmark::State& state, bool open_files) {
  const bool as_person = state.range(0) != 0;
  if (as_person && ::geteuid() != 0) {
    state.SkipWithError("reading as another account needs root");
    return;
  }
  const PersonTree& tree = person_tree();
  engine::scanner::WalkCallbacks callbacks;
  callbacks.root.links = engine::scanner::RootRule::Links::Refuse;
  if (as_person)
    callbacks.root.person = std::make_shared<const platform::user_access::Identity>(
        platform::user_access::Identity{kPerson, platform::user_access::kNoGroup, {}});
  std::uint64_t seen = 0;
  std::uint64_t opened = 0;
  callbacks.file = [&](const engine::scanner::FileRef& file) {
    ++seen;
    if (open_files && file.open()) ++opened;
    return true;
  };
  for (auto _ : state) {
    seen = 0;
    opened = 0;
    const auto report = engine::scanner::walk_files(tree.root, 64, callbacks);
    benchmark::DoNotOptimize(report.most_open);
  }
  if (seen != tree.files || (open_files && opened != tree.files)) {
    state.SkipWithError("the walk did not reach every file of the tree");
    return;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tree.files));
  state.SetLabel(as_person ? "as a person" : "with the process's rights");
}

void BM_PersonWalkList(benchmark::State& state) {
  walk_person_tree(state, false);
}
void BM_PersonWalkOpen(benchmark::State& state) {
  walk_person_tree(state, true);
}

// Taking on the person's rights and giving them back, alone: what each open
// of the walk as a person adds.
void BM_PersonRightsTakenAndGivenBack(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("acting as another account needs root");
    return;
  }
  const platform::user_access::Identity person{kPerson, platform::user_access::kNoGroup, {}};
  for (auto _ : state) {
    auto acting = platform::user_access::ActingAs::begin(person);
    if (!acting) {
      state.SkipWithError(acting.error().c_str());
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_PersonRightsTakenAndGivenBack)->UseRealTime();
BENCHMARK(BM_PersonWalkList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PersonWalkOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
