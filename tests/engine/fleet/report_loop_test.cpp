// The report cycle against a stand-in console: the waits it chooses, what an
// acknowledgement, a refusal and a "not known" answer leave in the fleet
// settings, and the console's orders handed to a worker once.
#include "engine/fleet/report_loop.h"

#include <gtest/gtest.h>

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

constexpr const char* kReportPath = "/api/v1/desktop/fleet/report";

TEST(ReportTimings, TheConsolesIntervalIsBoundedAndPaced) {
  struct Case {
    std::uint64_t interval;
    seconds wait;
  };
  for (const Case& c : {Case{0, seconds(60)}, Case{59, seconds(60)}, Case{60, seconds(60)}, Case{61, seconds(61)},
                        Case{3600, seconds(3600)}, Case{86400, seconds(3600)}})
    EXPECT_EQ(fleet::bounded_interval(c.interval), c.wait) << c.interval;
  const auto fast = fleet::ReportTimings::divided(20);
  EXPECT_EQ(fast.first, seconds(1));
  EXPECT_EQ(fast.retry, seconds(15));
  EXPECT_EQ(fleet::bounded_interval(120, fast), seconds(6));
  EXPECT_EQ(fleet::bounded_interval(10, fast), seconds(3));
  // The pace only shortens, and never below a sixtieth.
  EXPECT_EQ(fleet::ReportTimings::divided(0).first, seconds(20));
  EXPECT_EQ(fleet::ReportTimings::divided(1000).retry, seconds(5));
}

class ReportCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(folder_.path() / "db");
    auto client = app_lib::api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(client);
    client_ = *client;
    state_ = std::make_shared<fleet::FleetReportState>();
    hooks_.inputs = [this]() -> std::optional<fleet::ReportInputs> {
      fleet::ReportInputs inputs;
      inputs.db = database_.get();
      inputs.state = state_;
      return inputs;
    };
    hooks_.after_pass = [this](const app_lib::network_cutoff::ReportPass& pass) { passes_.push_back(pass); };
  }
  void enrol() { ASSERT_TRUE(fleet::seal_token(*database_, "device-token-1")); }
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

TEST_F(ReportCycle, NothingIsSentWhileNotEnrolledOrStandingAside) {
  EXPECT_EQ(pass(), seconds(300));
  hooks_.stands_aside = [] { return true; };
  EXPECT_EQ(pass(), seconds(300));
  EXPECT_TRUE(stub_.requests_to(kReportPath).empty());
  EXPECT_TRUE(passes_.empty());
}

}  // namespace report_loop_test
