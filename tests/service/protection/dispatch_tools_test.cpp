// The module switch, rule engine, cache, USB, gaming-mode, DNS and schedule
// requests, and the scope filter of the handlers' lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands/guards.h"
#include "base/records/record.h"
#include "engine/scheduler/scheduler.h"
#include "service/protection/dispatch_world.h"
#include "service/protection/requests_util.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::dispatch_testing {
namespace {

// Holds exactly one rule, so loading it raises the rule count by one, which the reload test relies
// on.
constexpr std::string_view kToolsTestRule =
    R"([{"name":"ToolsTestRule","description":"d","severity":"high","threat_type":"T","strings":[{"id":"s","value":"needle"}]}])";

class DispatchTools : public ::testing::Test {
 protected:
  // A failed read comes back as the text "read failed" and a missing key as nullopt. A test that
  // expects nullopt therefore can't pass because the database could not be read.
  std::optional<std::string> setting(std::string_view key) {
    auto value = db::sqlite::get_setting(*world.parts->database, key);
    return value ? *value : std::optional<std::string>("read failed");
  }
  DispatchWorld world;
};

TEST_F(DispatchTools, AModuleSwitchIsStoredAndHandedToTheModule) {
  std::vector<std::string> switched;
  // Each call is recorded as the id plus "+" or "-", so the one comparison at the end checks which
  // modules were switched, to what state and in what order.
  world.parts->switch_module = [&](const std::string& id, bool on) {
    switched.push_back(id + (on ? "+" : "-"));
  };
  EXPECT_EQ(world.send(ops::Module{"usb-guard", true}, bob_caller()), Reply::done());
  EXPECT_EQ(setting("module.usb-guard.enabled"), "true");
  EXPECT_EQ(world.send(ops::Module{"realtime", false}, admin_caller()), Reply::done());
  EXPECT_EQ(setting("module.realtime.enabled"), "false");
  EXPECT_EQ(switched, (std::vector<std::string>{"usb-guard+", "realtime-"}));

  // Only realtime was switched off, so each other module listed must report itself as on,
  // including those with no switch stored by this test.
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

  // The time is the empty string here. The refusal has to come before anything is written, since
  // the weekly schedule stored above must still be read back unchanged.
  const Reply refused = world.send(ops::ScheduleSet{{true, "quick", "daily", "", {}}}, bob_caller());
  EXPECT_EQ(refused, Reply(reply::Refused{"Choose a time for the scan, such as 02:00."}));
  EXPECT_EQ(engine::scheduler::read_config(*world.parts->database), weekly);
}

TEST_F(DispatchTools, RulesAndCacheAnswerTheirCounts) {
  // The count is taken first so that the test doesn't depend on how many rules the engine starts
  // with.
  const auto before = data_of(world.handle(ops::RuleCount{}, bob_caller())).get<std::uint64_t>();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the reload reads the folder.
  std::ofstream(world.parts->rules->folder() / "extra.json") << kToolsTestRule;
  // This is not valid JSON. The reload must pass over it and still answer with a count, one higher
  // for extra.json alone.
  std::ofstream(world.parts->rules->folder() / "broken.json") << "[{";
  EXPECT_EQ(data_of(world.handle(ops::ReloadRules{}, bob_caller())).get<std::uint64_t>(), before + 1);

  const auto file = world.temp.write("home/bob/hashed.bin", "bytes");
  // The hashes are those of no bytes rather than of the file's content, which is enough because
  // only the number of entries is checked.
  world.parts->cache->store_later(file, engine::hashes_of_bytes(std::span<const std::uint8_t>()),
                                  *engine::cache::stamp_at(file), *world.parts->database);
  // store_later only queues the entry; this call writes it to the database before the size is
  // asked for.
  world.parts->cache->write_pending(*world.parts->database);
  EXPECT_EQ(data_of(world.handle(ops::CacheSize{}, bob_caller())), 1);
  EXPECT_EQ(world.handle(ops::ClearCache{}, bob_caller()), Reply::done());
  EXPECT_EQ(data_of(world.handle(ops::CacheSize{}, bob_caller())), 0);

  // These parts have a database but no rule engine, so the handler must answer with a refusal
  // instead of using the missing engine.
  DispatchParts bare;
  bare.database = world.parts->database;
  EXPECT_EQ(refusal_of(host::handle_request(bare, ops::RuleCount{}, bob_caller(), {}, {})),
            "The protection service was started without its rule engine.");
}

TEST_F(DispatchTools, TrustedDrivesAreKeptInTheGuardAndTheSettings) {
  // Taking trust from a drive that never had it succeeds and leaves nothing behind, as the list of
  // one drive below shows.
  EXPECT_EQ(world.handle(ops::UsbDistrust{"Never trusted"}, bob_caller()), Reply::done());
  EXPECT_EQ(world.handle(ops::UsbTrust{"Work stick"}, admin_caller()), Reply::done());
  EXPECT_EQ(data_of(world.handle(ops::UsbTrustedDrives{}, bob_caller())), json::Value::array({"Work stick"}));
  // The setting holds the whole list as JSON array text, not one key for each drive.
  EXPECT_EQ(setting(commands::guards::kUsbTrustedKey), R"(["Work stick"])");
  // A drive letter is refused even for an administrator, so the caller's rights are not what
  // decides here.
  EXPECT_EQ(refusal_of(world.handle(ops::UsbTrust{"E:\\"}, admin_caller())),
            commands::guards::kTrustByLetterRefused);
  EXPECT_EQ(world.handle(ops::UsbDistrust{"Work stick"}, bob_caller()), Reply::done());
  EXPECT_EQ(data_of(world.handle(ops::UsbTrustedDrives{}, bob_caller())), json::Value::array());
}

TEST_F(DispatchTools, GamingModeAndTheDnsFlush) {
  EXPECT_EQ(world.handle(ops::GamingMode{true}, bob_caller()), Reply::done());
  EXPECT_TRUE(world.parts->state->gaming_mode->load());
  // Only the flag in memory changes. Had the handler stored a setting, this read would give a
  // value instead of nullopt.
  EXPECT_EQ(setting("gaming_mode"), std::nullopt) << "gaming mode lasts until the service stops";

  const quick_fixes::QuickFixOutcome flushed{"dns_cache", "flushed", true, "The DNS cache was flushed."};
  // Replacing the hook keeps the computer's own DNS cache out of the test and fixes the outcome
  // that the reply must carry in encoded form.
  world.parts->flush_dns = [&] { return flushed; };
  EXPECT_EQ(world.handle(ops::FlushDns{}, bob_caller()), Reply::data(codec::to_value(flushed)));
}

// ---- The handlers' scope filter ----

TEST(DispatchRoutines, ScopeFiltersCountOnlyWhatTheyKeepAndStopAt500) {
  // The folders listed are the ones kept out: the first row to survive is Bob's. The entry uses
  // backslashes while the rows use forward slashes, so the two forms must match each other.
  const host::PathScope scope{{"\\home\\ann\\"}, false};
  std::vector<db::ThreatLogEntry> rows;
  for (int k = 0; k < 1200; ++k) {
    db::ThreatLogEntry row;
    row.id = std::to_string(k);
    // Even ids go to Ann and odd ids to Bob, which leaves 600 of the 1200 rows allowed.
    row.path = k % 2 == 0 ? "/home/ann/x" + row.id : "/home/bob/x" + row.id;
    rows.push_back(row);
  }
  const auto path_of = [](const db::ThreatLogEntry& r) { return r.path; };
  const auto kept = host::keep_in_scope(rows, scope, path_of, 2000);
  // The limit asked for is 2000 and 600 rows are allowed, yet 500 is the most that a call with a
  // limit returns.
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().id, "1");
  // Dropped rows don't use up the limit: with 3 the kept ids are 1, 3 and 5. Counting the rows
  // looked at would have ended at id 1.
  EXPECT_EQ(host::keep_in_scope(rows, scope, path_of, 3).back().id, "5");
  EXPECT_EQ(host::keep_in_scope(rows, scope, path_of).size(), 600u) << "no limit: every allowed record";
}

}  // namespace
}  // namespace app_lib::protection_service::dispatch_testing
