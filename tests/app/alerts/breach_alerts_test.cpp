/*
 * Checks the breach notices in three steps: the texts for a list of new breaches, the waits, and
 * whole rounds against a scripted cloud and a temporary database. A round asks the cloud for the
 * breach status, compares the ids with the marker stored for that email address, tells what is new
 * and writes the marker back. Since the marker lives in the database, a new task over the same
 * store carries on where the last one stopped.
 */
#include "app/alerts/breach_alerts.h"

#include <gtest/gtest.h>

#include "app/alerts/alerts_test_support.h"
#include "net/api/log_capture.h"

namespace app_lib::breach_alerts {
namespace {

using alerts::Notice;
using alerts::Seconds;
using alerts::testing::AlertDatabase;
using alerts::testing::Shown;
using breach_watch::Breach;
using breach_watch::BreachStatus;

Breach breach(std::string id, std::optional<std::string> domain = std::nullopt) {
  Breach b;
  b.id = std::move(id);
  b.domain = std::move(domain);
  return b;
}

// A finished check. Rounds act on the state "checked"; a test that wants another state changes it
// afterwards.
BreachStatus checked(std::optional<std::string> email, std::vector<Breach> breaches) {
  BreachStatus s;
  s.state = "checked";
  s.email = std::move(email);
  s.breaches = std::move(breaches);
  return s;
}

// The cloud as a test scripts it.
class FakeCloud : public BreachCloud {
 public:
  bool token = true;
  // Counts status requests, so a test can tell a round that never asked from one that asked and
  // got nothing useful.
  int asked = 0;
  alerts::Asked<BreachStatus> answer = checked("amy@example.com", {});

  bool signed_in() const override { return token; }
  alerts::Asked<BreachStatus> status() override {
    ++asked;
    return answer;
  }
};

TEST(BreachAlertsTexts, OneWithOrWithoutDomainSeveralByCount) {
  struct Case {
    std::vector<Breach> fresh;
    std::optional<Notice> notice;
  };
  // No breach gives no notice. A single one is named, with its domain in brackets when known.
  // Several are counted in the title and the first in the list is named, here Forum2019 out of 3.
  const Case cases[] = {
      {{}, std::nullopt},
      {{breach("ShopBase", "shopbase.example")},
       Notice{"Your email was found in a data breach",
              "ShopBase (shopbase.example) exposed your email address. Open Privacy to see what to do.",
              "/privacy"}},
      {{breach("Forum2019")},
       Notice{"Your email was found in a data breach",
              "Forum2019 exposed your email address. Open Privacy to see what to do.", "/privacy"}},
      {{breach("Forum2019"), breach("ShopBase", "shopbase.example"), breach("Games")},
       Notice{"Your email was found in 3 data breaches",
              "Including Forum2019. Open Privacy to see what to do.", "/privacy"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.fresh), c.notice);
}

TEST(BreachAlertsWaits, FirstWaitIsDrawnFromThreeToSevenMinutesThenSixHours) {
  // The wait is random, so many draws are checked against the range: 180 seconds may occur, 420
  // may not.
  for (int i = 0; i < 200; ++i) {
    const auto wait = random_first_wait();
    EXPECT_GE(wait, Seconds{180});
    EXPECT_LT(wait, Seconds{420});
  }
  // The database source, cloud and sink are all empty functions. The round must cope with that and
  // still give the usual wait of 21,600 seconds, six hours.
  BreachAlerts task(BreachAlertDeps{{}, {}, {}, [] { return Seconds{200}; }});
  EXPECT_EQ(task.first_wait(), Seconds{200});
  EXPECT_EQ(task.round(), Seconds{21'600});
}

class BreachAlertsTask : public ::testing::Test {
 protected:
  // The task shares the test's cloud object, so an answer changed later is seen by a task that
  // already exists.
  std::unique_ptr<BreachAlerts> task() {
    return std::make_unique<BreachAlerts>(
        BreachAlertDeps{database_.source(), [cloud = cloud_] { return cloud; }, shown_.sink()});
  }

  AlertDatabase database_;
  std::shared_ptr<FakeCloud> cloud_ = std::make_shared<FakeCloud>();
  Shown shown_;
};

TEST_F(BreachAlertsTask, FirstCheckTellsEveryBreachOnceAndKeepsTheMarker) {
  cloud_->answer = checked("amy@example.com", {breach("Forum2019"), breach("ShopBase", "shopbase.example")});
  api::LogCapture log;
  EXPECT_EQ(task()->round(), Seconds{21'600});
  EXPECT_EQ(shown_.take(),
            (std::vector<Notice>{{"Your email was found in 2 data breaches",
                                  "Including Forum2019. Open Privacy to see what to do.", "/privacy"}}));
  EXPECT_EQ(log.starting("info app_lib::breach_alerts "),
            std::vector<std::string>{"Telling the person: Your email was found in 2 data breaches"});
  EXPECT_EQ(database_.get(kToldKey), R"({"email":"amy@example.com","ids":["Forum2019","ShopBase"]})");

  // A new task over the same store, as after a restart, tells only what is new.
  cloud_->answer = checked("amy@example.com", {breach("Forum2019"), breach("ShopBase"), breach("Games")});
  auto again = task();
  again->round();
  EXPECT_EQ(shown_.take(),
            (std::vector<Notice>{{"Your email was found in a data breach",
                                  "Games exposed your email address. Open Privacy to see what to do.",
                                  "/privacy"}}));
  // The same task with the same answer: Games is in the marker by now, so nothing is told twice.
  again->round();
  EXPECT_TRUE(shown_.take().empty());
  EXPECT_EQ(database_.get(kToldKey), R"({"email":"amy@example.com","ids":["Forum2019","ShopBase","Games"]})");
}

TEST_F(BreachAlertsTask, TheMarkerBelongsToItsAddressCompareIgnoringCase) {
  database_.set(kToldKey, R"({"email":"Amy@Example.com","ids":["Forum2019"]})");
  cloud_->answer = checked("amy@example.com", {breach("Forum2019")});
  task()->round();
  EXPECT_TRUE(shown_.take().empty());
  // Nothing was new, yet the marker was written again with the address as the cloud spells it.
  EXPECT_EQ(database_.get(kToldKey), R"({"email":"amy@example.com","ids":["Forum2019"]})");

  // Another address: its breaches are told once, also those told for the old one.
  cloud_->answer = checked("bo@example.com", {breach("Forum2019")});
  task()->round();
  EXPECT_EQ(shown_.take().size(), 1u);
  // The marker holds one address: the new one replaces the old instead of being added beside it.
  EXPECT_EQ(database_.get(kToldKey), R"({"email":"bo@example.com","ids":["Forum2019"]})");

  // No address in the answer is the empty address; an unreadable marker is none.
  database_.set(kToldKey, R"({"ids":["Forum2019"]})");
  cloud_->answer = checked(std::nullopt, {breach("Forum2019")});
  task()->round();
  EXPECT_EQ(shown_.take().size(), 1u);
  EXPECT_EQ(database_.get(kToldKey), R"({"email":"","ids":["Forum2019"]})");
}

TEST_F(BreachAlertsTask, NothingHappensUnlessTheCheckWasDone) {
  const std::string marker = R"({"email":"amy@example.com","ids":[]})";
  // Same address and no ids, so a round that wrongly took in Forum2019 would both show a notice
  // and change this text.
  database_.set(kToldKey, marker);

  struct Case {
    const char* what;
    bool token;
    alerts::Asked<BreachStatus> answer;
    int asks;
  };
  BreachStatus pending = checked("amy@example.com", {breach("Forum2019")});
  pending.state = "pending";
  const Case cases[] = {
      {"not signed in", false, checked("amy@example.com", {breach("Forum2019")}), 0},
      {"cloud error", true, std::unexpected(std::string("The server could not be reached.")), 1},
      {"not checked yet", true, pending, 1},
  };
  for (const auto& c : cases) {
    cloud_->token = c.token;
    cloud_->answer = c.answer;
    cloud_->asked = 0;
    EXPECT_EQ(task()->round(), Seconds{21'600}) << c.what;
    EXPECT_EQ(cloud_->asked, c.asks) << c.what;
    EXPECT_TRUE(shown_.take().empty()) << c.what;
    EXPECT_EQ(database_.get(kToldKey), marker) << c.what;
  }

  // A null cloud is treated like a round with nothing to do: the task does not end but waits six
  // hours again.
  BreachAlerts no_cloud(
      BreachAlertDeps{database_.source(), [] { return std::shared_ptr<BreachCloud>(); }, {}});
  EXPECT_EQ(no_cloud.round(), Seconds{21'600});
}

TEST_F(BreachAlertsTask, TurnedOffNoticesStillTakeTheNewIds) {
  database_.set(alerts::kNotifyThreatsKey, "false");
  cloud_->answer = checked("amy@example.com", {breach("Forum2019")});
  task()->round();
  EXPECT_TRUE(shown_.take().empty());
  // The id is stored although no notice was shown, so turning notices on later does not bring up
  // old breaches.
  EXPECT_EQ(database_.get(kToldKey), R"({"email":"amy@example.com","ids":["Forum2019"]})");
}

}  // namespace
}  // namespace app_lib::breach_alerts
