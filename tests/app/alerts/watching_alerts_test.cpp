/*
 * Checks how the task that looks for things able to watch this computer decides what to tell. A
 * round reads the known and told lists from the database, runs the check, tells the items on
 * neither list and stores the new told list. Because that list is in the database and not in the
 * task, most tests make a new task for each round and so also act as a restart. The pure steps,
 * wording, selection and the hand-over decision, are tested first without a task.
 */
#include "app/alerts/watching_alerts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/alerts/alerts_test_support.h"
#include "net/api/log_capture.h"

namespace app_lib::watching_alerts {
namespace {

using alerts::Notice;
using alerts::Seconds;
using alerts::testing::AlertDatabase;
using alerts::testing::FakeService;
using alerts::testing::Shown;
using engine::watching::WatchArea;

WatcherReport watcher(std::string id, std::string title, WatchArea area = WatchArea::RemoteAccess,
                      bool known = false) {
  WatcherReport w;
  w.id = std::move(id);
  w.title = std::move(title);
  w.area = area;
  w.known = known;
  return w;
}

// The app lists itself among the watchers; this item is there to show that it never becomes a
// notice.
const WatcherReport kThisApp = watcher("this-app", "Corvantis (this app)", WatchArea::ThisApp);

// An empty list gives no notice at all. With several items the first title leads the body and the
// rest are a number: two items read as "and 1 more".
TEST(WatchingAlertsTexts, OneByTitleSeveralByCount) {
  EXPECT_EQ(texts({}), std::nullopt);
  EXPECT_EQ(texts({watcher("rd", "Remote Desktop is on")}),
            (Notice{"Something can watch this computer",
                    "Remote Desktop is on. Open Watching to see what it can do.", "/watching"}));
  EXPECT_EQ(texts({watcher("rd", "Remote Desktop is on"), watcher("tv", "A remote-control tool")}),
            (Notice{"2 things can watch this computer",
                    "Remote Desktop is on, and 1 more. Open Watching to see them.", "/watching"}));
}

// The told list is rebuilt from the items found now, in their order, not added to the old one.
// That is how it forgets what went away.
TEST(WatchingAlertsSelect, KnownAndOwnItemsStayOutAndTheToldListIsCut) {
  const std::vector items = {kThisApp, watcher("rd", "Remote Desktop"),
                             watcher("mdm", "Managed", WatchArea::Management, true),
                             watcher("tv", "Remote tool")};
  // "rd" was told before and stays on the list, "gone" is no longer found and drops off, and "tv"
  // is the only new one. The app itself and the known "mdm" are in neither result.
  const auto picked = cap_told(items, {"rd", "gone"});
  ASSERT_EQ(picked.fresh.size(), 1u);
  EXPECT_EQ(picked.fresh[0].id, "tv");
  EXPECT_EQ(picked.told, (std::vector<std::string>{"rd", "tv"}));

  std::vector<WatcherReport> many;
  for (int i = 0; i < 600; ++i) many.push_back(watcher(fmt::format("w{}", i), "W"));
  const auto cut = cap_told(many, {});
  // The limit of 500 applies to what is stored, not to what is told, so all 600 are fresh while
  // the list ends at w499.
  EXPECT_EQ(cut.fresh.size(), 600u);
  ASSERT_EQ(cut.told.size(), 500u);
  EXPECT_EQ(cut.told.back(), "w499");

  // Exactly 500 keys are stored whole; a 501st is the one left out.
  for (const std::size_t count : {std::size_t{500}, std::size_t{501}}) {
    std::vector<WatcherReport> some(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(count));
    const auto capped = cap_told(some, {});
    ASSERT_EQ(capped.told.size(), 500u) << count;
    EXPECT_EQ(capped.told.back(), "w499") << count;
  }
}

// Both enrolled and watching_told have to be true. An absent status, or a watching_told that was
// never set, counts as no, so doubt never leads to a hand-over.
TEST(WatchingAlertsHandOver, OnlyAnEnrolledComputerWhoseWatchingWasShown) {
  fleet::FleetStatus status;
  EXPECT_FALSE(hand_over_wanted(std::nullopt));
  EXPECT_FALSE(hand_over_wanted(status));
  status.enrolled = true;
  EXPECT_FALSE(hand_over_wanted(status));
  status.watching_told = false;
  EXPECT_FALSE(hand_over_wanted(status));
  status.watching_told = true;
  EXPECT_TRUE(hand_over_wanted(status));
  status.enrolled = false;
  EXPECT_FALSE(hand_over_wanted(status));
}

class WatchingAlertsTask : public ::testing::Test {
 protected:
  // Each call makes a new task on the same database and fakes. The callbacks hold the fixture's
  // this, so a task must not outlive the test.
  std::unique_ptr<WatchingAlerts> task() {
    WatchingAlertDeps deps;
    deps.database = database_.source();
    deps.service = service_;
    deps.local_status = [this](db::Database&) -> alerts::Asked<fleet::FleetStatus> {
      ++local_asked_;
      return local_;
    };
    deps.check = [this](const std::set<std::string, std::less<>>& known,
                        bool hand_over) -> alerts::Asked<std::vector<WatcherReport>> {
      // Keeps the arguments of the check, so tests can see which known list and which hand-over
      // decision the round passed on.
      known_seen_ = known;
      hand_overs_.push_back(hand_over);
      return items_;
    };
    deps.notices = shown_.sink();
    return std::make_unique<WatchingAlerts>(std::move(deps));
  }
  std::vector<std::string> told() { return db::sqlite::read_string_list(*database_, kToldKey); }

  AlertDatabase database_;
  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  Shown shown_;
  alerts::Asked<std::vector<WatcherReport>> items_ = std::vector<WatcherReport>{};
  // An error by default, so a test that sets no status gets no hand-over from the app's side.
  alerts::Asked<fleet::FleetStatus> local_ = std::unexpected(std::string("no status"));
  int local_asked_ = 0;
  std::set<std::string, std::less<>> known_seen_;
  std::vector<bool> hand_overs_;
};

// Even the very first round tells what it finds, unlike a task that only remembers its first
// answer. The stored list has "rd" and "tv" but not the app's own item.
TEST_F(WatchingAlertsTask, FirstRoundTellsEveryAlertItemThenNothingAfterARestart) {
  items_ =
      std::vector{kThisApp, watcher("rd", "Remote Desktop is on"), watcher("tv", "A remote-control tool")};
  auto alerts_task = task();
  EXPECT_EQ(alerts_task->first_wait(), Seconds{120});
  api::LogCapture log;
  EXPECT_EQ(alerts_task->round(), Seconds{900});
  EXPECT_EQ(
      shown_.take(),
      (std::vector<Notice>{{"2 things can watch this computer",
                            "Remote Desktop is on, and 1 more. Open Watching to see them.", "/watching"}}));
  EXPECT_EQ(log.starting("info app_lib::watching_alerts "),
            std::vector<std::string>{"Telling the person: 2 things can watch this computer"});
  EXPECT_EQ(database_.get(kToldKey), R"(["rd","tv"])");

  // A new task has only the database to go by, and both items are already on the told list.
  task()->round();
  EXPECT_TRUE(shown_.take().empty());
}

// The item comes back from the check without its known mark, so the round has to compare it with
// the stored known list itself. The duplicate key is harmless, since the list is read into a set,
// and a known item is not put on the told list either.
TEST_F(WatchingAlertsTask, AWatcherMarkedKnownNeverRaisesANotice) {
  database_.set(engine::watching::kKnownKey, R"(["tv","tv"])");
  items_ = std::vector{watcher("tv", "A remote-control tool")};  // the check left the mark unset
  task()->round();
  EXPECT_TRUE(shown_.take().empty());
  EXPECT_EQ(known_seen_, (std::set<std::string, std::less<>>{"tv"}));
  EXPECT_EQ(database_.get(kToldKey), "[]");
}

TEST_F(WatchingAlertsTask, AWatcherThatWentAwayIsToldAgainWhenItComesBack) {
  items_ = std::vector{watcher("rd", "Remote Desktop is on")};
  task()->round();
  items_ = std::vector<WatcherReport>{};
  // The empty round is what clears "rd" from the told list; without it the third round would find
  // it there and stay silent.
  task()->round();
  EXPECT_EQ(database_.get(kToldKey), "[]");
  items_ = std::vector{watcher("rd", "Remote Desktop is on")};
  task()->round();
  // One notice from the first round and one from the third.
  EXPECT_EQ(shown_.take().size(), 2u);
}

// The first round tells 600 and stores w0 to w499. In the second, w500 to w599 are not on the
// list, so 100 are told again, starting with "Tool 500". The same would happen each round while
// more than 500 items stay.
TEST_F(WatchingAlertsTask, SixHundredItemsKeepFiveHundredAndTheRestAreNewAgain) {
  std::vector<WatcherReport> many;
  for (int i = 0; i < 600; ++i) many.push_back(watcher(fmt::format("w{}", i), fmt::format("Tool {}", i)));
  items_ = many;
  task()->round();
  EXPECT_EQ(told().size(), 500u);
  EXPECT_EQ(shown_.take().at(0).title, "600 things can watch this computer");

  task()->round();
  EXPECT_EQ(shown_.take(),
            (std::vector<Notice>{{"100 things can watch this computer",
                                  "Tool 500, and 99 more. Open Watching to see them.", "/watching"}}));
}

// The list is written although nothing is shown, so turning notices on later does not bring up
// items found while they were off.
TEST_F(WatchingAlertsTask, TurnedOffNoticesStillWriteTheToldList) {
  database_.set(alerts::kNotifyThreatsKey, "false");
  items_ = std::vector{watcher("rd", "Remote Desktop is on")};
  task()->round();
  EXPECT_TRUE(shown_.take().empty());
  EXPECT_EQ(database_.get(kToldKey), R"(["rd"])");
}

// A failed check is not the same as an empty result. Storing an empty list here would make "rd"
// new again and tell it a second time.
TEST_F(WatchingAlertsTask, AFailedCheckEndsTheRoundWithoutTouchingTheList) {
  database_.set(kToldKey, R"(["rd"])");
  items_ = std::unexpected(std::string("The check failed."));
  EXPECT_EQ(task()->round(), Seconds{900});
  EXPECT_TRUE(shown_.take().empty());
  EXPECT_EQ(database_.get(kToldKey), R"(["rd"])");
}

// The four rounds cover a service that answers, one that is up but fails, one that is down with a
// local status, and one that is down without.
TEST_F(WatchingAlertsTask, TheStatusComesFromTheServiceWhenUpElseFromTheApp) {
  fleet::FleetStatus wants;
  wants.enrolled = true;
  wants.watching_told = true;

  service_->status = wants;
  task()->round();
  EXPECT_EQ(service_->asked, std::vector<std::string>{"fleet_status"});
  EXPECT_EQ(local_asked_, 0);

  // The service is up, so its error is final for this round: the app's own status is not asked,
  // and the hand-over is off.
  service_->status = std::unexpected(std::string("The service did not answer."));
  task()->round();

  service_->up = false;
  local_ = wants;
  task()->round();
  // Still one after three rounds, which shows that only the round with the service down used the
  // local status.
  EXPECT_EQ(local_asked_, 1);

  local_ = std::unexpected(std::string("no status"));
  task()->round();
  // A status that could not be had turns the hand-over off but does not stop the round; the check
  // ran all four times.
  EXPECT_EQ(hand_overs_, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace app_lib::watching_alerts
