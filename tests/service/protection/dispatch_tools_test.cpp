// The module switch, rule engine, cache, USB, gaming-mode, DNS and schedule
// requests, and the host's small routines (scope filters, path lists,
// quick-scan folders, the quick-fix runner and its outcome records).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/commands/guards.h"
#include "base/records/record.h"
#include "engine/scheduler/scheduler.h"
#include "platform/process/thread.h"
#include "service/protection/dispatch_world.h"
#include "service/protection/requests_util.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::dispatch_testing {
namespace {

constexpr std::string_view kToolsTestRule =
    R"([{"name":"ToolsTestRule","description":"d","severity":"high","threat_type":"T","strings":[{"id":"s","value":"needle"}]}])";

class DispatchTools : public ::testing::Test {
 protected:
  std::optional<std::string> setting(std::string_view key) {
    auto value = db::sqlite::get_setting(*world.parts->database, key);
    return value ? *value : std::optional<std::string>("read failed");
  }
  DispatchWorld world;
};

TEST_F(DispatchTools, AModuleSwitchIsStoredAndHandedToTheModule) {
  std::vector<std::string> switched;
  world.parts->switch_module = [&](const std::string& id, bool on) {
    switched.push_back(id + (on ? "+" : "-"));
  };
  EXPECT_EQ(world.send(ops::Module{"usb-guard", true}, bob_caller()), Reply::done());
  EXPECT_EQ(setting("module.usb-guard.enabled"), "true");
  EXPECT_EQ(world.send(ops::Module{"realtime", false}, admin_caller()), Reply::done());
  EXPECT_EQ(setting("module.realtime.enabled"), "false");
  EXPECT_EQ(switched, (std::vector<std::string>{"usb-guard+", "realtime-"}));

  const Handled status = world.handle(ops::Status{}, bob_caller());
  ASSERT_TRUE(status && std::holds_alternative<Status>(status->value));
  for (const auto& module : std::get<Status>(status->value).modules)
    EXPECT_EQ(module.enabled, module.id != "realtime") << module.id;
}

TEST_F(DispatchTools, TheScheduleIsStoredAndAnInvalidOneChangesNothing) {
  const engine::scheduler::ScheduleConfig weekly{true, "full", "weekly", "03:30", 2};
  ASSERT_EQ(world.send(ops::ScheduleSet{weekly}, bob_caller()), Reply::done());
  EXPECT_EQ(engine::scheduler::read_config(*world.parts->database), weekly);
  const auto view = data_of(world.handle(ops::ScheduleGet{}, bob_caller()));
  EXPECT_EQ(view.dump().find("03:30") != std::string::npos, true) << view.dump();

  const Reply refused = world.send(ops::ScheduleSet{{true, "quick", "daily", "", {}}}, bob_caller());
  EXPECT_EQ(refused, Reply(reply::Refused{"Choose a time for the scan, such as 02:00."}));
  EXPECT_EQ(engine::scheduler::read_config(*world.parts->database), weekly);
}

TEST_F(DispatchTools, RulesAndCacheAnswerTheirCounts) {
  const auto before = data_of(world.handle(ops::RuleCount{}, bob_caller())).get<std::uint64_t>();
  std::ofstream(world.parts->rules->folder() / "extra.json") << kToolsTestRule;
  std::ofstream(world.parts->rules->folder() / "broken.json") << "[{";
  EXPECT_EQ(data_of(world.handle(ops::ReloadRules{}, bob_caller())).get<std::uint64_t>(), before + 1);

  const auto file = world.temp.write("home/bob/hashed.bin", "bytes");
  world.parts->cache->store_later(file, engine::hashes_of_bytes(std::span<const std::uint8_t>()),
                                  *engine::cache::stamp_at(file), *world.parts->database);
  world.parts->cache->write_pending(*world.parts->database);
  EXPECT_EQ(data_of(world.handle(ops::CacheSize{}, bob_caller())), 1);
  EXPECT_EQ(world.handle(ops::ClearCache{}, bob_caller()), Reply::done());
  EXPECT_EQ(data_of(world.handle(ops::CacheSize{}, bob_caller())), 0);

  DispatchParts bare;
  bare.database = world.parts->database;
  EXPECT_EQ(refusal_of(host::handle_request(bare, ops::RuleCount{}, bob_caller(), {}, {})),
            "The protection service was started without its rule engine.");
}

TEST_F(DispatchTools, TrustedDrivesAreKeptInTheGuardAndTheSettings) {
  EXPECT_EQ(world.handle(ops::UsbDistrust{"Never trusted"}, bob_caller()), Reply::done());
  EXPECT_EQ(world.handle(ops::UsbTrust{"Work stick"}, admin_caller()), Reply::done());
  EXPECT_EQ(data_of(world.handle(ops::UsbTrustedDrives{}, bob_caller())), json::Value::array({"Work stick"}));
  EXPECT_EQ(setting(commands::guards::kUsbTrustedKey), R"(["Work stick"])");
  EXPECT_EQ(refusal_of(world.handle(ops::UsbTrust{"E:\\"}, admin_caller())),
            commands::guards::kTrustByLetterRefused);
  EXPECT_EQ(world.handle(ops::UsbDistrust{"Work stick"}, bob_caller()), Reply::done());
  EXPECT_EQ(data_of(world.handle(ops::UsbTrustedDrives{}, bob_caller())), json::Value::array());
}

TEST_F(DispatchTools, GamingModeAndTheDnsFlush) {
  EXPECT_EQ(world.handle(ops::GamingMode{true}, bob_caller()), Reply::done());
  EXPECT_TRUE(world.parts->state->gaming_mode->load());
  EXPECT_EQ(setting("gaming_mode"), std::nullopt) << "gaming mode lasts until the service stops";

  const quick_fixes::QuickFixOutcome flushed{"dns_cache", "flushed", true, "The DNS cache was flushed."};
  world.parts->flush_dns = [&] { return flushed; };
  EXPECT_EQ(world.handle(ops::FlushDns{}, bob_caller()), Reply::data(codec::to_value(flushed)));
}

// ---- The host's small routines ----

TEST(DispatchRoutines, ScopeFiltersCountOnlyWhatTheyKeepAndStopAt500) {
  const host::PathScope scope{{"\\home\\ann\\"}, false};
  std::vector<db::ThreatLogEntry> rows;
  for (int k = 0; k < 1200; ++k) {
    db::ThreatLogEntry row;
    row.id = std::to_string(k);
    row.path = k % 2 == 0 ? "/home/ann/x" + row.id : "/home/bob/x" + row.id;
    rows.push_back(row);
  }
  const auto path_of = [](const db::ThreatLogEntry& r) { return r.path; };
  const auto kept = host::keep_in_scope(rows, scope, path_of, 2000);
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().id, "1");
  EXPECT_EQ(host::keep_in_scope(rows, scope, path_of, 3).back().id, "5");
  EXPECT_EQ(host::keep_in_scope(rows, scope, path_of).size(), 600u) << "no limit: every allowed record";

  EXPECT_EQ(host::threat_by_id(rows, "7")->path, "/home/bob/x7");
  EXPECT_FALSE(host::threat_by_id(rows, "07"));
}

TEST(DispatchRoutines, PathListsCompareComponentByComponent) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases{
      {"/a/b", "/a//b/", true},  {"C:\\Users\\x", "C:/Users/x", true},
      {"/a/B", "/a/b", false},   {"/a/b", "a/b", false},
      {"/a/b", "/a/b/c", false}, {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(host::same_path(c.a, c.b), c.same) << c.a << " | " << c.b;

  struct WithPath {
    std::string path;
  };
  const std::vector<WithPath> left{{"/a"}, {"/b/"}, {"/c"}};
  const std::vector<WithPath> right{{"/a/"}, {"//b"}, {"/d"}};
  EXPECT_TRUE((host::names_all_equal<WithPath, WithPath>(left, right, 2)));
  EXPECT_FALSE((host::names_all_equal<WithPath, WithPath>(left, right, 3)));
}

TEST(DispatchRoutines, QuickScanFoldersKeepExistingFoldersInOrderOnce) {
  test_support::TempFolder temp;
  for (auto name : {"ann", "bob", "public"}) std::filesystem::create_directories(temp / name);
  const auto at = [&](std::string_view name) { return (temp / name).string(); };
  host::ScanFolderSource source;
  source.signed_in = [&] {
    return std::vector<std::vector<std::string>>{{at("bob"), at("gone")}, {at("ann"), at("bob")}};
  };
  source.profiles = [&] { return std::vector<std::string>{at("ann"), at("public")}; };
  source.common = [&] { return std::vector<std::string>{at("public"), temp.write("file", "x").string()}; };
  EXPECT_EQ(host::quick_scan_folders(source), (std::vector<std::string>{at("bob"), at("ann"), at("public")}));
}

TEST(DispatchRoutines, TheQuickFixRunnerWaitsAtMostItsLimit) {
  std::string name;
  EXPECT_TRUE(
      quick_fix::run_on_thread(std::chrono::seconds(10), [&] { name = platform::thread::current_name(); }));
  EXPECT_EQ(name, "quick-fix");

  auto release = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(quick_fix::run_on_thread(std::chrono::milliseconds(20), [release] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  release->store(true);

  EXPECT_EQ(quick_fix::new_outcome(0, "sent", true, "m").action, "graphics_driver");
  EXPECT_EQ(quick_fix::new_outcome(2, "refused", false, "m"),
            (quick_fixes::QuickFixOutcome{"explorer", "refused", false, "m"}));
  EXPECT_EQ(quick_fix::outcome_with_text(0, "flushed", true, "m").action, "dns_cache");
  EXPECT_EQ(quick_fix::outcome_with_text(2, "not_running", false, "m").action, "explorer");
}

TEST(DispatchRoutines, TheReportsNetworkPartChangesAtMostOnceAMinute) {
  host::ReportHealth health;
  auto clock = std::chrono::steady_clock::now();
  int probes = 0;
  bool answers = false;
  health.now = [&] { return clock; };
  health.probe = [&]() -> std::optional<app_lib::device_health::Network> {
    ++probes;
    if (!answers) return std::nullopt;
    app_lib::device_health::Network network;
    network.summary = "probe " + std::to_string(probes);
    return network;
  };
  app_lib::device_health::DeviceHealth cached;
  cached.network.summary = "old";
  ASSERT_TRUE(health.cached.with([&](auto& c) { c = cached; }));

  EXPECT_EQ(host::refresh_network_for_report(health, cached).network.summary, "old")
      << "a probe that gives nothing leaves the old part";
  answers = true;
  clock += std::chrono::seconds(1);
  EXPECT_EQ(host::refresh_network_for_report(health, cached).network.summary, "probe 2")
      << "and the next report tries again";
  clock += std::chrono::seconds(60) - std::chrono::milliseconds(1);
  EXPECT_EQ(host::refresh_network_for_report(health, cached).network.summary, "old");
  EXPECT_EQ(probes, 2);
  clock += std::chrono::milliseconds(1);
  EXPECT_EQ(host::refresh_network_for_report(health, cached).network.summary, "probe 3");
  auto kept = health.cached.with([](auto& c) { return c->network.summary; });
  EXPECT_EQ(*kept, "probe 3");
}

}  // namespace
}  // namespace app_lib::protection_service::dispatch_testing
