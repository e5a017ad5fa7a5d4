/*
 * Runs the realtime watcher from change event to quarantine and checks its separate pieces on
 * their own. The fixture gives it a real database, vault and folders but an injected change
 * source, so a test first puts a file on disk and then emits the event for it. The checks run on
 * the watcher's own threads and report through on_checked; a test waits for that report before it
 * looks at files or counters. The rest covers quarantine retries, the catch-up walk over changed
 * files, which events are queued, and the choice of watched folders.
 */
#include "engine/realtime/watcher.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <condition_variable>
#include <map>

#include <unistd.h>

#include "engine/rules/builtin.h"
#include "engine/scanner/scoped_env.h"
#include "engine/vault/vault.h"
#include "platform/system/paths.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/threat_log.h"
#include "support/temp_folder.h"

namespace app_lib::engine::realtime {
namespace watcher_test {

using namespace std::chrono_literals;
namespace cw = platform::change_watch;
using test_support::TempFolder;

// The watcher is the last member and so the first to be destroyed, while the folder and the tools
// its threads work with are still there.
class RealtimeWatcherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before any start, as a folder that does not exist is not watched.
    std::filesystem::create_directories(temp_ / "Downloads");
    tools_.database = db::testing::open_or_fail(temp_ / "db");
    tools_.vault = vault::Vault::open_app_vault(temp_ / "data");
    tools_.stats = std::make_shared<Guarded<scanner::AppStats>>();
    tools_.open_watch = cw::injected_factory(source_);
    // The callback gets its own shared pointer to the record instead of a pointer to the fixture,
    // so a check that ends late still has somewhere to write.
    tools_.on_checked = [checked = checked_](const std::filesystem::path& path,
                                             const scanner::FileCheckResult& r, bool quarantined) {
      std::lock_guard lock(checked->mutex);
      checked->seen.push_back({path, r.verdict, quarantined});
      checked->cv.notify_all();
    };
  }
  void TearDown() override {
    watcher_.stop();
    // Waits at most 200 * 10 ms, or 2 s, for the scan threads to end, so that they do not work in
    // the temporary folder while it is being removed.
    for (int i = 0; i < 200 && watcher_.scan_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  }

  struct Seen {
    std::filesystem::path path;
    scanner::Verdict verdict;
    bool quarantined;
  };
  // Written by the watcher's threads and read by the test, each time under the mutex.
  struct Checked {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Seen> seen;
  };
  // Waits until `count` files were checked.
  std::vector<Seen> wait_for(std::size_t count) {
    std::unique_lock lock(checked_->mutex);
    // After 10 s it gives up and returns what there is, so a test must check the size before it
    // reads an entry. There may also be more than `count`.
    checked_->cv.wait_for(lock, 10s, [&] { return checked_->seen.size() >= count; });
    return checked_->seen;
  }

  TempFolder temp_;
  std::shared_ptr<cw::InjectedSource> source_ = std::make_shared<cw::InjectedSource>();
  std::shared_ptr<Checked> checked_ = std::make_shared<Checked>();
  WatcherTools tools_;
  RealtimeWatcher watcher_;
};

TEST_F(RealtimeWatcherRun, TheTestFileWrittenOrRenamedIntoAWatchedFolderIsQuarantined) {
  ASSERT_TRUE(watcher_.start({temp_ / "Downloads", temp_ / "Missing"}, tools_));
  EXPECT_EQ(source_->watched(), std::vector<std::filesystem::path>{temp_ / "Downloads"});
  const auto eicar = temp_.write("Downloads/eicar.com", yara::kEicarText);
  // The injected source does not look at the disk: without this line the watcher would not learn
  // of the file.
  source_->emit({cw::ChangeKind::Modify, {eicar}, false, {}});
  auto seen = wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, scanner::Verdict::Malicious);
  EXPECT_TRUE(seen[0].quarantined);
  EXPECT_FALSE(std::filesystem::exists(eicar));

  // A rename: the old name is gone and only the new one is checked.
  const auto outside = temp_.write("elsewhere/tool.com", yara::kEicarText);
  const auto inside = temp_ / "Downloads" / "tool.com";
  std::filesystem::rename(outside, inside);
  // A rename carries both paths in one event, the old one first.
  source_->emit({cw::ChangeKind::Rename, {temp_ / "Downloads" / "old.com", inside}, false, {}});
  seen = wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, inside);
  EXPECT_TRUE(seen[1].quarantined);
  // The counters are copied out under their lock. Two monitored files, not three, show that the
  // old name was not counted as a check.
  auto stats = tools_.stats->with([](scanner::AppStats& s) { return s; });
  EXPECT_EQ(stats->threats_blocked, 2u);
  EXPECT_EQ(stats->malware_detected, 2u);
  EXPECT_EQ(stats->files_monitored, 2u);
}

// In a temporary folder that accounts share only the person's own files are
// checked: another account's file there is left alone, never quarantined or
// reported.
TEST_F(RealtimeWatcherRun, AnotherAccountsFileInASharedTemporaryFolderIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  const auto shared = temp_ / "shared";
  std::filesystem::create_directories(shared);
  // Open to everyone but with the sticky bit, the way /tmp is usually set up.
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const scanner::testing::ScopedEnv temp("TEMP", std::nullopt);
  // With TEMP unset, TMPDIR makes this folder the temporary one; without that it would be an
  // ordinary folder with every file checked.
  const scanner::testing::ScopedEnv tmpdir("TMPDIR", shared.string());
  ASSERT_TRUE(watcher_.start({shared}, tools_));
  const auto others = temp_.write("shared/others.com", yara::kEicarText);
  ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  const auto own = temp_.write("shared/own.com", yara::kEicarText);
  // The foreign file is reported first, so a check of it would be expected to show up before the
  // one for own.com.
  source_->emit({cw::ChangeKind::Modify, {others}, false, {}});
  source_->emit({cw::ChangeKind::Modify, {own}, false, {}});
  const auto seen = wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, own);
  EXPECT_TRUE(seen[0].quarantined);
  // The test file is still in its place although its content would have been quarantined in a file
  // of the person's own.
  EXPECT_TRUE(std::filesystem::exists(others));
}

// The service watches people's own folders for them: a folder below a shared
// temporary folder that is not itself watched has every file checked, whoever
// owns it.
TEST_F(RealtimeWatcherRun, AWatchedFolderBelowASharedTemporaryFolderHasEveryFileChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  const auto shared = temp_ / "shared";
  std::filesystem::create_directories(shared / "home" / "Downloads");
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const scanner::testing::ScopedEnv temp("TEMP", std::nullopt);
  const scanner::testing::ScopedEnv tmpdir("TMPDIR", shared.string());
  // Only the sub-folder is watched. The shared folder above it is still the temporary one by
  // TMPDIR, but the rule about owners applies only where that folder itself is watched.
  ASSERT_TRUE(watcher_.start({shared / "home" / "Downloads"}, tools_));
  const auto persons = temp_.write("shared/home/Downloads/persons.com", yara::kEicarText);
  ASSERT_EQ(::chown(persons.c_str(), 65534, 65534), 0);
  source_->emit({cw::ChangeKind::Modify, {persons}, false, {}});
  const auto seen = wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, persons);
  EXPECT_TRUE(seen[0].quarantined);
}

// A finding waits for a restore to claim its file on its own: the files
// queued behind it are checked meanwhile, and its `detected_at` is stamped
// when it is acted on, after that wait, not when its check began.
TEST_F(RealtimeWatcherRun, AFindingHoldsUpNoFileBehindItAndIsStampedWhenMade) {
  // When each check was reported and each finding's stamp, under checked_->mutex.
  struct Times {
    std::map<std::filesystem::path, std::string> reported;
    std::map<std::filesystem::path, std::string> detected;
  };
  // Shared with the callback, which runs on the watcher's threads.
  auto times = std::make_shared<Times>();
  // Replaces the callback from SetUp, so it has to fill `seen` and wake the waiter itself, or
  // wait_for would run into its limit.
  tools_.on_checked = [checked = checked_, times](const std::filesystem::path& path,
                                                  const scanner::FileCheckResult& r, bool q) {
    std::lock_guard lock(checked->mutex);
    checked->seen.push_back({path, r.verdict, q});
    // Taken with the same function family as the stamps in the log, so the texts can be compared
    // as times below.
    times->reported[path] = db::stored_time_now();
    if (r.threat) times->detected[path] = r.threat->detected_at;
    checked->cv.notify_all();
  };
  ASSERT_TRUE(watcher_.start({temp_ / "Downloads"}, tools_));
  std::vector<std::filesystem::path> hits;
  for (int i = 0; i < 3; ++i)
    hits.push_back(temp_.write("Downloads/hit" + std::to_string(i) + ".com", yara::kEicarText));
  // Given .com like the hits, so that it is no less risky than they are and does not change places
  // for that reason.
  const auto clean = temp_.write("Downloads/notes.com", "nothing to see");
  for (const auto& hit : hits) source_->emit({cw::ChangeKind::Create, {hit}, false, {}});
  source_->emit({cw::ChangeKind::Create, {clean}, false, {}});
  const auto seen = wait_for(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, clean) << "the clean file came last and was checked first";
  // `times` is written under this mutex, so it is read under it too. It is taken only now because
  // wait_for locks it itself.
  std::lock_guard lock(checked_->mutex);
  for (const auto& hit : hits) {
    ASSERT_TRUE(times->detected.contains(hit));
    // Together with the next check this puts the stamp between two reports: not before the clean
    // file's, not after the hit's own. A stamp set when the check began could come before the
    // first of them.
    EXPECT_GE(times->detected[hit], times->reported[clean])
        << "stamped after the clean file's check: when the finding was made";
    EXPECT_LE(times->detected[hit], times->reported[hit]);
    EXPECT_FALSE(std::filesystem::exists(hit));
  }
}

// A burst deeper than one thread keeps up with: every file is checked once,
// every hit quarantined, none left out, whatever threads shared the work.
TEST_F(RealtimeWatcherRun, ABurstIsCheckedWholeEachFileOnce) {
  ASSERT_TRUE(watcher_.start({temp_ / "Downloads"}, tools_));
  constexpr int kFiles = 300;
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < kFiles; ++i)
    paths.push_back(temp_.write("Downloads/f" + std::to_string(i) + ".com",
                                i % 2 == 0 ? std::string(yara::kEicarText) : "plain " + std::to_string(i)));
  // All files are written before the first event, so the events arrive far faster than files can
  // be checked and the queue really fills.
  for (const auto& p : paths) source_->emit({cw::ChangeKind::Create, {p}, false, {}});
  const auto seen = wait_for(kFiles);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kFiles));
  std::map<std::filesystem::path, int> times;
  // Counted by path, since several threads may report in any order.
  for (const auto& s : seen) ++times[s.path];
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(times[paths[i]], 1) << paths[i];
    // Even numbers hold the test text and must be gone, odd ones must still be there: 150 of each.
    EXPECT_EQ(std::filesystem::exists(paths[i]), i % 2 != 0) << paths[i];
  }
  // A dropped path would not be checked at all, so the queue must have had room for the whole
  // burst.
  EXPECT_EQ(watcher_.queue()->dropped_total(), 0u);
  auto stats = tools_.stats->with([](scanner::AppStats& s) { return s; });
  EXPECT_EQ(stats->threats_blocked, static_cast<std::uint64_t>(kFiles / 2));
  EXPECT_EQ(stats->files_monitored, static_cast<std::uint64_t>(kFiles));
}

TEST_F(RealtimeWatcherRun, AStoppedWatcherChecksNothingAndAFailedStartCanBeRetried) {
  source_->fail_next_open("too many watches");
  auto failed = watcher_.start({temp_ / "Downloads"}, tools_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to create file watcher: too many watches");
  EXPECT_FALSE(watcher_.running());
  // The error is kept after the failed start for anyone who asks later, and the next good start
  // clears it.
  EXPECT_EQ(watcher_.last_error(), failed.error());

  ASSERT_TRUE(watcher_.start({temp_ / "Downloads"}, tools_));
  EXPECT_TRUE(watcher_.running());
  EXPECT_FALSE(watcher_.last_error());
  watcher_.stop();
  EXPECT_FALSE(watcher_.running());
  const auto eicar = temp_.write("Downloads/late.com", yara::kEicarText);
  // emit tells whether anybody is subscribed, so there is no need to wait and see that nothing
  // happens.
  EXPECT_FALSE(source_->emit({cw::ChangeKind::Create, {eicar}, false, {}})) << "the subscription is gone";
  EXPECT_TRUE(std::filesystem::exists(eicar));
}

// Waits up to 10 s for the watcher's watched folders to be `expected`.
bool watches(const RealtimeWatcher& watcher, const std::vector<std::filesystem::path>& expected) {
  // 1,000 looks, 10 ms apart. The lists must agree in their order as well as in their entries.
  for (int i = 0; i < 1000; ++i) {
    if (watcher.folders() == expected) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(RealtimeWatcherRun, AFolderThatAppearsLaterIsWatchedAndOneThatGoesWaitsForItsReturn) {
  // Lets the watcher look for appearing and vanishing folders every 20 ms, so the test need not
  // wait out the usual interval.
  tools_.folder_recheck = 20ms;
  const auto downloads = temp_ / "Downloads";
  const auto later = temp_ / "Autostart";
  const auto linked = temp_ / "Desktop";
  std::filesystem::create_directories(temp_ / "elsewhere");
  std::filesystem::create_directory_symlink(temp_ / "elsewhere", linked);
  ASSERT_TRUE(watcher_.start({downloads, later, linked}, tools_));
  EXPECT_EQ(watcher_.folders(), std::vector<std::filesystem::path>{downloads}) << "only what is watched";
  // The full wish list is kept, with the missing folder and the link in it; the missing one can be
  // picked up later only because it is still here.
  EXPECT_EQ(watcher_.wanted(), (std::vector<std::filesystem::path>{downloads, later, linked}));

  // Made after the start, with a file put in before the watch came (the
  // folder appears whole, moved in): it is watched, and the file is checked.
  temp_.write("staging/Autostart/early.com", yara::kEicarText);
  // A rename makes the folder appear with the file already in it, so there is no moment at which
  // the folder is there and empty.
  std::filesystem::rename(temp_ / "staging" / "Autostart", later);
  const auto early = later / "early.com";
  ASSERT_TRUE(watches(watcher_, {downloads, later}));
  EXPECT_EQ(source_->watched(), (std::vector<std::filesystem::path>{downloads, later}))
      << "a folder that leads through a link is never watched";
  // No event was emitted for early.com: the watcher has to look through a folder it newly watches
  // by itself.
  auto seen = wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, early);
  EXPECT_TRUE(seen[0].quarantined);

  // Removed, it is let go; made again, it is watched anew.
  std::filesystem::remove_all(later);
  ASSERT_TRUE(watches(watcher_, {downloads}));
  EXPECT_EQ(source_->watched(), std::vector<std::filesystem::path>{downloads});
  std::filesystem::create_directories(later);
  ASSERT_TRUE(watches(watcher_, {downloads, later}));
  const auto again = temp_.write("Autostart/again.com", yara::kEicarText);
  source_->emit({cw::ChangeKind::Modify, {again}, false, {}});
  seen = wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, again);
  // Stopping empties both lists, also the wanted one, so nothing is taken up again afterwards.
  watcher_.stop();
  EXPECT_TRUE(watcher_.folders().empty());
  EXPECT_TRUE(watcher_.wanted().empty());
}

// The flag tells whether the quarantine failed, and each delay counts from the time passed in. The
// first failure makes the entry with one try, the loop raises it to kMaxQuarantineTries, and one
// failure more removes it. With six tries that is seven failures in all: the first attempt and six
// retries.
TEST(RealtimeWatcherRetries, AFailingQuarantineIsTriedSixTimesThenGivenUp) {
  std::vector<QuarantineRetry> retries;
  const auto t0 = Clock::now();
  update_retries(retries, "/f.exe", true, t0);
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].due - t0, kRetryDelays[0]);
  for (std::size_t tries = 1; tries < kMaxQuarantineTries; ++tries) {
    update_retries(retries, "/f.exe", true, t0);
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].tries, tries + 1);
    // The wait is looked up by the number of tries so far, so kRetryDelays needs an entry for each
    // of them.
    EXPECT_EQ(retries[0].due - t0, kRetryDelays[tries]);
  }
  update_retries(retries, "/f.exe", true, t0);
  EXPECT_TRUE(retries.empty()) << "gave up after the sixth";
  update_retries(retries, "/g.exe", true, t0);
  update_retries(retries, "/g.exe", false, t0);
  EXPECT_TRUE(retries.empty()) << "a retry that succeeds removes the entry";
}

TEST(RealtimeWatcherCatchUp, QueuesRiskyFilesChangedSinceNewestFirst) {
  TempFolder temp;
  const auto old_file = temp.write("a/old.exe", "x");
  const auto new_file = temp.write("a/b/new.ps1", "y");
  (void)temp.write("a/notes.txt", "z");
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(old_file, now - 1h);
  // Ahead of both entries' change times, which are now.
  std::filesystem::last_write_time(new_file, now + 30min);
  const auto since = std::chrono::system_clock::now() - 2h;
  // Both files changed after `since`, which is two hours back, and the one dated 30 minutes ahead
  // comes first. notes.txt is just as new but not a risky type, so it is left out.
  EXPECT_EQ(catch_up_files({temp / "a"}, since, nullptr, nullptr),
            (std::vector<std::filesystem::path>{new_file, old_file}));
  // One hour ahead lies beyond even the file dated 30 minutes ahead, so nothing counts as changed.
  EXPECT_TRUE(catch_up_files({temp / "a"}, std::chrono::system_clock::now() + 1h, nullptr, nullptr).empty());
}

TEST(RealtimeWatcherCatchUp, CatchUpSeesAFileCopiedWithItsOldTime) {
  // Unpacked or copied with its modification time kept: three days old by
  // that time, though it arrived just now.
  TempFolder temp;
  const auto copied = temp.write("a/setup.exe", "x");
  // Setting the modification time itself updates the entry's change time to now. That second time
  // is the only sign that the file arrived within the last ten minutes.
  std::filesystem::last_write_time(copied, std::filesystem::file_time_type::clock::now() - 72h);
  EXPECT_EQ(catch_up_files({temp / "a"}, std::chrono::system_clock::now() - 10min, nullptr, nullptr),
            (std::vector<std::filesystem::path>{copied}));
}

// The walk stops at 100,000 files collected, not at 100,000 files looked at:
// a program changed behind that many other files is still found.
TEST(RealtimeWatcherCatchUp, ManyOtherFilesDoNotEndTheLookBeforeItsBound) {
  TempFolder temp;
  // 100 folders with 1,001 files each make 100,100, just over the bound. They lie in "a", which is
  // named before "b", so a walk that counted every file would end before it reached setup.exe.
  for (int folder = 0; folder < 100; ++folder) {
    const auto dir = temp / "a" / ("f" + std::to_string(folder));
    std::filesystem::create_directories(dir);
    for (int n = 0; n < 1001; ++n) std::ofstream(dir / ("note-" + std::to_string(n) + ".txt"));
  }
  const auto changed = temp.write("b/setup.exe", "x");
  EXPECT_EQ(
      catch_up_files({temp / "a", temp / "b"}, std::chrono::system_clock::now() - 10min, nullptr, nullptr),
      (std::vector<std::filesystem::path>{changed}));
}

// The cases pin down the shape: a leading dot, the real name, a dot, eight hex digits in lower
// case and ".new". The last one has the digits but no name before them. Anything else must be
// treated as a file like any other, or it would go unchecked.
TEST(RealtimeWatcherEvents, ThisProgramsPartialWritesWaitForTheirRealName) {
  EXPECT_TRUE(is_partial_write("/d/.eicar.com.1c38d0d4.new"));
  EXPECT_FALSE(is_partial_write("/d/eicar.com.1c38d0d4.new"));
  EXPECT_FALSE(is_partial_write("/d/.eicar.com.1C38D0D4.new"));
  EXPECT_FALSE(is_partial_write("/d/.eicar.com.new"));
  EXPECT_FALSE(is_partial_write("/d/.12345678.new"));
}

TEST(RealtimeWatcherEvents, OnlyFileChangesAreQueued) {
  EXPECT_TRUE(queues_event({cw::ChangeKind::Create, {"/a"}, false, {}}));
  EXPECT_TRUE(queues_event({cw::ChangeKind::RenameTo, {"/a"}, false, {}}));
  // The same Create is refused once the flag behind the paths is set.
  EXPECT_FALSE(queues_event({cw::ChangeKind::Create, {"/a"}, true, {}}));
  EXPECT_FALSE(queues_event({cw::ChangeKind::Remove, {"/a"}, false, {}}));
  EXPECT_FALSE(queues_event({cw::ChangeKind::Error, {}, false, "x"}));
}

// The person's temporary folder is watched with their own folders: the one
// the emulated TEMP names, else $TMPDIR, else /tmp, as on a fresh system.
TEST(WatchedUserFolders, TheTemporaryFolderIsWatched) {
  test_support::TempFolder own;
  // Asks anew at every call, so the list follows the environment as it is at that moment.
  auto watched = [] {
    std::vector<std::string> out;
    for (const auto& f : watched_user_folders()) out.push_back(f.string());
    return out;
  };
  auto has = [](const std::vector<std::string>& list, const std::filesystem::path& folder) {
    // The expected folder is resolved before the comparison, so a link in its path makes no
    // difference.
    return std::find(list.begin(), list.end(), std::filesystem::weakly_canonical(folder).string()) !=
           list.end();
  };
  using scanner::testing::ScopedEnv;
  // Held in optionals so that a setting can be replaced halfway through; emplace destroys the old
  // ScopedEnv before it makes the new one. A nullopt value leaves the variable unset.
  std::optional<ScopedEnv> temp(std::in_place, "TEMP", std::nullopt);
  std::optional<ScopedEnv> tmpdir(std::in_place, "TMPDIR", own.path().string());
  EXPECT_TRUE(has(watched(), own.path()));
  tmpdir.emplace("TMPDIR", std::nullopt);
  const auto fresh = watched();
  EXPECT_TRUE(has(fresh, "/tmp"));
  EXPECT_FALSE(has(fresh, own.path()));
  // TMPDIR is still unset here, so TEMP alone has to push /tmp out: one temporary folder is
  // watched, not each of the possible ones.
  temp.emplace("TEMP", own.path().string());
  const auto emulated = watched();
  EXPECT_TRUE(has(emulated, own.path()));
  EXPECT_FALSE(has(emulated, "/tmp"));
}

}  // namespace watcher_test
}  // namespace app_lib::engine::realtime
