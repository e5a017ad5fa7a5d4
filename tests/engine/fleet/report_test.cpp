// The fleet report's assembly: member order and omissions, what a computer
// with no protection status sends, and the security-check cache.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/fleet/report.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::fleet {
namespace {

using vulnerability::CheckStatus;
using vulnerability::SecurityCheck;

// The severity has stray spaces and a capital on purpose, so that the assembled row shows whether
// it was tidied to "high".
SecurityCheck check_row(std::string id, CheckStatus status) {
  return SecurityCheck{std::move(id), "System", "A check", "", status, " High ", std::nullopt};
}

// The slow or machine-dependent sources are replaced by ones that answer at once, and the security
// checks by a recorder. What a test then sees depends on the rows and protection status it sets.
class FleetReportAssembly : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
    state_ = std::make_shared<FleetReportState>();
    // A device-health reading that answers at once.
    engine::device_health::HealthCache::Sources quick;
    quick.read_all = [] { return device_health::DeviceHealth{}; };
    quick.read_battery = [](engine::device_health::Clock::duration) { return std::optional<device_health::Battery>(); };
    state_->health = std::make_shared<engine::device_health::HealthCache>(quick);
    // A fresh Windows Update summary, so that no refresh starts.
    **state_->updates.lock() = UpdatesCache{SteadyClock::now(), 2u, true, "2025-01-01"};
    inputs_.db = database_.get();
    inputs_.state = state_;
    // Records which checks were asked for, where an empty list means a full run. The rows are
    // copied out at each call, so a test can change next_rows_ between reports.
    inputs_.run_checks = [this](const std::vector<std::string>& only) {
      runs_.push_back(only);
      return next_rows_;
    };
  }
  db::testing::TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<FleetReportState> state_;
  ReportInputs inputs_;
  std::vector<std::vector<std::string>> runs_;
  std::vector<SecurityCheck> next_rows_;
};

// Required members get plain defaults such as "unknown" and 0, while optional sections are left
// out of the text altogether.
TEST_F(FleetReportAssembly, NoStatusGivesTheEmptyValuesAndNoOptionalSection) {
  const auto assembled = report(inputs_);
  const FleetReport& body = assembled.body;
  EXPECT_EQ(body.protection.status, "unknown");
  EXPECT_EQ(body.protection.score, 0u);
  EXPECT_TRUE(body.protection.modules.empty());
  EXPECT_TRUE(body.protection.app_open);
  EXPECT_EQ(body.app.definitions, "");
  EXPECT_EQ(body.checks_score, std::nullopt);  // a run without rows
  // The 2 comes from the Windows Update summary that SetUp put in the cache.
  EXPECT_EQ(body.updates.pending, 2u);
  EXPECT_TRUE(body.threats.empty());
  EXPECT_EQ(body.stats, ReportStats{});

  // Works on a copy without health, file states and location, so the text comparisons below cover
  // only the remaining members.
  FleetReport empty = body;
  empty.health.reset();
  empty.file_states.reset();
  empty.location.reset();
  const std::string text = codec::to_text(empty);
  // Optional sections are left out; `programs_shared` is followed by
  // `watching_shared`, and `location_state` comes last.
  EXPECT_NE(text.find(R"("threats":[],"programs_shared":false,"watching_shared":)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("usage_state":"company_off","location_state":"company_off"})")) << text;
  // The search is for the member names, so a section written as null would fail as well. Smart App
  // Control is checked only for not being written as null.
  for (const char* left_out : {"\"programs\":", "\"action_results\":", "\"quick_fixes\":", "\"web_blocks\":",
                               "\"web_protection\":", "\"reviewed_alerts\":", "\"watching\":", "\"usage\":",
                               "\"network_cutoff\":", "\"smart_app_control\":null"})
    EXPECT_EQ(text.find(left_out), std::string::npos) << left_out;
}

// Overlong texts are cut and not refused: 20 characters for the status, 40 for the definitions
// version and 300 for a check's description.
TEST_F(FleetReportAssembly, ProtectionStatusAndCheckRows) {
  engine::scanner::Overview status;
  status.overall_status = "protected-and-more-than-twenty";
  status.real_time_protection = true;
  status.definition_version = std::string(50, 'd');
  for (const char* word : {"active", "active", "inactive", "unavailable"})
    status.modules.push_back({"m", "Module", true, word, std::nullopt});
  inputs_.protection = status;
  next_rows_ = {check_row("firewall", CheckStatus::Pass), check_row("guest", CheckStatus::Warning)};
  next_rows_[1].description = std::string(400, 'x');
  next_rows_[1].recommendation = "Switch it off.";
  const auto body = report(inputs_).body;
  EXPECT_EQ(body.protection.status, std::string("protected-and-more-than-twenty").substr(0, 20));
  // Two of three modules are active, and 200 / 3 is cut to 66. The unavailable one is not counted;
  // with it the score would be 50.
  EXPECT_EQ(body.protection.score, 66u);
  EXPECT_TRUE(body.protection.realtime);
  EXPECT_EQ(body.app.definitions.size(), 40u);
  ASSERT_EQ(body.checks.size(), 2u);
  EXPECT_EQ(body.checks[0].status, "pass");
  EXPECT_EQ(body.checks[0].severity, "high");
  EXPECT_EQ(body.checks[0].description, std::nullopt);
  EXPECT_EQ(body.checks[1].description->size(), 300u);
  EXPECT_EQ(body.checks[1].recommendation, "Switch it off.");
  // One pass and one warning give 75, which is what a warning worth half a pass comes to: (1 +
  // 0.5) / 2.
  EXPECT_EQ(body.checks_score, 75u);
}

TEST_F(FleetReportAssembly, SecurityChecksCachedForAnHourUnknownOnesRecheckedAfterTenMinutes) {
  next_rows_ = {check_row("a", CheckStatus::Pass), check_row("b", CheckStatus::Unknown)};
  report(inputs_);
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(runs_[0].empty());  // the first report runs every check

  // Moves the cached times back instead of waiting. The lock ends with the lambda, so it is no
  // longer held when report() uses the cache.
  auto age = [&](std::chrono::minutes full, std::chrono::minutes recheck) {
    auto cache = state_->checks.lock();
    ASSERT_TRUE(cache && **cache);
    (**cache)->full_run_at = SteadyClock::now() - full;
    (**cache)->rechecked_at = SteadyClock::now() - recheck;
  };
  age(std::chrono::minutes(59), std::chrono::minutes(9));
  report(inputs_);
  EXPECT_EQ(runs_.size(), 1u);  // cached, no re-check yet

  // Ten minutes exactly is enough for a re-check, while the full run at 59 minutes still holds.
  // The report therefore asks only for the check that was unknown.
  age(std::chrono::minutes(59), std::chrono::minutes(10));
  next_rows_ = {check_row("b", CheckStatus::Fail), check_row("c", CheckStatus::Pass)};
  const auto body = report(inputs_).body;
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[1], std::vector<std::string>{"b"});  // only the unknown one
  ASSERT_EQ(body.checks.size(), 2u);
  EXPECT_EQ(body.checks[1].status, "fail");  // merged in; "c" had no unknown partner

  // The full run is due at exactly 60 minutes, even though a re-check has only just been made.
  age(std::chrono::minutes(60), std::chrono::minutes(0));
  report(inputs_);
  ASSERT_EQ(runs_.size(), 3u);
  EXPECT_TRUE(runs_[2].empty());  // an hour old: a full run again
}

TEST(FleetReportRows, UnsentThreatsFirst) {
  std::vector<ReportThreat> rows;
  for (const char* ref : {"a", "b", "c", "d"}) rows.push_back({ref, "n", "p", std::nullopt, "reported", "file", std::nullopt});
  // Sent keys are the action and the ref joined by a colon. With a and c sent, b and d move to the
  // front, and both groups keep their earlier order.
  const auto split = split_threats_by_sent(rows, {"reported:a", "reported:c"});
  std::string order;
  for (const auto& r : split) order += r.ref;
  EXPECT_EQ(order, "bdac");
}

}  // namespace
}  // namespace app_lib::fleet
