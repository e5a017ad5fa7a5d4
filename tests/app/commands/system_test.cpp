#include "app/commands/system.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "app/headless_shell.h"
#include "store/db/activity.h"
#include "store/db/database.h"

namespace app_lib::commands::system {
namespace {

using namespace std::chrono_literals;
namespace info = platform::system_info;

// A clock that only moves when the test or a sleep moves it, and processor
// counters that advance by a fixed share of busy time per reading.
struct FakeComputer {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  std::vector<std::chrono::milliseconds> sleeps;
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
  int readings = 0;

  // The functions capture this object by address, so the FakeComputer must outlive the sources and
  // must not be moved while they are in use.
  HealthSources sources() {
    HealthSources s;
    s.now = [this] { return now; };
    // Sleeping records the request and moves the clock by the same amount, so a 500 ms wait shows
    // up as a 0.5 s window without the test taking that long.
    s.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      now += d;
    };
    // Each reading adds 25 busy to 100 total, so the share between two successive readings is 25 /
    // 100 = 25.0 %, however much time lies between them.
    s.cpu_times = [this] {
      ++readings;
      busy += 25;
      total += 100;
      return info::CpuTimes{busy, total};
    };
    // Total comes first, then free: 16 GiB with 4 GiB free gives 12 GiB used, which is 75 %.
    s.memory = [] { return info::Memory{16ull << 30, 4ull << 30}; };
    s.system_disk = [] { return info::DiskSpace{500ull << 30, 125ull << 30}; };
    s.system_drive = [] { return std::string("C:"); };
    return s;
  }
};

TEST(SystemHealth, AFirstPollWaitsForABaselineAndLaterPollsMeasureSinceThen) {
  FakeComputer pc;
  CpuSampler sampler;
  const auto sources = pc.sources();

  // The sampler holds no earlier reading yet, and usage needs two. It therefore reads, sleeps 500
  // ms and reads again, which makes the window 0.5 s.
  const SystemStats first = system_health(sampler, sources);
  EXPECT_EQ(pc.sleeps, std::vector{500ms});
  EXPECT_EQ(first.cpu_window_secs, 0.5);
  EXPECT_EQ(first.cpu_usage, 25.0);

  // The reading kept from the first poll is now 3 s old, so it serves as the baseline and no sleep
  // is added to the one already recorded.
  pc.now += 3s;
  const SystemStats second = system_health(sampler, sources);
  EXPECT_EQ(pc.sleeps.size(), 1u) << "a poll 3 s later answers at once";
  EXPECT_EQ(second.cpu_window_secs, 3.0);

  // With only 100 ms since the last reading the window would be too short to use, so the sampler
  // starts over with its own 500 ms sleep.
  pc.now += 100ms;
  (void)system_health(sampler, sources);
  EXPECT_EQ(pc.sleeps.size(), 2u) << "a poll within 200 ms takes a fresh baseline";

  // 13 s is past the 12 s limit, so the old reading is dropped. The window below is 0.5 and not
  // 13, which shows that the stale baseline took no part.
  pc.now += 13s;
  const SystemStats late = system_health(sampler, sources);
  EXPECT_EQ(pc.sleeps.size(), 3u) << "a poll after 12 s takes a fresh baseline";
  EXPECT_EQ(late.cpu_window_secs, 0.5);

  // Used is total less free: 16 - 4 = 12 GiB of memory and 500 - 125 = 375 GiB of disk. Both come
  // to 75 %.
  EXPECT_EQ(late.memory_total_gb, 16.0);
  EXPECT_EQ(late.memory_used_gb, 12.0);
  EXPECT_EQ(late.memory_usage, 75.0);
  EXPECT_EQ(late.disk_total_bytes, 500ull << 30);
  EXPECT_EQ(late.disk_used_bytes, 375ull << 30);
  EXPECT_EQ(late.disk_usage, 75.0);
  EXPECT_EQ(late.disk_drive, "C:");
}

TEST(SystemHealth, FiguresThatCannotBeReadStayZero) {
  FakeComputer pc;
  CpuSampler sampler;
  auto sources = pc.sources();
  // An empty optional means the figure could not be read; system_health must then leave the zeros
  // in place and still return the rest.
  sources.cpu_times = [] { return std::optional<info::CpuTimes>(); };
  sources.memory = [] { return std::optional<info::Memory>(); };
  // Free space of 200 on a disk of 100 would wrap round in an unsigned subtraction and report a
  // huge used size, so the result has to stop at zero.
  sources.system_disk = [] { return std::optional<info::DiskSpace>(info::DiskSpace{100, 200}); };
  const SystemStats stats = system_health(sampler, sources);
  EXPECT_EQ(stats.cpu_usage, 0.0);
  EXPECT_EQ(stats.memory_total_gb, 0.0);
  EXPECT_EQ(stats.memory_usage, 0.0);
  EXPECT_EQ(stats.disk_total_bytes, 100u);
  EXPECT_EQ(stats.disk_used_bytes, 0u) << "free space above the size counts as nothing used";
}

TEST(SystemHealth, OneDecimalAndTheSystemDrive) {
  struct Round {
    double in, out;
  };
  // Halves round away from zero on both sides: 0.05 becomes 0.1 and -0.05 becomes -0.1. 99.96
  // shows a carry into the whole part.
  for (auto [in, out] : {Round{12.34, 12.3}, Round{12.35, 12.4}, Round{0.05, 0.1}, Round{-0.05, -0.1},
                         Round{99.96, 100.0}, Round{0, 0}}) {
    EXPECT_DOUBLE_EQ(one_decimal(in), out) << in;
  }
  struct Drive {
    std::optional<std::string> variable;
    const char* drive;
  };
  // A letter and a colon are accepted, with trailing backslashes cut off and the letter's case
  // kept. A longer path, a digit in place of the letter or an unset variable falls back to C:.
  for (const auto& [variable, drive] : {Drive{"D:", "D:"}, Drive{"e:\\\\", "e:"}, Drive{std::nullopt, "C:"},
                                        Drive{"D:\\Windows", "C:"}, Drive{"1:", "C:"}, Drive{"", "C:"}}) {
    EXPECT_EQ(system_drive_text(variable), drive) << variable.value_or("(unset)");
  }
}

TEST(SystemHealth, AnswerKeysInOrder) {
  // The values are given by position, so they must follow the field order, which is also the key
  // order expected below. The byte counts are 100 and 20 times 2^30. Whole doubles are written
  // with a decimal (50 becomes 50.0), the byte counts without one.
  SystemStats s{12.5, 0.5, 50, 16, 8, 20, 100, 20, "C:", 107374182400, 21474836480};
  EXPECT_EQ(
      codec::to_text(s),
      R"({"cpu_usage":12.5,"cpu_window_secs":0.5,"memory_usage":50.0,"memory_total_gb":16.0,)"
      R"("memory_used_gb":8.0,"disk_usage":20.0,"disk_total_gb":100.0,"disk_used_gb":20.0,"disk_drive":"C:",)"
      R"("disk_total_bytes":107374182400,"disk_used_bytes":21474836480})");
}

// Builds a state whose counters start at the given values. They are set through the lock's own
// accessor, the same way app_stats has to reach them.
state::AppState app_state_with(state::AppStats stats) {
  auto app_state = state::AppState::make();
  (void)app_state->stats->with([&](state::AppStats& s) { s = stats; });
  return *app_state;
}

TEST(AppCounters, TheServiceCountsWhenItAnswersElseTheAppAndItsScanHistory) {
  // The third number, 9, is the in-memory scan count. It differs from the 0 that the database
  // counter gives, so the assertions can tell the two sources apart.
  const state::AppState app_state = app_state_with({3, 2, 9, 40});
  int counted = 0;
  const ScanCounter count_zero = [&]() -> std::expected<std::uint64_t, std::string> {
    ++counted;
    return 0;
  };
  ServiceCounters up{[] { return true; },
                     []() -> std::expected<engine::scanner::AppStats, std::string> {
                       return engine::scanner::AppStats{7, 7, 7, 7};
                     }};
  // There is no fetch function here, so app_stats must ask whether the service is up before it
  // tries to fetch from it.
  ServiceCounters down{[] { return false; }, {}};
  ServiceCounters refusing{
      [] { return true; },
      []() -> std::expected<engine::scanner::AppStats, std::string> {
        return std::unexpected(std::string("The protection service did not answer: timed out"));
      }};

  auto from_service = app_stats(app_state, &up, count_zero);
  ASSERT_TRUE(from_service);
  EXPECT_EQ(*from_service, (engine::scanner::AppStats{7, 7, 7, 7}));
  EXPECT_EQ(counted, 0) << "the database is not touched while the service answers";

  // With the service down, three numbers come from memory and the scan count from the counter: {3,
  // 2, 9, 40} turns into {3, 2, 0, 40}. A null service pointer gives the same result.
  auto own = app_stats(app_state, &down, count_zero);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (engine::scanner::AppStats{3, 2, 0, 40}));
  EXPECT_EQ(app_stats(app_state, nullptr, count_zero).value(), *own);

  auto kept = app_stats(app_state, nullptr,
                        [] { return std::expected<std::uint64_t, std::string>(std::unexpected("locked")); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->scans_completed, 9u) << "a failed count keeps the in-memory value";

  // A service that is up but fails is an error. The app's own numbers are not used in its place,
  // since they could differ from what the service has counted.
  auto failed = app_stats(app_state, &refusing, count_zero);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The protection service did not answer: timed out");
}

TEST(AppCounters, APoisonedLockIsTheAnswer) {
  const state::AppState app_state = app_state_with({});
  // An exception that leaves the callback poisons the lock. It also travels on to the caller, so
  // the test has to catch it before it can ask for the counters.
  try {
    (void)app_state.stats->with([](state::AppStats&) -> int { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
  auto answer = app_stats(app_state, nullptr, {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
}

// An app with its state, and a store in a temporary folder once `open_store`
// is called; commands run through the router as the page calls them.
class SystemCommands : public ::testing::Test {
 protected:
  // No database is managed here on purpose: VersionAndCounters needs to see the answer given
  // without one.
  void SetUp() override {
    shell_ = std::make_shared<HeadlessShell>();
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 2), shell_);
    app_->manage(state::AppState::make());
    register_commands(table_);
  }
  void TearDown() override {
    // The runtime is stopped before the folder is deleted, because a command still running could
    // be using the store's files.
    app_->runtime().shutdown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  // Call this once per test at most: TearDown removes just the folder remembered last. The random
  // number in the name keeps test runs side by side from sharing a store.
  std::shared_ptr<db::Database> open_store() {
    folder_ = std::filesystem::temp_directory_path() /
              ("system-commands-" + std::to_string(std::random_device{}()));
    auto opened = db::Database::open(folder_);
    EXPECT_TRUE(opened) << opened.error().display();
    app_->manage(*opened);
    return *opened;
  }
  // Blocks until the command has answered. A refusal comes back as the error side of the answer.
  ipc::Answer call(std::string name, json::Value args = json::Value::object()) {
    return shell_->invoke(app_, table_, std::move(name), std::move(args)).get();
  }

  std::shared_ptr<HeadlessShell> shell_;
  std::shared_ptr<App> app_;
  CommandTable table_;
  std::filesystem::path folder_;
};

TEST_F(SystemCommands, VersionAndCounters) {
  auto version = call("get_app_version");
  ASSERT_TRUE(version);
  // The answer is JSON text, so the quotes belong to it. The number is written out here and has to
  // be changed together with the app's version.
  EXPECT_EQ(json::to_text(*version), "\"0.4.18\"");

  // The store is not open yet, so the command is refused before its body can run. After open_store
  // the same call succeeds.
  EXPECT_EQ(call("get_app_stats").error(),
            "state not managed for field `db` on command `get_app_stats`. You must call `.manage()` before "
            "using this "
            "command");
  open_store();
  auto stats = call("get_app_stats");
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(json::to_text(*stats),
            R"({"files_monitored":0,"malware_detected":0,"scans_completed":0,"threats_blocked":0})");
}

// The window's labels and examples name this computer's places.
TEST_F(SystemCommands, PlaceNamesAreThisComputers) {
  auto names = call("get_place_names");
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(json::to_text(*names),
            R"({"desktop_shell":"the desktop's panel","file_example":"/etc/hosts","folder_example":)"
            R"("/home/you/Documents","program_example":"/usr/bin/app","start_at_sign_in":"Start when you sign in",)"
            R"("system":"The system","system_drive":"/","trash":"Trash"})");
}

TEST_F(SystemCommands, ActivityLogLimitsAndArguments) {
  auto store = open_store();
  // 203 lines are more than the cap, so the 200 returned for a limit of 1000 can only come from
  // the cap and not from a lack of rows.
  for (int i = 0; i < 203; ++i)
    ASSERT_TRUE(db::activity::add(*store, "scan.quick", "done", true, "Scanned."));
  auto lines = call("get_activity_log", {{"limit", 1000}});
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(lines->size(), 200u);
  EXPECT_EQ(call("get_activity_log", {{"limit", 2}})->size(), 2u);
  // The limit must be a whole number that is not negative: -1, 1.5 and the text "3" are each
  // refused, and nothing is converted. Only the start of the message is pinned, not the reason
  // after it.
  for (json::Value bad : {json::Value(-1), json::Value(1.5), json::Value("3")}) {
    auto refused = call("get_activity_log", {{"limit", bad}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("invalid args `limit` for command `get_activity_log`: "))
        << refused.error();
  }
}

TEST_F(SystemCommands, SecurityChecksThroughTheEngine) {
  // Without a managed engine the command answers that it is not available, so this has to run
  // before app_->manage(engine).
  EXPECT_EQ(call("check_vulnerabilities").error(), not_available_text("check_vulnerabilities"));

  auto engine = std::make_shared<SecurityCheckEngine>();
  std::vector<std::string> fixed;
  engine->report = [] {
    vulnerability::SecurityChecks report;
    report.checks.push_back(
        {"firewall", "Network", "Firewall", "d", vulnerability::CheckStatus::Unknown, "high", std::nullopt});
    report.total_checks = 1;
    report.not_checked = 1;
    return report;
  };
  // Covers the three ways a fix can end: a message, a refusal and an exception. Each id is
  // recorded first, so the test can tell whether the engine was reached.
  engine->fix = [&](const std::string& id) -> std::expected<std::string, std::string> {
    fixed.push_back(id);
    if (id == "firewall") return "The firewall has been switched on for every network.";
    if (id == "boom") throw std::runtime_error("the task was cancelled");
    return std::unexpected("No automatic fix available for '" + id + "'. Please follow the recommendation.");
  };
  app_->manage(engine);

  auto report = call("check_vulnerabilities");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["checks"][0]["status"], "Unknown");
  EXPECT_TRUE((*report)["checks"][0]["recommendation"].is_null());
  EXPECT_EQ((*report)["not_checked"], 1);

  EXPECT_EQ(call("fix_vulnerability").error(),
            "invalid args `checkId` for command `fix_vulnerability`: command fix_vulnerability missing "
            "required key "
            "checkId");
  EXPECT_TRUE(fixed.empty()) << "nothing runs without the argument";
  EXPECT_EQ(*call("fix_vulnerability", {{"checkId", "firewall"}}),
            json::Value("The firewall has been switched on for every network."));
  // A refusal and an exception reach the page in the same form, with "Fix failed: " in front of
  // the engine's text.
  EXPECT_EQ(call("fix_vulnerability", {{"checkId", "bluetooth"}}).error(),
            "Fix failed: No automatic fix available for 'bluetooth'. Please follow the recommendation.");
  EXPECT_EQ(call("fix_vulnerability", {{"checkId", "boom"}}).error(), "Fix failed: the task was cancelled");

  // The app shares this engine object, so replacing the function takes effect on the next call
  // without managing it again.
  engine->report = []() -> vulnerability::SecurityChecks { throw std::runtime_error("cancelled"); };
  EXPECT_EQ(call("check_vulnerabilities").error(), "Vulnerability check failed: cancelled");
}

}  // namespace
}  // namespace app_lib::commands::system
