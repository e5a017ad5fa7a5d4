// The desktop app's own company report against a stand-in console: it stands
// aside while the service runs and reports with the app's own parts once the
// service is gone; the running cycle reports at once when asked and soon after
// a new alert in the app's database.
#include "app/fleet_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands/op_link.h"
#include "base/records/fleet.h"
#include "base/records/record.h"
#include "engine/fleet/enrollment.h"
#include "engine/state.h"
#include "net/api/client.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::fleet_client {
namespace fleet_client_test {

using test_support::StubReply;

constexpr std::string_view kReportPath = "/api/v1/desktop/fleet/report";

class AppFleetClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::open(temp_.path() / "data");
    ASSERT_TRUE(opened) << opened.error().display();
    database_ = *opened;
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1),
                                 std::make_shared<commands::testing::QuietShell>());
    app_->manage(database_);
    app_->manage<commands::settings::ProtectionLink>(link_);
    app_->manage(state::AppState::make());
    auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(client) << client.error().display();
    app_->manage(*client);
  }
  void TearDown() override {
    if (!app_) return;
    app_->runtime().shutdown();
    app_.reset();  // ends the app's report threads
  }

  void enrol() { ASSERT_TRUE(fleet::seal_token(*database_, "device-token-1")); }
  std::size_t reports() const { return stub_.requests_to(kReportPath).size(); }
  // Waits (a generous bound, not a measure) until the console holds `count` reports.
  bool reports_reach(std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reports() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return reports() >= count;
  }

  test_support::TempFolder temp_;
  test_support::ApiStub stub_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<App> app_;
  std::shared_ptr<commands::testing::OpLink> link_ = std::make_shared<commands::testing::OpLink>();
};

TEST_F(AppFleetClient, StandsAsideWhileTheServiceRunsAndReportsWithTheAppsPartsOtherwise) {
  enrol();
  app_->manage(std::make_shared<fleet::FleetReportState>());
  auto state = app_->state<fleet::FleetReportState>();
  auto client = app_->state<api::ApiClient>();
  const auto hooks = app_hooks(app_);
  const fleet::ReportTimings timings;

  link_->up = true;
  EXPECT_EQ(fleet::run_pass(state, *database_, *client, hooks, timings), timings.retry);
  EXPECT_EQ(reports(), 0u);

  link_->up = false;
  EXPECT_EQ(fleet::run_pass(state, *database_, *client, hooks, timings), std::chrono::seconds(300));
  const auto sent = stub_.requests_to(kReportPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer device-token-1");
  const auto body = codec::from_text<fleet::FleetReport>(sent[0].body);
  ASSERT_TRUE(body) << sent[0].body;
  EXPECT_TRUE(body->protection.app_open);
  EXPECT_NE(body->protection.status, "unknown") << "the app's own protection status";
  EXPECT_FALSE(db::sqlite::get_setting(*database_, "fleet_last_report_at")->value_or("").empty());

  // The inputs are the app's own; the orders' context has the app's parts.
  const auto inputs = app_inputs(*app_);
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->db, database_.get());
  EXPECT_TRUE(inputs->app_open);
  EXPECT_EQ(inputs->check_folders.size(), 1u);
  EXPECT_FALSE(app_action_context(*app_)) << "no context before the cycle is started";
}

TEST_F(AppFleetClient, TheRunningCycleReportsWhenAskedAndSoonAfterANewAlert) {
  enrol();
  // A long interval, so that every report after the first is one of the signals'.
  stub_.reply("POST", std::string(kReportPath),
              StubReply::json(200, R"({"data":{"organization":{"name":"Acme","own":false},)"
                                   R"("report_interval_seconds":3600}})"));
  start(app_, fleet::ReportTimings::divided(60));
  start(app_, fleet::ReportTimings::divided(60));  // once per app
  auto state = app_->state<fleet::FleetReportState>();
  ASSERT_TRUE(state);
  ASSERT_TRUE(reports_reach(1));
  EXPECT_TRUE(app_action_context(*app_));

  state->raise_report_now();
  ASSERT_TRUE(reports_reach(2));

  const engine::scanner::ThreatInfo alert{"p-1",        "Suspicious.Process", "/tmp/p",
                                          "high",       "Suspicious Process", "2026-01-01T10:00:00+00:00",
                                          "suspicious", std::nullopt,         std::nullopt};
  ASSERT_TRUE(db::sqlite::record_threat(*database_, alert, std::nullopt, "alerted"));
  ASSERT_TRUE(reports_reach(3));
  EXPECT_EQ(reports(), 3u);

  // The app gone, its two threads end and let go of the report state.
  app_->runtime().shutdown();
  app_.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (state.use_count() > 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state.use_count(), 1);
}

}  // namespace fleet_client_test
}  // namespace app_lib::fleet_client
