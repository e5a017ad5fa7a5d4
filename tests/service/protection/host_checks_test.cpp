// The host's timed checks over a real database and fake session services:
// which signed-in sessions get the app started for new threats and for a
// network cut-off, and how "service.told_up_to" moves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "engine/scanner/scoped_env.h"
#include "platform/devices/host_sources.h"

#include "engine/scheduler/scheduler.h"
#include "engine/state.h"
#include "platform/process/session_processes.h"
#include "platform/fs/user_access.h"
#include "service/protection/host_checks.h"
#include "service/protection/host_sessions.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::host {
namespace {

class ScriptedSessions final : public UserSessions {
 public:
  std::vector<SignedInSession> sessions;
  std::vector<std::uint32_t> with_app;
  std::vector<UserProfile> profiles;
  std::vector<std::uint32_t> opened;
  bool fail_open = false;

  std::vector<SignedInSession> signed_in_sessions() override { return sessions; }
  std::vector<std::uint32_t> app_sessions() override { return with_app; }
  std::vector<UserProfile> user_profiles() override { return profiles; }
  std::expected<void, std::string> open_app_in_session(std::uint32_t session) override {
    opened.push_back(session);
    if (fail_open) return std::unexpected(std::string("no desktop"));
    return {};
  }
  std::expected<std::string, std::string> account_name(const std::string& sid) override { return sid; }
};

class HostChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = db::Database::open(temp_.path());
    ASSERT_TRUE(database) << database.error().display();
    host_ = std::make_shared<ProtectionHost>();
    host_->database = *database;
    sessions_ = std::make_shared<ScriptedSessions>();
    sessions_->sessions = {{2, "S-1-22-1-1000"}, {3, "S-1-22-1-1001"}};
    sessions_->profiles = {{"S-1-22-1-1000", "/home/ann"}, {"S-1-22-1-1001", "/home/bob"}};
    host_->sessions = sessions_;
  }

  void threat(std::string id, std::string path, std::string at, std::string type = "malware",
              std::string action = "reported") {
    db::ThreatLogEntry entry;
    entry.id = std::move(id);
    entry.name = "Test.Threat";
    entry.path = std::move(path);
    entry.severity = "high";
    entry.threat_type = std::move(type);
    entry.detected_at = std::move(at);
    entry.action = std::move(action);
    ASSERT_TRUE(db::sqlite::import_threat(*host_->database, entry));
  }
  std::optional<std::string> told() {
    auto value = db::sqlite::get_setting(*host_->database, kToldUpTo);
    return value ? *value : std::nullopt;
  }
  void set_told(std::string_view at) {
    ASSERT_TRUE(db::sqlite::set_setting(*host_->database, kToldUpTo, at));
  }

  test_support::TempFolder temp_;
  std::shared_ptr<ProtectionHost> host_;
  std::shared_ptr<ScriptedSessions> sessions_;
};

TEST_F(HostChecks, FirstThreatCheckOnlySetsTheMark) {
  threat("a", "/home/ann/x", "2026-01-01T10:00:00Z");
  threat("b", "/home/ann/y", "2026-01-01T12:00:00Z");
  threat("c", "/home/bob/z", "2026-01-01T11:00:00Z");
  tell_new_threats(*host_);
  EXPECT_EQ(told(), "2026-01-01T12:00:00Z");
  EXPECT_TRUE(sessions_->opened.empty());
}

TEST_F(HostChecks, EmptyThreatLogSetsTheMarkToNow) {
  tell_new_threats(*host_, DateTime::from_civil(2026, 2, 3, 4, 5, 6));
  EXPECT_EQ(told(), "2026-02-03T04:05:06Z");
}

TEST_F(HostChecks, ANewThreatIsToldOnlyInItsOwnersSessionsWithoutTheApp) {
  set_told("2026-01-01T00:00:00Z");
  sessions_->sessions.push_back({4, "S-1-22-1-1000"});
  sessions_->with_app = {4};
  threat("a", "/home/ann/Downloads/bad", "2026-01-02T00:00:00Z");
  tell_new_threats(*host_);
  // Bob may not see Ann's file; Ann's second session already runs the app.
  EXPECT_EQ(sessions_->opened, std::vector<std::uint32_t>{2});
  EXPECT_EQ(told(), "2026-01-02T00:00:00Z");
  // Told once: the next pass finds nothing newer.
  tell_new_threats(*host_);
  EXPECT_EQ(sessions_->opened.size(), 1u);
}

TEST_F(HostChecks, PrivacyAlertsAndAllowedFilesStartNoAppButMoveTheMark) {
  set_told("2026-01-01T00:00:00Z");
  threat("p", "/srv/cam", "2026-01-02T00:00:00Z", "Privacy");
  threat("q", "/srv/ok", "2026-01-03T00:00:00Z", "malware", "allowed");
  tell_new_threats(*host_);
  EXPECT_TRUE(sessions_->opened.empty());
  EXPECT_EQ(told(), "2026-01-03T00:00:00Z");
}

TEST_F(HostChecks, AFailedStartIsNotTriedAgain) {
  set_told("2026-01-01T00:00:00Z");
  sessions_->fail_open = true;
  threat("a", "/srv/shared", "2026-01-02T00:00:00Z");
  tell_new_threats(*host_);
  tell_new_threats(*host_);
  EXPECT_EQ(sessions_->opened, (std::vector<std::uint32_t>{2, 3}));
}

TEST_F(HostChecks, CutoffIsToldOncePerSessionAndAgainForANewOrder) {
  std::optional<std::string> order = "order-1";
  host_->cutoff_order = [&] { return order; };
  sessions_->with_app = {3};
  tell_network_cutoff(*host_);
  tell_network_cutoff(*host_);
  EXPECT_EQ(sessions_->opened, std::vector<std::uint32_t>{2});
  // A person who signs in later is told too.
  sessions_->sessions.push_back({5, "S-1-22-1-1002"});
  tell_network_cutoff(*host_);
  EXPECT_EQ(sessions_->opened, (std::vector<std::uint32_t>{2, 5}));
  order = "order-2";
  tell_network_cutoff(*host_);
  EXPECT_EQ(sessions_->opened, (std::vector<std::uint32_t>{2, 5, 2, 5}));
  // The cut-off ends: the record is cleared, so the same order later is new.
  order.reset();
  tell_network_cutoff(*host_);
  order = "order-2";
  tell_network_cutoff(*host_);
  EXPECT_EQ(sessions_->opened.size(), 6u);
}

TEST_F(HostChecks, TickerRunsTheThreatCheckAndEndsWhenTheHostStops) {
  host_->timings.ticker = std::chrono::milliseconds(1);
  std::thread ticker([this] { run_ticker(*host_); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!told() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(told().has_value());
  stop(*host_);
  ticker.join();
}

TEST_F(HostChecks, ADueScanWaitsWhileAnotherRunsAndKeepsItsLastRun) {
  host_->app_state = state::AppState::make();
  (void)host_->app_state->scan->with(
      [](engine::scanner::ScanState& scan) { scan.status = engine::scanner::ScanStatus::Scanning; });
  const auto before = engine::scheduler::now() - std::chrono::hours(72);
  ASSERT_TRUE(engine::scheduler::set_schedule(*host_->database,
                                              {true, "quick", "daily", "02:00", std::nullopt}, before));
  (void)host_->scan_owner->with([](std::optional<std::string>& owner) { owner = "S-1-22-1-1000"; });
  ASSERT_TRUE(engine::scheduler::due_schedule(*host_->database, *host_->app_state, engine::scheduler::now(),
                                              engine::scheduler::local_zone()));
  run_due_schedule(*host_);
  EXPECT_EQ(engine::scheduler::last_run(*host_->database), before);
  // The refused scan belongs to nobody new: the running scan's owner stays.
  EXPECT_EQ(*host_->scan_owner->with([](std::optional<std::string>& owner) { return owner; }),
            std::optional<std::string>("S-1-22-1-1000"));
}

TEST_F(HostChecks, AQuickScanOfASessionWalksItsOwnPersonsProfileOnly) {
  // The SID compares without case; a session nobody is signed in to, or
  // whose person has no listed profile, has no folders.
  sessions_->sessions.push_back({4, "s-1-22-1-1002"});
  sessions_->profiles.push_back({"S-1-22-1-1002", "/home/cy"});
  sessions_->sessions.push_back({5, "S-1-22-1-1003"});
  const auto ann = session_quick_folders(*sessions_, 2);
  ASSERT_FALSE(ann.empty());
  EXPECT_EQ(ann.front(), "/home/ann/Downloads");
  for (const auto& folder : ann) EXPECT_TRUE(folder.starts_with("/home/ann/")) << folder;
  EXPECT_EQ(session_quick_folders(*sessions_, 4).front(), "/home/cy/Downloads");
  EXPECT_TRUE(session_quick_folders(*sessions_, 5).empty());
  EXPECT_TRUE(session_quick_folders(*sessions_, 9).empty());
  // A scheduled quick scan walks every signed-in person's folders, each once.
  sessions_->sessions.push_back({6, "S-1-22-1-1000"});
  const auto all = sessions_->quick_scan_folders();
  EXPECT_EQ(all.size(), 3 * ann.size());
  EXPECT_EQ(std::count(all.begin(), all.end(), "/home/ann/Downloads"), 1);
}

// Two accounts' entries in the shared temporary folders, as a person's
// quick scan asked of the service takes them: the person's own temporary
// folder whole and only their own entries of the shared ones; the
// schedule's scan and an administrator's keep the profiles only.
TEST_F(HostChecks, APersonsQuickScanTakesOnlyTheirOwnTemporaryPlaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's entry needs root to make";
  namespace fs = std::filesystem;
  constexpr uid_t kAnn = 4241;
  constexpr uid_t kBob = 4242;
  const fs::path shared = temp_.path() / "tmp";
  const fs::path kept = temp_.path() / "var" / "tmp";
  for (const auto& folder : {shared, kept}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  }
  engine::scanner::testing::ScopedEnv tmpdir("TMPDIR", shared.string());
  const auto saved = platform::host_sources();
  auto sources = saved;
  sources.var_tmp = kept;
  platform::set_host_sources(sources);
  struct Restore {
    platform::HostSources sources;
    ~Restore() { platform::set_host_sources(sources); }
  } restore{saved};

  auto make = [](const fs::path& path, uid_t owner, bool folder) {
    if (folder) {
      fs::create_directories(path);
    } else {
      std::ofstream(path) << "x";
    }
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
  };
  make(shared / "ann.exe", kAnn, false);
  make(shared / "ann-folder", kAnn, true);
  make(shared / "bob.exe", kBob, false);
  make(shared / "bob-folder", kBob, true);
  make(shared / "root.exe", 0, false);
  make(kept / "ann-kept.exe", kAnn, false);
  make(kept / "bob-kept.exe", kBob, false);
  // A link Ann owns that leads to Bob's file is not hers to have walked.
  fs::create_symlink(shared / "bob.exe", shared / "ann-link");
  ASSERT_EQ(::lchown((shared / "ann-link").c_str(), kAnn, kAnn), 0);

  const fs::path ann_home = temp_.path() / "home" / "ann";
  const fs::path bob_home = temp_.path() / "home" / "bob";
  fs::create_directories(ann_home);
  fs::create_directories(bob_home);
  sessions_->sessions = {{7, "S-1-22-1-4241"}, {8, "S-1-22-1-4242"}};
  sessions_->profiles = {{"S-1-22-1-4241", ann_home.string()}, {"S-1-22-1-4242", bob_home.string()}};

  auto temp_places = [&](const std::vector<std::string>& folders, const fs::path& home) {
    std::vector<std::string> out;
    for (const auto& folder : folders) {
      if (!folder.starts_with(home.string() + "/") || folder.find("/corvantis/") != std::string::npos)
        out.push_back(folder);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Neither person has a private session folder in /run/user: the app's own
  // temporary folder is then in their cache.
  EXPECT_EQ(temp_places(session_quick_folders(*sessions_, 7, TempPlaces::PersonsOwn), ann_home),
            (std::vector<std::string>{(ann_home / ".cache/corvantis/run/temp").string(),
                                      (shared / "ann-folder").string(), (shared / "ann.exe").string(),
                                      (kept / "ann-kept.exe").string()}));
  EXPECT_EQ(temp_places(session_quick_folders(*sessions_, 8, TempPlaces::PersonsOwn), bob_home),
            (std::vector<std::string>{(bob_home / ".cache/corvantis/run/temp").string(),
                                      (shared / "bob-folder").string(), (shared / "bob.exe").string(),
                                      (kept / "bob-kept.exe").string()}));
  // The schedule's scan and an administrator's take no temporary place.
  EXPECT_TRUE(temp_places(session_quick_folders(*sessions_, 7), ann_home).empty());
  for (const auto& folder : sessions_->quick_scan_folders()) {
    EXPECT_FALSE(folder.starts_with(shared.string()) || folder.starts_with(kept.string())) << folder;
    EXPECT_EQ(folder.find("/corvantis/"), std::string::npos) << folder;
  }
}

TEST(HostProfiles, TheComputersOwnAccountsAreProfilesWhereNoProfileListWasWritten) {
  // Every account with a home folder counts, so one person's home stays out
  // of another's scope; the administrator's too.
  const auto homes = platform::user_access::account_homes();
  const auto root = std::find_if(homes.begin(), homes.end(), [](const auto& a) { return a.uid == 0; });
  ASSERT_NE(root, homes.end());
  for (const auto& account : homes) {
    EXPECT_TRUE(account.uid == 0 || (account.uid >= 1000 && account.uid != 65534)) << account.uid;
    EXPECT_NE(account.home, "/");
  }
  // Each account is a profile: its home, or the folder a profile list gives it.
  const auto profiles = system_sessions()->user_profiles();
  for (const auto& account : homes) {
    const std::string sid = platform::processes::sid_for_account(account.uid);
    EXPECT_TRUE(std::any_of(profiles.begin(), profiles.end(), [&](const UserProfile& p) { return p.sid == sid; }))
        << sid;
  }
}

}  // namespace
}  // namespace app_lib::protection_service::host
