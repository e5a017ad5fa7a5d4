// The report cycle against a stand-in console: the waits it chooses, what an
// acknowledgement, a refusal and a "not known" answer leave in the fleet
// settings, and the console's orders handed to a worker once.
#include "engine/fleet/report_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/records/record.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/sections.h"
#include "net/api/client.h"
#include "store/db/db_test_support.h"
#include "store/db/reviewed.h"
#include "store/db/settings.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace report_loop_test {

namespace fleet = app_lib::fleet;
namespace db = app_lib::db;
namespace ts = app_lib::test_support;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The stubbed replies and the request counts both use this path. If the client's route changes,
// this has to change with it, or the stub will neither answer nor count the reports.
constexpr const char* kReportPath = "/api/v1/desktop/fleet/report";

// The console's interval is first held between 60 and 3600 seconds and only then divided by the
// pace.
TEST(ReportTimings, TheConsolesIntervalIsBoundedAndPaced) {
  struct Case {
    std::uint64_t interval;
    seconds wait;
  };
  // 0 and 59 rise to 60, 61 passes unchanged, and 86400 falls to 3600.
  for (const Case& c : {Case{0, seconds(60)}, Case{59, seconds(60)}, Case{60, seconds(60)}, Case{61, seconds(61)},
                        Case{3600, seconds(3600)}, Case{86400, seconds(3600)}})
    EXPECT_EQ(fleet::bounded_interval(c.interval), c.wait) << c.interval;
  // With a pace of 20 the first wait of 20 seconds becomes 1 and the retry wait of 300 becomes 15.
  const auto fast = fleet::ReportTimings::divided(20);
  EXPECT_EQ(fast.first, seconds(1));
  EXPECT_EQ(fast.retry, seconds(15));
  EXPECT_EQ(fleet::bounded_interval(120, fast), seconds(6));
  // 10 is raised to 60 before the division, giving 60 / 20 = 3. Dividing first would lose the
  // lower bound's effect.
  EXPECT_EQ(fleet::bounded_interval(10, fast), seconds(3));
  // The pace only shortens, and never below a sixtieth.
  EXPECT_EQ(fleet::ReportTimings::divided(0).first, seconds(20));
  // 1000 is treated as 60, so 300 / 60 = 5 seconds. A pace of 0 above acts as 1 and leaves the 20
  // seconds as they were.
  EXPECT_EQ(fleet::ReportTimings::divided(1000).retry, seconds(5));
}

// Runs single report cycles against a real database in a temporary folder and a real client
// pointed at the stub. A cycle returns the wait it chose instead of sleeping, so the tests compare
// waits of minutes without spending them.
class ReportCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(folder_.path() / "db");
    auto client = app_lib::api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(client);
    client_ = *client;
    state_ = std::make_shared<fleet::FleetReportState>();
    // The hook hands out a plain pointer to the database, which the fixture keeps alive. It also
    // captures this, so no cycle may outlive the test; the loop test joins its thread for that
    // reason.
    hooks_.inputs = [this]() -> std::optional<fleet::ReportInputs> {
      fleet::ReportInputs inputs;
      inputs.db = database_.get();
      inputs.state = state_;
      return inputs;
    };
    // Collects what each cycle reports about itself, so a test can tell a cycle that sent nothing,
    // which leaves no entry, from one that was sent and failed.
    hooks_.after_pass = [this](const app_lib::network_cutoff::ReportPass& pass) { passes_.push_back(pass); };
  }
  // A sealed device token is all that makes a cycle count as enrolled; a test that skips this call
  // sends nothing.
  void enrol() { ASSERT_TRUE(fleet::seal_token(*database_, "device-token-1")); }
  // Wraps the given JSON object in the "data" member the client expects around an answer.
  void ack(std::string data) {
    stub_.reply("POST", kReportPath, ts::StubReply::json(200, R"({"data":)" + data + "}"));
  }
  std::string get(std::string_view key) { return db::sqlite::get_setting(*database_, key)->value_or(""); }
  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(db::sqlite::set_setting(*database_, key, value));
  }
  milliseconds pass() { return fleet::run_pass(state_, *database_, *client_, hooks_, timings_); }

  ts::ApiStub stub_;
  ts::TempFolder folder_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<const app_lib::api::ApiClient> client_;
  std::shared_ptr<fleet::FleetReportState> state_;
  fleet::ReportHooks hooks_;
  fleet::ReportTimings timings_;
  std::vector<app_lib::network_cutoff::ReportPass> passes_;
};

// Both cycles choose the ordinary retry wait of 300 seconds, and neither reaches the stub or the
// after_pass hook.
TEST_F(ReportCycle, NothingIsSentWhileNotEnrolledOrStandingAside) {
  EXPECT_EQ(pass(), seconds(300));
  hooks_.stands_aside = [] { return true; };
  EXPECT_EQ(pass(), seconds(300));
  EXPECT_TRUE(stub_.requests_to(kReportPath).empty());
  EXPECT_TRUE(passes_.empty());
}

TEST_F(ReportCycle, AnAcknowledgementKeepsTheConsolesValues) {
  enrol();
  set("fleet_member_since", "2025-05-01");
  set("fleet_last_error", "Last report failed: earlier");
  // 600 quoted refs, "a0" to "a599", go past the 500 waiting alerts that are kept.
  std::string refs;
  for (int i = 0; i < 600; ++i) refs += (i ? "," : "") + std::string("\"a") + std::to_string(i) + "\"";
  ack(R"({"organization":{"name":"Acme","own":false},"report_interval_seconds":120,)"
      R"("alerts_waiting":{"count":600,"refs":[)" + refs + "]}}");
  EXPECT_EQ(pass(), seconds(120));
  const auto sent = stub_.requests_to(kReportPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer device-token-1");
  EXPECT_EQ(get("fleet_org_name"), "Acme");
  // A false own reads back as nothing, not as the word false; only a true one is stored as "true",
  // as the second answer shows. Code reading this setting has to test for "true".
  EXPECT_EQ(get("fleet_own"), "");
  EXPECT_EQ(get("fleet_last_error"), "");
  EXPECT_EQ(get("fleet_member_since"), "2025-05-01");  // not in the answer: kept
  EXPECT_FALSE(get("fleet_last_report_at").empty());
  // The answer says 600, but the stored list stops at 500, so its size may be smaller than the
  // console's own count.
  EXPECT_EQ(db::sqlite::console_waiting_ids(*database_).size(), 500u);
  ASSERT_EQ(passes_.size(), 1u);
  EXPECT_TRUE(passes_[0].acknowledged);
  // No alerts waiting in the next answer: the list is emptied.
  ack(R"({"organization":{"name":"Acme","own":true},"report_interval_seconds":30})");
  // The console asked for 30 seconds, which is raised to the lower bound of 60.
  EXPECT_EQ(pass(), seconds(60));
  EXPECT_EQ(get("fleet_own"), "true");
  EXPECT_TRUE(db::sqlite::console_waiting_ids(*database_).empty());
}

// A refusal or a server fault leaves the token in place and stores a sentence to show; only a 401,
// tested below, ends the enrolment. Whatever the failure, the next try comes after 300 seconds.
TEST_F(ReportCycle, FailuresAreKeptForThePersonAndTheReportTriedAgainLater) {
  enrol();
  struct Case {
    ts::StubReply reply;
    std::string last_error;
  };
  // A message in the server's answer is shown in its own words. Without one, a 403 gets a fixed
  // text that names the status, and a 503 gets a text that asks to try again.
  const std::vector<Case> cases = {
      {ts::StubReply::json(403, R"({"message":"This device is paused."})"), "Last report failed: This device is paused."},
      {ts::StubReply::json(403, "{}"), "Last report failed: The server refused the request (403 Forbidden)."},
      {ts::StubReply::json(503, "{}"),
       "Last report failed: Corvantis's server did not answer as expected. Try again in a few minutes."},
  };
  for (const auto& c : cases) {
    stub_.reply("POST", kReportPath, c.reply);
    EXPECT_EQ(pass(), seconds(300));
    EXPECT_EQ(get("fleet_last_error"), c.last_error);
  }
  EXPECT_TRUE(fleet::device_token(*database_).has_value());
  // Failed cycles reach the after_pass hook too, one entry for each of the three replies.
  ASSERT_EQ(passes_.size(), 3u);
  EXPECT_FALSE(passes_[2].acknowledged);
  EXPECT_FALSE(passes_[2].enrolment_cleared);
}

// A 401 means the console no longer accepts the token, so the cycle drops the enrolment and leaves
// a sentence saying why.
TEST_F(ReportCycle, AConsoleThatNoLongerKnowsTheLaptopEndsTheEnrolment) {
  enrol();
  stub_.reply("POST", kReportPath, ts::StubReply::json(401, "{}"));
  EXPECT_EQ(pass(), seconds(300));
  EXPECT_EQ(get("fleet_last_error"), "This computer was removed from the organisation, or left it.");
  EXPECT_FALSE(fleet::device_token(*database_).has_value());
  // The token is not merely deleted: as the device token is cleared, an entry is put on the list
  // of tokens left.
  EXPECT_EQ(fleet::tokens_left_list(*database_).size(), 1u);
  ASSERT_EQ(passes_.size(), 1u);
  EXPECT_TRUE(passes_[0].enrolment_cleared);
  // Later cycles send nothing.
  EXPECT_EQ(pass(), seconds(300));
  // The second cycle finds no token and stops before the request, so the count stays at one.
  EXPECT_EQ(stub_.requests_to(kReportPath).size(), 1u);
}

// Orders are remembered by id when they are taken, so the console may repeat them until it has
// their results without their being run twice.
TEST_F(ReportCycle, NewOrdersGoToAWorkerOnceOrGetTheirFailedResult) {
  enrol();
  ack(R"({"organization":{"name":"Acme","own":false},"report_interval_seconds":300,)"
      R"("actions":[{"id":"o-1","kind":"checks"},{"id":"o-2","kind":"checks"}]})");
  int contexts = 0;
  // Called once for the whole batch and not once per order. Returning nothing makes both orders
  // fail at once, with a result stored for each, so the console is not left waiting for an answer.
  hooks_.action_context = [&]() -> std::optional<app_lib::fleet_actions::ActionContext> {
    ++contexts;
    return std::nullopt;  // the objects to run them are missing
  };
  (void)pass();
  EXPECT_EQ(contexts, 1);
  const auto results = fleet::action_results(*database_);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (fleet::ActionResult{"o-1", false, std::string(fleet::kAppNotReadyText)}));
  // The same orders again: taken before, so no worker and no new result; the
  // next report carries the two results and, acknowledged, they are gone.
  (void)pass();
  EXPECT_EQ(contexts, 1);
  // The stub repeats the same answer, orders included. The first report left before any result
  // existed, so only the second can carry them, and its acknowledgement is what clears them from
  // the database.
  const auto sent = stub_.requests_to(kReportPath);
  ASSERT_EQ(sent.size(), 2u);
  const auto second = app_lib::codec::from_text<fleet::FleetReport>(sent[1].body);
  ASSERT_TRUE(second) << sent[1].body;
  EXPECT_EQ(second->action_results, results);
  EXPECT_TRUE(fleet::action_results(*database_).empty());
}

// Orders taken by an earlier run that never got a result are given a failed one, even when the
// loop is told to stop at once.
TEST_F(ReportCycle, TheLoopEndsWhenStoppedAndFinishesWhatARunLeftUndone) {
  // Taking the order without running it leaves the same trace as a program that ended halfway
  // through.
  const std::vector<fleet::ConsoleAction> taken = {{"left-1", "scan", std::nullopt, std::string("full"), std::nullopt}};
  (void)fleet::new_console_actions(*database_, taken);
  std::atomic<bool> stopping{false};
  std::thread loop([&] { fleet::run_report_loop(state_, *database_, *client_, hooks_, stopping, timings_); });
  // The flag has to be set before the wake-up. In the other order the loop could wake, see no stop
  // and go back to waiting.
  stopping.store(true);
  state_->wake.wake_for_stop();
  // The join comes before the results are read, so the loop has finished writing and no longer
  // uses the fixture's objects.
  loop.join();
  const auto results = fleet::action_results(*database_);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (fleet::ActionResult{"left-1", false, std::string(fleet::kStoppedBeforeFinishedText)}));
  EXPECT_TRUE(fleet::orphaned_actions(*database_).empty());
  // There is no token in this test, so settling the leftover order does not depend on being
  // enrolled.
  EXPECT_TRUE(stub_.requests_to(kReportPath).empty());
}

}  // namespace report_loop_test
