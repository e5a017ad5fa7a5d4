// The front end's fleet commands: with the service running each sends its
// request and hands the answer on (a failure fails the command, and the app
// does nothing itself); with the app alone a report now wakes the app's own
// report.
#include "app/commands/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/commands/op_link.h"
#include "base/records/record.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/report_state.h"
#include "engine/state.h"
#include "net/api/client.h"
#include "store/db/database.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::commands::fleet {
namespace fleet_command_test {

using test_support::ApiStub;

constexpr std::string_view kEnrollPath = "/api/v1/desktop/fleet/enroll";
constexpr std::string_view kLeavePath = "/api/v1/desktop/fleet/leave";

class FleetCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::open(temp_.path() / "data");
    ASSERT_TRUE(opened) << opened.error().display();
    database_ = *opened;
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<testing::QuietShell>());
    app_->manage(database_);
    app_->manage<settings::ProtectionLink>(link_);
    app_->manage(state::AppState::make());
    app_->manage(report_state_);
    auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(client) << client.error().display();
    client_ = *client;
    app_->manage(client_);
    register_commands(table_);
  }
  void TearDown() override { app_->runtime().shutdown(); }

  ipc::Answer run(const std::string& name, json::Value args = json::Value::object()) {
    ipc::Invoke invoke{name, std::move(args), app_};
    const auto* entry = table_.find(name);
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return std::unexpected(std::string("no such command"));
    return entry->body(invoke);
  }
  // Whether the report-now signal was raised (taking its permit).
  bool report_asked() {
    std::atomic<bool> stopping{false};
    return report_state_->wake.wait_until(std::chrono::steady_clock::now(), stopping) == app_lib::fleet::Woken::ReportNow;
  }
  test_support::TempFolder temp_;
  ApiStub stub_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<App> app_;
  std::shared_ptr<testing::OpLink> link_ = std::make_shared<testing::OpLink>();
  std::shared_ptr<app_lib::fleet::FleetReportState> report_state_ =
      std::make_shared<app_lib::fleet::FleetReportState>();
  std::shared_ptr<api::ApiClient> client_;
  CommandTable table_;
};

TEST_F(FleetCommands, WithTheServiceRunningEachCommandAsksItAndAFailureIsNotDoneHere) {
  link_->up = true;
  app_lib::fleet::FleetStatus service;
  service.enrolled = true;
  service.organization = "Acme";
  struct Case {
    std::string command;
    json::Value args;
    std::string op;
  };
  const Case cases[] = {
      {"fleet_status", json::Value::object(), "fleet_status"},
      {"fleet_enroll", {{"enrollmentKey", " KEY "}}, "fleet_enroll"},
      {"fleet_share_programs", {{"share", false}}, "fleet_share_programs"},
      {"fleet_watching_told", json::Value::object(), "fleet_watching_told"},
      {"fleet_usage_told", json::Value::object(), "fleet_usage_told"},
      {"fleet_leave", json::Value::object(), "fleet_leave"},
  };
  for (const auto& c : cases) {
    link_->sent.clear();
    link_->refusals.clear();
    link_->data[c.op] = codec::to_value(service);
    auto answer = run(c.command, c.args);
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    EXPECT_EQ(answer->at("organization"), "Acme") << c.command;
    const auto ops = link_->ops();
    EXPECT_NE(std::find(ops.begin(), ops.end(), c.op), ops.end()) << c.command;
    if (c.op == "fleet_enroll") {
      EXPECT_EQ(link_->sent.front().at("key"), " KEY ") << "the key goes as typed";
      EXPECT_EQ(ops.back(), "fleet_programs") << "the programs follow a new enrolment";
    }

    link_->refusals[c.op] = "Administrator permission was not given.";
    auto refused = run(c.command, c.args);
    ASSERT_FALSE(refused) << c.command;
    EXPECT_EQ(refused.error(), "Administrator permission was not given.") << c.command;
  }
  // The app enrolled nothing of its own and asked the console nothing.
  EXPECT_FALSE(app_lib::fleet::device_token(*database_));
  EXPECT_TRUE(stub_.requests_to(kEnrollPath).empty());
  EXPECT_TRUE(stub_.requests_to(kLeavePath).empty());

  link_->refusals["fleet_report_now"] = "The protection service did not answer.";
  auto now = run("fleet_report_now");
  ASSERT_FALSE(now);
  EXPECT_EQ(now.error(), "The protection service did not answer.");
  EXPECT_FALSE(report_asked()) << "the app's own report waits for nothing the service was asked";
  link_->refusals.clear();
  EXPECT_TRUE(run("fleet_report_now")->is_null());
  EXPECT_EQ(link_->sent.back().at("op"), "fleet_report_now");
  EXPECT_FALSE(report_asked());
}

TEST_F(FleetCommands, AloneAReportNowWakesTheAppsOwnReport) {
  EXPECT_FALSE(report_asked());
  EXPECT_TRUE(run("fleet_report_now")->is_null());
  EXPECT_TRUE(report_asked());
  EXPECT_TRUE(link_->sent.empty());
}

}  // namespace fleet_command_test
}  // namespace app_lib::commands::fleet
