#include "service/protection/guards_service.h"

#include <gtest/gtest.h>

#include "service/protection/dispatch.h"
#include "store/db/db_test_support.h"

namespace app_lib::commands::guards {
namespace guards_service_test {

TEST(ServiceGuards, StartTheSwitchedOnGuardsOnTheServicesOwnTrustedSet) {
  db::testing::TempFolder temp;
  protection_service::DispatchParts parts;
  parts.database = db::testing::open_or_fail(temp.path());
  ASSERT_TRUE(parts.database);
  ASSERT_TRUE((*parts.state->protection->lock())->find("process"));
  (*parts.state->protection->lock())->find("process")->enabled = false;

  auto guards = make_service_guards(parts);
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
  EXPECT_FALSE(parts.usb.running->load());
}

}  // namespace guards_service_test
}  // namespace app_lib::commands::guards
