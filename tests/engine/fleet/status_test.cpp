// The enrolment as the person sees it.
#include <gtest/gtest.h>

#include "engine/fleet/enrollment.h"
#include "engine/fleet/programs.h"
#include "engine/fleet/status.h"
#include "engine/fleet/fleet_db_fixture.h"
#include "store/db/settings.h"

namespace app_lib::fleet {
namespace {

namespace sq = db::sqlite;

class FleetStatusFromSettings : public testing::FleetDbTest {};

TEST_F(FleetStatusFromSettings, EnrolledOnlyWhenTheTokenOpens) {
  // The last error is shown even before any enrolment, while the organization's side of the status
  // stays off.
  put(kLastErrorKey, "Last report failed: x");
  auto none = status_from_settings(db(), "");
  EXPECT_FALSE(none.enrolled);
  EXPECT_EQ(none.last_error, "Last report failed: x");
  EXPECT_FALSE(none.programs_shared);
  EXPECT_FALSE(none.shared.empty());

  ASSERT_TRUE(seal_token(db(), "tok"));
  put(kOrgNameKey, "Acme");
  put(kOwnKey, "true");
  put(kLastReportAtKey, "2025-01-01T00:00:00+00:00");
  // Sharing is stored per person. It is turned on for "S-1" only, so the same computer asked about
  // an empty person id answers false.
  programs_sharing(db(), "S-1", true);
  auto mine = status_from_settings(db(), "S-1");
  EXPECT_TRUE(mine.enrolled);
  EXPECT_EQ(mine.organization, "Acme");
  EXPECT_TRUE(mine.own);
  EXPECT_EQ(mine.programs_shared, true);
  EXPECT_EQ(status_from_settings(db(), "").programs_shared, false);
  EXPECT_EQ(mine.last_report_at, "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(mine.watching_told, std::nullopt);

  // A stored usage answer alone never makes the computer enrolled.
  put(kDeviceTokenSealedKey, "");
  // The token has just been emptied, so the leftover usage answer is all that could suggest an
  // enrolment, and it must not count.
  put("fleet_usage_answer", R"({"usage":null,"location":true})");
  EXPECT_FALSE(company_status(db()).enrolled);
}

TEST_F(FleetStatusFromSettings, TokenThatDoesNotOpenIsNamed) {
  ASSERT_TRUE(seal_token(db(), "tok"));
  // The token was sealed under one account and is now read under another. It is still stored but
  // does not open, which is a different state from never having enrolled.
  use_account("another");
  const std::pair<std::string, std::string> cases[] = {
      {"Acme", "This computer is in Acme, but its enrollment does not open on this computer, so it is not "
               "reporting there. Join again below, or ask whoever manages it."},
      {"", "This computer is in a workspace, but its enrollment does not open on this computer, so it is not "
           "reporting there. Join again below, or ask whoever manages it."},
  };
  // The name is read afresh for each status. An empty one is worded as "a workspace", so the
  // sentence never has a gap.
  for (const auto& [org, want] : cases) {
    put(kOrgNameKey, org);
    const auto status = status_from_settings(db(), "");
    EXPECT_FALSE(status.enrolled);
    EXPECT_EQ(status.last_error, want);
  }
}

}  // namespace
}  // namespace app_lib::fleet
