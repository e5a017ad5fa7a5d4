/*
 * Checks how a day's internet traffic is read from a ledger, cleared of repeats and stored per
 * program. The run tests drive internet_run with a scripted ledger and a real database, then read
 * back the day totals and the setting that names the last final day. Runs share the fixture's
 * state and the process-wide counting switch, which has to be on before anything is stored. The
 * last test covers which ledger an app is given: the one behind the service link, or the one read
 * from a fixture file.
 */
#include "engine/usage/internet.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/managed_state.h"
#include "engine/usage/counter.h"
#include "net/pipe/protection_link.h"
#include "platform/system/paths.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::usage_counter {
namespace {

using db::testing::open_or_fail;
using db::testing::TempFolder;

// 2024-03-15 09:30 local time at one hour east of UTC.
constexpr std::int64_t kInternetNow = 1'710'491'400;
constexpr std::int32_t kInternetOffset = 3600;
// Midnight is 34200 seconds, nine and a half hours, before kInternetNow. In UTC it is 23:00 on 14
// March, so a day cut at UTC midnight instead of local midnight would give other totals below.
constexpr std::int64_t kInternetMidnight = 1'710'457'200;
using Net = std::pair<std::int64_t, std::int64_t>;

TEST(InternetFigures, RepeatedTrafficCountsOnceAndIdsFollowTheAttribution) {
  // One inner list per network. The browser's 1000/10 stands in both lists and counts once, while
  // 1/1 is new, so the day holds 1000 + 1 = 1001. The two spellings of the path share a lower-case
  // id, and the first spelling is kept as the path. Traffic without a program name goes to
  // win:none.
  const std::vector<std::vector<AppNetUsage>> lists = {
      {{"/usr/bin/Browser", 1000, 10}, {"Store.App_8wekyb3d8bbwe", 5, 5}, {"", 0, 0}, {"", 7, 0}},
      {{"/usr/bin/browser", 1000, 10}, {"/usr/bin/browser", 1, 1}},
  };
  const auto day = sum_day(lists);
  ASSERT_EQ(day.size(), 3u);
  EXPECT_EQ(day.at("/usr/bin/browser").net_down, 1001) << "the repeat on the second network counts once";
  EXPECT_EQ(day.at("/usr/bin/browser").path, "/usr/bin/Browser");
  EXPECT_EQ(day.at("pkg:store.app_8wekyb3d8bbwe").kind, db::usage::UsageAppKind::StoreApp);
  EXPECT_EQ(day.at("win:none").net_down, 7);
  const std::vector<NetProfile> profiles = {{"wifi", true, "a"}, {"vpn", false, "b"}, {"lan", false, "c"}};
  // Lists belong to the profiles by position. The vpn's one entry equals the wifi's and is taken
  // as a repeat, whereas a single byte received by /b is enough to flag the lan.
  const auto flagged =
      networks_with_traffic(profiles, {{{"/a", 5, 5}}, {{"/a", 5, 5}}, {{"/b", 1, 0}, {"/c", 0, 0}}});
  EXPECT_EQ(flagged, (std::set<std::string>{"lan"}))
      << "networks that only repeat another's traffic are not flagged";
}

// A ledger that answers what the test put in it, by profile and span.
class ScriptedLedger : public NetLedger {
 public:
  // One use at one instant; it is reported in full to any span that contains that instant.
  struct Item {
    std::string profile;
    std::int64_t at;
    AppNetUsage use;
  };
  std::vector<NetProfile> networks{{"wifi", true, "wifi"}};
  std::vector<Item> items;
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  std::optional<std::string> fails;  // the ledger's error while it does not answer
  std::vector<NetProfile> profiles() override { return networks; }
  std::expected<std::vector<AppNetUsage>, std::string> usage(const NetProfile& p, std::int64_t from,
                                                             std::int64_t to) override {
    // Noted before the failure check, so spans are recorded even when the ledger refuses to
    // answer.
    asked.emplace_back(from, to);
    if (fails) return std::unexpected(*fails);
    std::vector<AppNetUsage> out;
    // The span includes its start and excludes its end. An item at midnight therefore belongs to
    // the day that begins, and two adjoining spans never both return it.
    for (const auto& i : items)
      if (i.profile == p.key && i.at >= from && i.at < to) out.push_back(i.use);
    return out;
  }
};

class InternetRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
    // The switch belongs to the whole process, not to this fixture. Without it the store refuses
    // every day, and TearDown turns it off so that later tests do not inherit it.
    shared().counting_on.store(true);
  }
  void TearDown() override { shared().counting_on.store(false); }
  // Gives 0/0 both for a program with no row and for one without traffic, so a zero here means
  // nothing was counted, not that a row exists.
  std::pair<std::int64_t, std::int64_t> net_of(const std::string& day, const std::string& app) {
    const auto totals = *db::usage::app_totals(*database_, day, day);
    for (const auto& [id, f] : totals)
      if (id == app) return {f.net_down, f.net_up};
    return {0, 0};
  }
  std::optional<std::string> final_day() {
    return *db::sqlite::get_setting(*database_, db::usage::kNetFinalKey);
  }

  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  ScriptedLedger ledger_;
  InternetState state_;
};

TEST_F(InternetRuns, PastDaysBecomeFinalAndTodayIsReplacedNotAdded) {
  // The first item falls at 23:00 on the 14th and the second at 00:10 on the 15th, local time, so
  // one run has to split them over two days.
  ledger_.items = {{"wifi", kInternetMidnight - 3600, {"/usr/bin/mail", 300, 30}},
                   {"wifi", kInternetMidnight + 600, {"/usr/bin/mail", 100, 10}}};
  internet_run(state_, *database_, ledger_, kInternetNow, kInternetOffset);
  EXPECT_EQ(net_of("2024-03-14", "/usr/bin/mail"), Net(300, 30));
  EXPECT_EQ(net_of("2024-03-15", "/usr/bin/mail"), Net(100, 10));
  // The 15th is still growing and must not be final, since a final day is not read again.
  EXPECT_EQ(final_day(), "2024-03-14");
  EXPECT_EQ(ledger_.asked.front().first, kInternetMidnight - 29 * 86400) << "no further back than 29 days";

  // This use comes after the first run and before the second. Today is then read whole, 100 + 50 =
  // 150; adding that to the stored 100 would have given 250.
  ledger_.items.push_back({"wifi", kInternetNow + 60, {"/usr/bin/mail", 50, 5}});
  // Cleared so that the comparison below sees the spans of the second run alone.
  ledger_.asked.clear();
  internet_run(state_, *database_, ledger_, kInternetNow + 3600, kInternetOffset);
  EXPECT_EQ(net_of("2024-03-15", "/usr/bin/mail"), Net(150, 15));
  EXPECT_EQ(ledger_.asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{kInternetMidnight, kInternetNow + 3600}}))
      << "with yesterday final only today is read";
  EXPECT_EQ(db::usage::apps(*database_)->at("/usr/bin/mail").name, "mail");
}

TEST_F(InternetRuns, ADayTheLedgerDidNotAnswerIsNeitherStoredNorMadeFinal) {
  ledger_.items = {{"wifi", kInternetMidnight - 3600, {"/usr/bin/mail", 300, 30}}};
  ledger_.fails = "the service did not answer";
  internet_run(state_, *database_, ledger_, kInternetNow, kInternetOffset);
  // Marking the day final here would lose its traffic for good, because later runs begin after the
  // final day.
  EXPECT_EQ(final_day(), std::nullopt);
  EXPECT_EQ(net_of("2024-03-14", "/usr/bin/mail"), Net(0, 0));
  // Once it answers again, the same days are read and yesterday is final.
  ledger_.fails.reset();
  // The same state is used again one minute later, so a failed run does not hold back the next
  // one.
  internet_run(state_, *database_, ledger_, kInternetNow + 60, kInternetOffset);
  EXPECT_EQ(net_of("2024-03-14", "/usr/bin/mail"), Net(300, 30));
  EXPECT_EQ(final_day(), "2024-03-14");
}

TEST_F(InternetRuns, NothingIsStoredOnceCountingStoppedOrTheDataWasDeleted) {
  ledger_.items = {{"wifi", kInternetMidnight + 600, {"/usr/bin/mail", 100, 10}}};
  // The store compares this number with the current one. A caller that read its figures under
  // another generation is refused, so deleted data cannot come back through a run that was still
  // under way.
  const auto generation = shared().data_generation.load();
  shared().counting_on.store(false);
  EXPECT_EQ(store_net_day(*database_, "2024-03-15", sum_day({{{"/usr/bin/mail", 1, 1}}}), false, generation)
                .error(),
            "counting stopped");
  shared().counting_on.store(true);
  // Counting is on again here, so the refusal can come from the generation alone.
  EXPECT_EQ(store_net_day(*database_, "2024-03-15", {}, false, generation + 1).error(), "counting stopped");
  EXPECT_EQ(net_of("2024-03-15", "/usr/bin/mail"), Net(0, 0));
  EXPECT_EQ(final_day(), std::nullopt);
}

// A link to the service that records the ops it is asked and answers none.
class NoteTakingLink : public commands::settings::ProtectionLink {
 public:
  bool is_up() const override { return true; }
  std::expected<json::Value, std::string> request(const protection_service::Request& request) override {
    ops.emplace_back(protection_service::request_op_name(request));
    // An empty array is a valid answer without items, so the ledger's usage call succeeds and the
    // recorded op shows that the link was used.
    return json::Value::array();
  }
  std::vector<std::string> ops;
};

// Both threads that read the person's traffic share the app's one ledger:
// the person's own (here through the service's link), unless the fixture
// file stands in for it.
TEST(AppLedger, OneLedgerPerAppThePersonsUnlessTheFixtureIsLaid) {
  test_support::TempFolder temp;
  const auto saved = platform::folders();
  auto mine = saved;
  mine.root = temp.path() / "platform";
  platform::set_folders(mine);
  // A failed ASSERT leaves the test at once. The destructor still puts the process-wide folders
  // back, which a plain call at the end would not do.
  struct Restore {
    platform::Folders saved;
    ~Restore() { platform::set_folders(saved); }
  } restore{saved};

  {
    auto app = std::make_shared<ManagedState>();
    auto link = std::make_shared<NoteTakingLink>();
    app->manage<commands::settings::ProtectionLink>(link);
    auto ledger = app_ledger(app);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(app_ledger(app), ledger) << "one ledger per app";
    const auto profiles = ledger->profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].key, this_computer_profile().key);
    ASSERT_TRUE(ledger->usage(profiles[0], 0, 3600));
    // Checked after both profiles() and usage(), so the single op also shows that listing the
    // profiles asks the service nothing.
    EXPECT_EQ(link->ops, std::vector<std::string>{"usage_net"});
  }

  temp.write("platform/devices/network_usage.json",
             R"({"profiles":[{"name":"Home","adapter":"wlan0","connected":true,)"
             R"("items":[{"app":"/usr/bin/mail","received":300,"sent":30,"at":100}]}]})");
  // A fresh app is needed, since an app keeps the ledger it was first given. This one has no link,
  // so its figures can come only from the file just written.
  auto app = std::make_shared<ManagedState>();
  auto ledger = app_ledger(app);
  ASSERT_TRUE(ledger);
  const auto profiles = ledger->profiles();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].handle, "Home|wlan0");
  // The item's time, 100, lies inside the span from 0 to 3600.
  auto used = ledger->usage(profiles[0], 0, 3600);
  ASSERT_TRUE(used);
  ASSERT_EQ(used->size(), 1u);
  EXPECT_EQ((*used)[0].received, 300u);

  // Once the last owner is gone the app cannot be reached, and the caller gets an empty ledger
  // pointer instead of a new ledger.
  std::weak_ptr<ManagedState> gone;
  {
    auto ended = std::make_shared<ManagedState>();
    gone = ended;
  }
  EXPECT_FALSE(app_ledger(gone));
}

}  // namespace
}  // namespace app_lib::usage_counter
