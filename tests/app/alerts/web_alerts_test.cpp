/*
 * Checks which stopped scam sites lead to a notice, first the wording alone, then the task that
 * asks the service round by round. The fixture joins the task to a scripted service, a settings
 * database, a record of shown notices and a clock moved by hand. A test sets an answer, runs one
 * round and takes what was shown. The task remembers between rounds how far it has read, so the
 * order of rounds in a test matters.
 */
#include "app/alerts/web_alerts.h"

#include <gtest/gtest.h>

#include "app/alerts/alerts_test_support.h"
#include "net/api/log_capture.h"

namespace app_lib::web_alerts {
namespace {

using alerts::Notice;
using alerts::Seconds;
using alerts::testing::AlertDatabase;
using alerts::testing::FakeService;
using alerts::testing::Shown;
using alerts::testing::TestClock;
using web_protection::StoppedSite;
using web_protection::WebNews;

// Gives a site stopped once: both times are equal and the count is 1. The defaults lead to the
// wording for a listed site.
StoppedSite site(std::string host, DateTime last_at, std::string why = "listed",
                 std::optional<std::string> brand = std::nullopt) {
  StoppedSite s;
  s.host = std::move(host);
  s.why = std::move(why);
  s.brand = std::move(brand);
  s.first_at = last_at;
  s.last_at = last_at;
  s.times = 1;
  return s;
}

TEST(WebAlertsTexts, OneSiteByWhyAndBrandSeveralByCount) {
  const auto at = DateTime::from_civil(2025, 3, 1, 12, 0, 0);
  struct Case {
    std::vector<StoppedSite> fresh;
    std::optional<Notice> notice;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{site("paypa1-login.example", at, "look_alike", "PayPal")},
       Notice{"Scam site stopped — Corvantis",
              "paypa1-login.example uses the name of PayPal and is not its site. Do not type a password, PIN "
              "or OTP "
              "for it anywhere. Click to see why.",
              "/web-protection"}},
      {{site("free-prizes.example", at)},
       Notice{
           "Scam site stopped — Corvantis",
           "free-prizes.example is on the list of known scam sites, so it will not open. Click to see more.",
           "/web-protection"}},
      // The test site says it works, even with a brand set.
      {{site("test.corvantis.example", at, "test", "Corvantis")},
       Notice{"Web Protection works — Corvantis",
              "It stopped the test site, as it should. The browser says it cannot be reached.",
              "/web-protection"}},
      {{site("a.example", at), site("test.corvantis.example", at, "test")},
       Notice{"2 scam sites stopped — Corvantis",
              "They will not open on this computer. Click to see them and why.", "/web-protection"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.fresh), c.notice);
}

class WebAlertsTask : public ::testing::Test {
 protected:
  // A second call plays a restart: the new task shares the database, service and clock, but its
  // `since` begins at the clock's present time.
  std::unique_ptr<WebAlerts> task() {
    return std::make_unique<WebAlerts>(
        WebAlertDeps{database_.source(), service_, shown_.sink(), clock_.clock()});
  }
  // `on` is the protection's state in the answer. It decides the wait a round returns: 3 seconds
  // when on, 30 when off.
  void answer(std::vector<StoppedSite> sites, bool on = true) {
    service_->news = {WebNews{on, std::move(sites)}};
  }
  // Relative to the clock's present time, so the same argument means a later moment once a test
  // has moved the clock.
  DateTime in(std::int64_t seconds) const { return DateTime{clock_.at.seconds + seconds, 0}; }
  // Taking empties the record, so each check sees only the notices since the last one.
  std::vector<std::string> told_titles() {
    std::vector<std::string> titles;
    for (const auto& n : shown_.take()) titles.push_back(n.title);
    return titles;
  }

  AlertDatabase database_;
  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  Shown shown_;
  TestClock clock_;
};

// The clock stands still here, so the gap shows only in the stop times: after the first at 10 s,
// 310 s is within ten minutes and 670 s is beyond.
TEST_F(WebAlertsTask, AHostRetriedWithinTenMinutesIsToldOnce) {
  const auto start = clock_.at;
  auto web = task();
  EXPECT_EQ(web->first_wait(), Seconds{0});

  api::LogCapture log;
  answer({site("scam.example", in(10))});
  EXPECT_EQ(web->round(), Seconds{3});
  EXPECT_EQ(told_titles(), std::vector<std::string>{"Scam site stopped — Corvantis"});
  EXPECT_EQ(log.starting("info app_lib::web_alerts "),
            std::vector<std::string>{"Telling the person: Scam site stopped — Corvantis"});
  EXPECT_EQ(service_->web_since.back(), start);
  EXPECT_EQ(web->since(), in(10));

  // Stopped again 5 minutes after it was told: no new notice.
  answer({site("scam.example", in(10 + 300))});
  web->round();
  EXPECT_TRUE(shown_.take().empty());
  EXPECT_EQ(service_->web_since.back(), in(10));

  // 11 minutes after it was told: told again.
  answer({site("scam.example", in(10 + 660))});
  web->round();
  EXPECT_EQ(told_titles(), std::vector<std::string>{"Scam site stopped — Corvantis"});

  // The same answer again is not newer than `since`.
  web->round();
  EXPECT_TRUE(shown_.take().empty());
}

TEST_F(WebAlertsTask, SitesAtOnceGiveTheCountAndOldOnesAreLeftOut) {
  auto web = task();
  // `since` is 0 s here, so the stop at -5 is dropped and those at 5 and 6 give the count of 2.
  // Protection being off does not hold the notice back.
  answer({site("a.example", in(5)), site("old.example", in(-5)), site("b.example", in(6))}, false);
  EXPECT_EQ(web->round(), Seconds{30});
  EXPECT_EQ(told_titles(), std::vector<std::string>{"2 scam sites stopped — Corvantis"});
}

TEST_F(WebAlertsTask, TurnedOffNoticesAreNotToldLaterEither) {
  database_.set(alerts::kNotifyThreatsKey, "false");
  auto web = task();
  answer({site("scam.example", in(10))});
  // Nothing is shown, but the round still moves `since` to 10 s. That is why the same stop stays
  // untold below and only the one at 20 s is named.
  web->round();
  EXPECT_TRUE(shown_.take().empty());

  database_.set(alerts::kNotifyThreatsKey, "true");
  answer({site("scam.example", in(10)), site("next.example", in(20))});
  web->round();
  EXPECT_EQ(
      shown_.take(),
      (std::vector<Notice>{{"Scam site stopped — Corvantis",
                            "next.example is on the list of known scam sites, so it will not open. Click to "
                            "see more.",
                            "/web-protection"}}));
}

TEST_F(WebAlertsTask, ADownServiceOrAFailedRequestCostsOneRound) {
  auto web = task();
  service_->up = false;
  EXPECT_EQ(web->round(), Seconds{30});
  // A service that is down is not even asked; the round just returns the longer wait.
  EXPECT_TRUE(service_->asked.empty());

  service_->up = true;
  service_->news = {std::unexpected(std::string("The service did not answer."))};
  EXPECT_EQ(web->round(), Seconds{30});
  EXPECT_TRUE(shown_.take().empty());

  // A null service is allowed and counts as one that gives no answer.
  WebAlerts no_link(WebAlertDeps{database_.source(), nullptr, shown_.sink(), clock_.clock()});
  EXPECT_EQ(no_link.round(), Seconds{30});
}

TEST_F(WebAlertsTask, AfterARestartOnlySitesStoppedAfterTheStartAreTold) {
  auto web = task();
  answer({site("scam.example", in(10))});
  web->round();
  EXPECT_EQ(shown_.take().size(), 1u);

  // The new start is at 60 s, so -50 from there is 10 s, the very stop told before the restart.
  clock_.pass(60);
  auto again = task();
  // The service still lists the site stopped before the new start.
  answer({site("scam.example", in(-50))});
  again->round();
  EXPECT_TRUE(shown_.take().empty());
  EXPECT_EQ(service_->web_since.back(), clock_.at);
}

}  // namespace
}  // namespace app_lib::web_alerts
