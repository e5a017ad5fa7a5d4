#include "engine/usage/internet.h"

#include <gtest/gtest.h>

#include "engine/usage/counter.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::usage_counter {
namespace {

using db::testing::open_or_fail;
using db::testing::TempFolder;

// 2024-03-15 09:30 local time at one hour east of UTC.
constexpr std::int64_t kInternetNow = 1'710'491'400;
constexpr std::int32_t kInternetOffset = 3600;
constexpr std::int64_t kInternetMidnight = 1'710'457'200;
using Net = std::pair<std::int64_t, std::int64_t>;

TEST(InternetFigures, RepeatedTrafficCountsOnceAndIdsFollowTheAttribution) {
  const std::vector<std::vector<AppNetUsage>> lists = {
      {{"/usr/bin/Browser", 1000, 10}, {"Store.App_8wekyb", 5, 5}, {"", 0, 0}, {"", 7, 0}},
      {{"/usr/bin/browser", 1000, 10}, {"/usr/bin/browser", 1, 1}},
  };
  const auto day = sum_day(lists);
  ASSERT_EQ(day.size(), 3u);
  EXPECT_EQ(day.at("/usr/bin/browser").net_down, 1001) << "the repeat on the second network counts once";
  EXPECT_EQ(day.at("/usr/bin/browser").path, "/usr/bin/Browser");
  EXPECT_EQ(day.at("pkg:store.app_8wekyb").kind, db::usage::UsageAppKind::StoreApp);
  EXPECT_EQ(day.at("win:none").net_down, 7);
  const std::vector<NetProfile> profiles = {{"wifi", true, "a"}, {"vpn", false, "b"}, {"lan", false, "c"}};
  const auto flagged =
      networks_with_traffic(profiles, {{{"/a", 5, 5}}, {{"/a", 5, 5}}, {{"/b", 1, 0}, {"/c", 0, 0}}});
  EXPECT_EQ(flagged, (std::set<std::string>{"lan"}))
      << "networks that only repeat another's traffic are not flagged";
}

// A ledger that answers what the test put in it, by profile and span.
class ScriptedLedger : public NetLedger {
 public:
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
    asked.emplace_back(from, to);
    if (fails) return std::unexpected(*fails);
    std::vector<AppNetUsage> out;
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
    shared().counting_on.store(true);
  }
  void TearDown() override { shared().counting_on.store(false); }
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
  ledger_.items = {{"wifi", kInternetMidnight - 3600, {"/usr/bin/mail", 300, 30}},
                   {"wifi", kInternetMidnight + 600, {"/usr/bin/mail", 100, 10}}};
  internet_run(state_, *database_, ledger_, kInternetNow, kInternetOffset);
  EXPECT_EQ(net_of("2024-03-14", "/usr/bin/mail"), Net(300, 30));
  EXPECT_EQ(net_of("2024-03-15", "/usr/bin/mail"), Net(100, 10));
  EXPECT_EQ(final_day(), "2024-03-14");
  EXPECT_EQ(ledger_.asked.front().first, kInternetMidnight - 29 * 86400) << "no further back than 29 days";

  ledger_.items.push_back({"wifi", kInternetNow + 60, {"/usr/bin/mail", 50, 5}});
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
  EXPECT_EQ(final_day(), std::nullopt);
  EXPECT_EQ(net_of("2024-03-14", "/usr/bin/mail"), Net(0, 0));
  // Once it answers again, the same days are read and yesterday is final.
  ledger_.fails.reset();
  internet_run(state_, *database_, ledger_, kInternetNow + 60, kInternetOffset);
  EXPECT_EQ(net_of("2024-03-14", "/usr/bin/mail"), Net(300, 30));
  EXPECT_EQ(final_day(), "2024-03-14");
}

TEST_F(InternetRuns, NothingIsStoredOnceCountingStoppedOrTheDataWasDeleted) {
  ledger_.items = {{"wifi", kInternetMidnight + 600, {"/usr/bin/mail", 100, 10}}};
  const auto generation = shared().data_generation.load();
  shared().counting_on.store(false);
  EXPECT_EQ(store_net_day(*database_, "2024-03-15", sum_day({{{"/usr/bin/mail", 1, 1}}}), false, generation)
                .error(),
            "counting stopped");
  shared().counting_on.store(true);
  EXPECT_EQ(store_net_day(*database_, "2024-03-15", {}, false, generation + 1).error(), "counting stopped");
  EXPECT_EQ(net_of("2024-03-15", "/usr/bin/mail"), Net(0, 0));
  EXPECT_EQ(final_day(), std::nullopt);
}

}  // namespace
}  // namespace app_lib::usage_counter
