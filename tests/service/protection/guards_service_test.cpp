/*
 * Builds the service's guards over a fresh temporary database and checks which of them run after
 * start_switched_on. The tests write the switches before they make the guards, then read the
 * running flags and end with stop_all. One DispatchParts goes both to make_service_guards and to
 * the start, and the usb guard's running flag and trusted drives are read back through it.
 */
#include "service/protection/guards_service.h"

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "service/protection/dispatch.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::commands::guards {
namespace guards_service_test {

TEST(ServiceGuards, StartTheSwitchedOnGuardsOnTheServicesOwnTrustedSet) {
  db::testing::TempFolder temp;
  protection_service::DispatchParts parts;
  parts.database = db::testing::open_or_fail(temp.path());
  ASSERT_TRUE(parts.database);
  ASSERT_TRUE(db::sqlite::set_setting(*parts.database, "module.process.enabled", "false"));

  auto guards = make_service_guards(parts);
  // Lookup by name gives the same guard as the field, and a name that no guard has gives an empty
  // result.
  EXPECT_EQ(guards->module("usb-guard"), guards->usb);
  EXPECT_EQ(guards->module("process"), guards->process);
  EXPECT_FALSE(guards->module("webcam"));
  guards->start_switched_on(parts);
  // The trust requests see the guard run through the set they share.
  EXPECT_TRUE(parts.usb.running->load());
  EXPECT_TRUE(guards->usb->running());
  EXPECT_FALSE(guards->process->running());
  ASSERT_TRUE(usb_trust(parts.usb, "uuid:feed-0001", *parts.database));
  EXPECT_EQ(usb_trusted_drives(parts.usb).value(), std::vector<std::string>{"uuid:feed-0001"});
  guards->stop_all();
  // The shared flag has to fall together with the guard, or trust requests would go on seeing a
  // stopped guard as running.
  EXPECT_FALSE(parts.usb.running->load());
}

// Only the stored switches count: the service's in-memory state starts with
// every module on, and a stored "false" alone means off.
TEST(ServiceGuards, StartOnlyTheGuardsWhoseStoredSwitchIsOn) {
  struct Case {
    std::optional<std::string> usb, process;
    bool usb_runs, process_runs;
  };
  // The match is exact and minds case: "garbage" and "False" leave usb-guard running, just as a
  // switch that was never stored does.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, true},
      {std::nullopt, "false", true, false},
      {"false", std::nullopt, false, true},
      {"false", "false", false, false},
      {"garbage", "true", true, true},
      {"False", "", true, true},
  };
  for (const auto& c : cases) {
    db::testing::TempFolder temp;
    protection_service::DispatchParts parts;
    parts.database = db::testing::open_or_fail(temp.path());
    ASSERT_TRUE(parts.database);
    // With nullopt no setting is written at all, which is a different case from storing some text.
    if (c.usb) {
      ASSERT_TRUE(db::sqlite::set_setting(*parts.database, "module.usb-guard.enabled", *c.usb));
    }
    if (c.process) {
      ASSERT_TRUE(db::sqlite::set_setting(*parts.database, "module.process.enabled", *c.process));
    }
    // Checks the starting point: with every module on in memory, a guard that stays off can only
    // owe it to the stored text. A failed access to the state counts as false and ends the test.
    ASSERT_TRUE(parts.state->protection->with([](const state::Protection& p) {
      return std::ranges::all_of(p.modules, [](const auto& m) { return m.enabled; });
    }).value_or(false));
    auto guards = make_service_guards(parts);
    guards->start_switched_on(parts);
    EXPECT_EQ(guards->usb->running(), c.usb_runs) << c.usb.value_or("(none)");
    EXPECT_EQ(guards->process->running(), c.process_runs) << c.process.value_or("(none)");
    guards->stop_all();
  }
}

}  // namespace guards_service_test
}  // namespace app_lib::commands::guards
