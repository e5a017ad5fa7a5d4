/*
 * Installs a scheduled check as a systemd service and timer in a temporary folder, reads back the
 * exact unit text and the link that enables the timer, then removes them. The fixture points
 * CORVANTIS_SYSTEMD_UNIT_DIR at that folder before the test body runs.
 */
#include "platform/service/scheduled_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_folder.h"

namespace scheduled_check_test {

namespace check = app_lib::platform::scheduled_check;
using app_lib::test_support::TempFolder;

class ScheduledCheckTest : public ::testing::Test {
 protected:
  ScheduledCheckTest() { ::setenv("CORVANTIS_SYSTEMD_UNIT_DIR", (folder / "units").c_str(), 1); }
  ~ScheduledCheckTest() override { ::unsetenv("CORVANTIS_SYSTEMD_UNIT_DIR"); }
  // Built before the constructor's body and destroyed after the destructor's, so the path is valid
  // wherever the variable is set.
  TempFolder folder;
};

TEST_F(ScheduledCheckTest, InstallWritesBothUnitsAndTheWantsLinkAndRemoveTakesThemAway) {
  check::ScheduledCheck c;
  c.name = "cv-check";
  // The line break has to become a space, or "things" would stand as a line of its own in the unit
  // file.
  c.description = "Checks\nthings";
  c.program = "/opt/cv/cv prog";
  // systemd expands % and $ in ExecStart, so both are doubled: 100% is written as 100%%. Quotes
  // and backslashes get a backslash.
  c.args = {"--check", "100%", "say \"$HOME\\x\""};
  c.env = {{"CORVANTIS_DATA_DIR", "/var/lib/cv data"}};
  EXPECT_EQ(check::unit_folder(), folder / "units");
  EXPECT_FALSE(check::installed("cv-check"));
  ASSERT_TRUE(check::install(c));
  EXPECT_TRUE(check::installed("cv-check"));
  EXPECT_EQ(TempFolder::read(folder / "units" / "cv-check.service"),
            "[Unit]\nDescription=Checks things\n\n[Service]\nType=oneshot\nTimeoutStartSec=60\n"
            "Environment=\"CORVANTIS_DATA_DIR=/var/lib/cv data\"\n"
            "ExecStart=\"/opt/cv/cv prog\" \"--check\" \"100%%\" \"say \\\"$$HOME\\\\x\\\"\"\n");
  EXPECT_EQ(TempFolder::read(folder / "units" / "cv-check.timer"),
            "[Unit]\nDescription=Checks things\n\n[Timer]\nOnBootSec=15s\nOnUnitActiveSec=1min\nAccuracySec=5s\n"
            "Unit=cv-check.service\n\n[Install]\nWantedBy=timers.target\n");
  EXPECT_EQ(std::filesystem::read_symlink(folder / "units" / "timers.target.wants" / "cv-check.timer"),
            folder / "units" / "cv-check.timer");
  // Installed again: replaced, still one of each.
  ASSERT_TRUE(check::install(c));
  EXPECT_TRUE(check::installed("cv-check"));

  // A unit file gone by hand: not installed.
  std::filesystem::remove(folder / "units" / "cv-check.timer");
  // The service file and the link still stand here, so one missing unit is enough for a no.
  EXPECT_FALSE(check::installed("cv-check"));
  ASSERT_TRUE(check::install(c));
  ASSERT_TRUE(check::remove("cv-check"));
  EXPECT_FALSE(check::installed("cv-check"));
  EXPECT_FALSE(std::filesystem::exists(folder / "units" / "cv-check.service"));
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "units" / "timers.target.wants" / "cv-check.timer"));
  // Removing what is already gone succeeds.
  ASSERT_TRUE(check::remove("cv-check"));
}

}  // namespace scheduled_check_test
