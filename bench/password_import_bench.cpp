// Importing a large password CSV into an empty vault: every row sealed and
// written, with one flush to disk for the whole import.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/password/vault.h"
#include "platform/system/paths.h"

namespace {

std::string csv_of(int rows) {
  std::string text = "name,url,username,password,notes\n";
  for (int i = 0; i < rows; ++i)
    text += "Site " + std::to_string(i) + ",https://s" + std::to_string(i) + ".example,amy,pw-" +
            std::to_string(i * 7919) + ",a note\n";
  return text;
}

void BM_ImportCsv(benchmark::State& state) {
  const auto root =
      std::filesystem::temp_directory_path() / ("password_import_bench." + std::to_string(getpid()));
  const app_lib::platform::Folders saved = app_lib::platform::folders();
  app_lib::platform::Folders mine = saved;
  mine.user_config = root / "config";  // a sealing key of the bench's own
  app_lib::platform::set_folders(mine);
  const std::string text = csv_of(static_cast<int>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto vault = app_lib::engine::password::PasswordVault::open(root / std::to_string(round++));
    state.ResumeTiming();
    if (!vault) {
      state.SkipWithError(vault.error().display().c_str());
      break;
    }
    auto saved_rows = vault->import_csv(text);
    if (!saved_rows) state.SkipWithError(saved_rows.error().display().c_str());
  }
  app_lib::platform::set_folders(saved);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ImportCsv)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
