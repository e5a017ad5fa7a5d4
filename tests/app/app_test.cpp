/*
 * Checks the app's store of shared objects, looked up by type: a type not registered gives null,
 * `manage` adds one, and `state_or_manage` returns the present object or adds what its maker
 * returns.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "support/death_test_style.h"

namespace app_lib {
namespace {

struct Slot {
  int value = 0;
};

TEST(AppDeathTest, EachTypeIsRegisteredOnceAndASecondRegistrationStopsTheProgram) {
  const test_support::DeathTestStyle style("threadsafe");
  App app(std::make_shared<Runtime>(), std::make_shared<commands::testing::QuietShell>());
  EXPECT_EQ(app.state<Slot>(), nullptr);
  app.manage(std::make_shared<Slot>(Slot{1}));
  ASSERT_NE(app.state<Slot>(), nullptr);
  EXPECT_EQ(app.state<Slot>()->value, 1);
  // The death happens in a child process, so this one goes on and its slot still holds 1.
  EXPECT_DEATH(app.manage(std::make_shared<Slot>(Slot{2})),
               "A shared object of type .*Slot.* was registered twice");
  EXPECT_EQ(app.state<Slot>()->value, 1);
  // A part that may start twice takes the registered object, or registers one.
  EXPECT_EQ(app.state_or_manage<Slot>([] { return std::make_shared<Slot>(Slot{3}); })->value, 1);
  const auto made = app.state_or_manage<int>([] { return std::make_shared<int>(7); });
  EXPECT_EQ(made, app.state<int>());
  EXPECT_EQ(*app.state<int>(), 7);
}

}  // namespace
}  // namespace app_lib
