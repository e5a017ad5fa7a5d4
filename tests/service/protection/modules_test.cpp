/*
 * Switches a real-time watcher on and off over folders in a temporary root and checks what it
 * watches, what it stores in the settings and what it tells each caller. Change events come from
 * an injected source, so a test can read the watched folders and make an open fail. Each switch
 * asks the folder callback again, and the monitors' mutex stands between a switch and a status
 * question. The status tests share a fixture with two profiles, one per person.
 */
#include "service/protection/modules.h"

#include <gtest/gtest.h>

#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

#include <atomic>
#include <thread>

namespace app_lib::protection_service::host {
namespace service_modules_test {

using test_support::TempFolder;
namespace cw = platform::change_watch;

// Tools whose change subscription takes its events from the source.
std::function<engine::realtime::WatcherTools()> injected_tools(std::shared_ptr<cw::InjectedSource> source) {
  // The lambda holds its own share of the source, so the source lives as long as the tools can
  // still be asked for. Each call builds new tools over that same source, so what a test scripts
  // or reads there holds across restarts of the watcher.
  return [source] {
    engine::realtime::WatcherTools tools;
    tools.open_watch = cw::injected_factory(source);
    return tools;
  };
}

TEST(ServiceModules, WatchesEachProfilesDownloadsDesktopDocumentsAndAutostartFolder) {
  TempFolder temp;
  // The folders come back with links resolved, so the base must be resolved too; a temporary
  // folder that itself lies behind a link would otherwise make the two lists differ.
  const auto base = std::filesystem::canonical(temp.path());
  std::filesystem::create_directories(base / "ada" / "Downloads");
  std::filesystem::create_directories(base / "homes");
  // A profile folder named through a link (a linked /home) is named as it is.
  std::filesystem::create_directory_symlink(base / "homes", base / "linked");
  std::vector<std::filesystem::path> expected;
  // The lists are compared in order: profile by profile, and within each the three named folders
  // before autostart. The profile given as linked/bob is expected as homes/bob, although bob's
  // folder was not created.
  for (const auto& home : {base / "ada", base / "homes" / "bob"}) {
    for (const char* name : {"Downloads", "Desktop", "Documents"}) expected.push_back(home / name);
    expected.push_back(home / ".config" / "autostart");
  }
  EXPECT_EQ(service_watched_folders({(base / "ada").string(), (base / "linked" / "bob").string()}), expected)
      << "also the folders not made yet, which the watcher takes up when they appear";
  const auto now = std::chrono::system_clock::now();
  // The flag chooses how far back the catch-up reaches: false gives ten minutes, true a whole day.
  // Both calls get the same `now` that is subtracted from, so the differences are exact.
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
  modules.tools = injected_tools(source);
  // The database is handed over as a plain pointer, so it has to outlive the watcher. Here it is
  // declared before `modules` and therefore destroyed after it.
  switch_realtime(modules, database.get(), true);
  EXPECT_TRUE(modules.watcher->running());
  EXPECT_EQ(source->watched(), std::vector<std::filesystem::path>{temp / "home" / "Downloads"});
  EXPECT_EQ(db::sqlite::get_setting(*database, kHasWatchedKey).value(), "true");
  switch_realtime(modules, database.get(), false);
  EXPECT_FALSE(modules.watcher->running());
  // A start that fails leaves it stopped, and the next switch tries again.
  source->fail_next_open("refused");
  // The scripted failure is used up by this switch, so the next one opens normally without any
  // reset in between.
  switch_realtime(modules, database.get(), true);
  EXPECT_FALSE(modules.watcher->running());
  switch_realtime(modules, database.get(), true);
  EXPECT_TRUE(modules.watcher->running());
  modules.watcher->stop();
}

TEST(ServiceModules, SwitchedOnAgainItStartsOverOnlyWhenTheFoldersChanged) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "home" / "Downloads");
  auto database = db::testing::open_or_fail(temp / "db");
  auto source = std::make_shared<cw::InjectedSource>();
  std::vector<std::filesystem::path> profile_folders{temp / "home" / "Downloads"};
  ServiceModules modules;
  modules.folders = [&] { return profile_folders; };
  modules.tools = injected_tools(source);
  switch_realtime(modules, database.get(), true);
  // The queue serves as the mark of one run: the same pointer after a switch means the watcher was
  // left alone, another pointer means it was started over.
  const auto first = modules.watcher->queue();
  ASSERT_NE(first, nullptr);
  switch_realtime(modules, database.get(), true);
  EXPECT_EQ(modules.watcher->queue(), first) << "the same folders: it keeps running as it was";

  // The person makes Documents after the start: the next switch-on watches it.
  std::filesystem::create_directories(temp / "home" / "Documents");
  // The folder callback refers to this list, so the added folder is seen at the next switch and
  // not before it.
  profile_folders.push_back(temp / "home" / "Documents");
  switch_realtime(modules, database.get(), true);
  EXPECT_TRUE(modules.watcher->running());
  EXPECT_NE(modules.watcher->queue(), first);
  EXPECT_EQ(source->watched(), profile_folders);
  EXPECT_EQ(modules.watched, profile_folders);
  switch_realtime(modules, database.get(), false);
  // Switching off also clears the remembered folders, so the list does not go on naming folders
  // that nobody watches.
  EXPECT_TRUE(modules.watched.empty());
}

TEST(ServiceModules, AStartThatWatchesNothingDoesNotCountAsHavingWatched) {
  TempFolder temp;
  auto database = db::testing::open_or_fail(temp / "db");
  auto source = std::make_shared<cw::InjectedSource>();
  ServiceModules modules;
  // This folder is not created, so the watcher runs with nothing to watch yet.
  modules.folders = [&] { return std::vector<std::filesystem::path>{temp / "nobody" / "Downloads"}; };
  modules.tools = injected_tools(source);
  switch_realtime(modules, database.get(), true);
  EXPECT_TRUE(modules.watcher->running());
  // The setting is absent, not stored as "false": a run counts as having watched once a folder was
  // really taken up.
  EXPECT_EQ(db::sqlite::get_setting(*database, kHasWatchedKey).value(), std::nullopt);
  modules.watcher->stop();
}

// Two people, ada and bob, each with a Downloads folder that exists, and one set of modules that
// watches both. The watcher stays stopped until a test switches it on, and `ada_` is the scope of
// ada as an ordinary user.
class ServiceModulesStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temp_ / "ada" / "Downloads");
    std::filesystem::create_directories(temp_ / "bob" / "Downloads");
    database_ = db::testing::open_or_fail(temp_ / "db");
    modules_.folders = [this] {
      return std::vector<std::filesystem::path>{temp_ / "ada" / "Downloads", temp_ / "bob" / "Downloads"};
    };
    modules_.tools = [this] {
      engine::realtime::WatcherTools tools;
      tools.open_watch = cw::injected_factory(source_);
      return tools;
    };
    const std::vector<UserProfile> profiles{{"S-1-22-1-1", (temp_ / "ada").string()},
                                            {"S-1-22-1-2", (temp_ / "bob").string()}};
    ada_ = PathScope::for_caller(profiles, "S-1-22-1-1", false);
  }
  // Stopping here covers a test that ended early on a failed assertion, and it happens before the
  // members that the callbacks reach through `this` are destroyed.
  void TearDown() override { modules_.watcher->stop(); }

  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<cw::InjectedSource> source_ = std::make_shared<cw::InjectedSource>();
  ServiceModules modules_;
  PathScope ada_;
};

TEST_F(ServiceModulesStatus, ListsEachSwitchAndOnlyTheCallersWatchedFolders) {
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "module.usb-guard.enabled", "False"));
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "module.process.enabled", "false"));
  auto stopped = monitors_for(modules_, database_.get(), {"S-1-22-1-1", false}, ada_);
  // The first flag tells whether the module is switched on. "False" with a capital leaves
  // usb-guard on while "false" turns process off, and realtime, with no setting stored, counts as
  // on. The other flags are false since nothing was started.
  EXPECT_EQ(stopped.modules, (std::vector<ModuleRun>{{"realtime", true, false, false},
                                                     {"usb-guard", true, false, false},
                                                     {"process", false, false, false}}));
  EXPECT_TRUE(stopped.folders.empty()) << "nothing is watched while the watcher is stopped";

  switch_realtime(modules_, database_.get(), true);
  auto running = monitors_for(modules_, database_.get(), {"S-1-22-1-1", false}, ada_);
  EXPECT_TRUE(running.modules.front().running);
  EXPECT_EQ(running.folders, std::vector<std::string>{(temp_ / "ada" / "Downloads").string()})
      << "another person's folder is not named to this caller";
  // An administrator too is told only of the folders of their own profile.
  const std::vector<UserProfile> profiles{{"S-1-22-1-1", (temp_ / "ada").string()},
                                          {"S-1-22-1-2", (temp_ / "bob").string()}};
  // An administrator's scope allows other people's paths as well, so the folder list cannot rest
  // on that alone: ada's folder is being watched here and still must not appear.
  EXPECT_EQ(monitors_for(modules_, database_.get(), {"S-1-22-1-2", true},
                         PathScope::for_caller(profiles, "S-1-22-1-2", true))
                .folders,
            std::vector<std::string>{(temp_ / "bob" / "Downloads").string()});
  // This account matches neither profile, and the answer is then an empty list, not the list of
  // everybody's folders.
  EXPECT_TRUE(monitors_for(modules_, database_.get(), {"S-1-22-1-0", true},
                           PathScope::for_caller(profiles, "S-1-22-1-0", true))
                  .folders.empty())
      << "an account without a profile folder";
}

TEST_F(ServiceModulesStatus, WhileASwitchHoldsTheMonitorsAKnownCallerGetsItsLastAnswer) {
  switch_realtime(modules_, database_.get(), true);
  const FindingsKey known{"S-1-22-1-1", false};
  // This answer is what the later call falls back on; it is remembered for the account together
  // with its administrator flag.
  const auto before = monitors_for(modules_, database_.get(), known, ada_);
  // Holding the mutex stands in for a switch that is still at work.
  std::unique_lock held(modules_.monitors);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(monitors_for(modules_, database_.get(), known, ada_).folders, before.folders);
  const auto waited = std::chrono::steady_clock::now() - began;
  // The lower bound shows that the call waited its full time for the mutex before it used the old
  // answer. The upper one is wide so that a busy machine does not fail the test.
  EXPECT_GE(waited, kMonitorsWait);
  EXPECT_LT(waited, kMonitorsWait + std::chrono::seconds(5));

  // A caller with no earlier answer waits for the switch to let go.
  std::atomic<bool> answered{false};
  std::thread first_time([&] {
    (void)monitors_for(modules_, database_.get(), {"S-1-22-1-2", false}, PathScope{});
    // Written by this thread while the test reads it, hence the atomic.
    answered = true;
  });
  // Sleeping 300 ms past the wait limit shows that a first-time caller does not give up at that
  // limit and return an empty answer.
  std::this_thread::sleep_for(kMonitorsWait + std::chrono::milliseconds(300));
  EXPECT_FALSE(answered.load());
  // The lock must go before the join: the thread is waiting for this mutex, and joining first
  // would hang the test.
  held.unlock();
  first_time.join();
  EXPECT_TRUE(answered.load());
}

}  // namespace service_modules_test
}  // namespace app_lib::protection_service::host
