// The reports of an update that waited or did not install: the three-hour
// report filed once per version and only with the update service there, its
// counters, and the not-installed report's context.
#include "app/updates/reports.h"

#include <gtest/gtest.h>

namespace app_lib::updates {
namespace {

TEST(WaitingReport, FiledOnceAtTheHundredAndEightiethLookWithTheServiceThere) {
  WaitingRecord record;
  for (int look = 1; look <= 179; ++look) {
    count_waiting_tick(record, "1.3.0");
    EXPECT_FALSE(report_waiting_update(record, true)) << look;
  }
  record.window_in_front = 4;
  record.tried_lately = 1;
  count_waiting_tick(record, "1.3.0");
  const auto filed = report_waiting_update(record, true);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->kind, "update_waiting");
  EXPECT_EQ(filed->level, error_report::ProblemLevel::Warning);
  EXPECT_EQ(filed->message, "A downloaded update has waited 3 hours to be installed");
  EXPECT_EQ(filed->context.at("to"), "1.3.0");
  EXPECT_EQ(filed->context.at("looks"), 180);
  EXPECT_EQ(filed->context.at("window_in_front"), 4);
  EXPECT_EQ(filed->context.at("tried_lately"), 1);
  EXPECT_EQ(filed->context.at("given_up"), 0);
  count_waiting_tick(record, "1.3.0");
  EXPECT_FALSE(report_waiting_update(record, true)) << "each version once";

  // Another version starts afresh.
  count_waiting_tick(record, "1.3.1");
  EXPECT_EQ(record.looks, 1u);
  EXPECT_EQ(record.window_in_front, 0u);
  EXPECT_FALSE(record.reported);

  WaitingRecord without_service;
  for (int look = 0; look < 400; ++look) count_waiting_tick(without_service, "1.3.0");
  EXPECT_FALSE(report_waiting_update(without_service, false));
}

TEST(NotInstalledReport, SaysTheVersionAndWhoStartedIt) {
  const auto problem = file_not_installed_problem("1.3.0", "the installer ended with code 100", true);
  EXPECT_EQ(problem.kind, "update_not_installed");
  EXPECT_EQ(problem.level, error_report::ProblemLevel::Error);
  EXPECT_EQ(problem.message, "An update did not install: the installer ended with code 100");
  EXPECT_EQ(problem.context.at("to"), "1.3.0");
  EXPECT_EQ(problem.context.at("by_itself"), true);
}

}  // namespace
}  // namespace app_lib::updates
