/*
 * Checks which profile folders the service watches, how far back it catches up, and what switching
 * real-time protection on and off does. The switch test puts an injected change source behind the
 * watcher and keeps a handle on it, so it can see the watched folders and make an open fail. It
 * runs one sequence on the same ServiceModules: on, off, a failed start, then on again.
 */
#include "protection_service/modules.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_test_support.h"
#include "db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::host {
namespace service_modules_test {

using test_support::TempFolder;
namespace cw = platform::change_watch;

TEST(ServiceModules, WatchesEachProfilesDownloadsDesktopAndDocuments) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "ada" / "Downloads");
  std::filesystem::create_directories(temp / "ada" / "Documents");
  std::filesystem::create_directories(temp / "bob" / "Desktop");
  // Folders that do not exist are left out: ada has no Desktop, bob has nothing else, and the
  // third profile is not on disk. The result follows the order of the profiles.
  EXPECT_EQ(service_watched_folders({(temp / "ada").string(), (temp / "bob").string(), (temp / "none").string()}),
            (std::vector<std::filesystem::path>{temp / "ada" / "Downloads", temp / "ada" / "Documents",
                                                temp / "bob" / "Desktop"}));
  const auto now = std::chrono::system_clock::now();
  // The same now is passed in and subtracted, so the spans compare exactly: 10 minutes for false,
  // 24 hours for true.
  EXPECT_EQ(now - catch_up_since(false, now), std::chrono::minutes(10));
  EXPECT_EQ(now - catch_up_since(true, now), std::chrono::hours(24));
}

TEST(ServiceModules, TheSwitchStartsAndStopsTheWatcherAndNotesThatItWatched) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "home" / "Downloads");
  auto database = db::testing::open_or_fail(temp / "db");
  auto source = std::make_shared<cw::InjectedSource>();
  ServiceModules modules;
  modules.folders = [&] { return std::vector<std::filesystem::path>{temp / "home" / "Downloads"}; };
  modules.tools = [&] {
    engine::realtime::WatcherTools tools;
    tools.open_watch = cw::injected_factory(source);
    return tools;
  };
  switch_realtime(modules, database.get(), true);
  EXPECT_TRUE(modules.watcher->running());
  EXPECT_EQ(source->watched(), std::vector<std::filesystem::path>{temp / "home" / "Downloads"});
  EXPECT_EQ(db::sqlite::get_setting(*database, kHasWatchedKey).value(), "true");
  switch_realtime(modules, database.get(), false);
  EXPECT_FALSE(modules.watcher->running());
  // A start that fails leaves it stopped, and the next switch tries again.
  source->fail_next_open("refused");
  switch_realtime(modules, database.get(), true);
  EXPECT_FALSE(modules.watcher->running());
  // The injected failure is used up by one open, so the same call now succeeds.
  switch_realtime(modules, database.get(), true);
  EXPECT_TRUE(modules.watcher->running());
  // The last switch left the watcher running; it is stopped while its folder and database still
  // exist.
  modules.watcher->stop();
}

}  // namespace service_modules_test
}  // namespace app_lib::protection_service::host
