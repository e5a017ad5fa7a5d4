// The service's answers that the desktop app reads for usage and location:
// each person's own internet bytes from the socket ledger, and the console's
// locate question handed to the asking person's session and answered there.
#include <gtest/gtest.h>

#include <thread>

#include "service/protection/dispatch_world.h"
#include "service/protection/requests_device.h"
#include "store/db/db_test_support.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::device_ledger_requests_testing {
namespace {

using namespace std::chrono_literals;
using dispatch_testing::ann_caller;
using dispatch_testing::bob_caller;
using dispatch_testing::data_of;
using host::DeviceRequests;
using host::handle_device_request;

class DeviceLedgerRequestsTest : public ::testing::Test {
 protected:
  DeviceLedgerRequestsTest() { parts->database = db::testing::open_or_fail(temp.path() / "data"); }
  // A request outside the family and one the handler refuses both come back as an error, so
  // EXPECT_FALSE on ask cannot tell the two apart.
  Handled ask(const Request& request, const Caller& caller) {
    auto answered = handle_device_request(*parts, request, caller);
    if (!answered) return std::unexpected(std::string("not of the family"));
    return std::move(*answered);
  }
  // Members are destroyed in reverse order, so parts lets go of the database before the folder
  // under it goes.
  test_support::TempFolder temp;
  std::shared_ptr<DeviceRequests> parts = std::make_shared<DeviceRequests>();
};

TEST_F(DeviceLedgerRequestsTest, EachPersonReadsOnlyTheirOwnInternetBytes) {
  constexpr std::int64_t kHour = 1'699'999'200;
  // Before the ledger is kept, the answer is empty, not a failure.
  EXPECT_EQ(data_of(ask(ops::UsageNet{0, kHour}, bob_caller())).dump(), "[]");

  parts->ledger = std::make_shared<usage_ledger::SocketLedger>();
  usage_ledger::LedgerFile file;
  // Each extra row tests one filter: the second has another user's number, and the third starts
  // exactly at the asked end, kHour + 3600, which is exclusive. Only Bob's first row is left.
  file.entries = {{"/usr/bin/browser", 1001, kHour, 500, 60}, {"/usr/bin/browser", 1000, kHour, 7, 8},
                  {"/usr/bin/mail", 1001, kHour + 3600, 9, 9}};
  parts->ledger->restore(file);
  const auto bob = data_of(ask(ops::UsageNet{kHour, kHour + 3600}, bob_caller()));
  auto entries = codec::from_value<std::vector<usage_ledger::LedgerEntry>>(bob);
  ASSERT_TRUE(entries) << bob.dump();
  EXPECT_EQ(*entries, (std::vector<usage_ledger::LedgerEntry>{{"/usr/bin/browser", 1001, kHour, 500, 60}}));

  Caller stranger = bob_caller();
  // The last number is still 1001, as in Bob's ledger rows, but under another prefix, so matching
  // on the final number alone would wrongly let this caller in.
  stranger.user_sid = "S-1-5-21-7-7-7-1001";
  EXPECT_FALSE(ask(ops::UsageNet{0, kHour}, stranger));
}

TEST_F(DeviceLedgerRequestsTest, TheLocateQuestionGoesToTheAskingPersonsSessionAndBack) {
  EXPECT_EQ(data_of(ask(ops::FleetLocateWaiting{}, bob_caller(3))).dump(), "null");
  // Starts as NoFix so that the final comparison with Denied holds only if the answer really came
  // through the slot.
  fleet::locate::Outcome outcome{fleet::locate::Failure::NoFix};
  // The slot's ask waits for an answer, so it needs its own thread. Until the join use EXPECT, not
  // ASSERT: an early return would destroy a joinable thread and end the whole test program.
  std::thread console([&] {
    outcome = parts->locate_slot->ask({"act-1", "Acme"}, std::string(dispatch_testing::kBobSid),
                                      fleet::locate::LocateSlot::Clock::now() + 10s);
  });
  json::Value handed;
  // The console thread may not have put its question yet, so this polls for up to 5 seconds, well
  // inside the question's 10.
  for (int i = 0; i < 500; ++i) {
    handed = data_of(ask(ops::FleetLocateWaiting{}, bob_caller(3)));
    if (!handed.is_null()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(handed.dump(), R"({"action":"act-1","company":"Acme"})");
  EXPECT_EQ(data_of(ask(ops::FleetLocateWaiting{}, ann_caller())).dump(), "null");
  EXPECT_EQ(data_of(ask(ops::FleetLocateWaiting{}, bob_caller(4))).dump(), "null");

  const fleet::locate::Outcome denied{fleet::locate::Failure::Denied};
  // Session 4 is Bob's too, yet its answer is turned down and leaves the question open for session
  // 3.
  EXPECT_EQ(data_of(ask(ops::FleetLocated{"act-1", denied}, bob_caller(4))).dump(), "false");
  EXPECT_EQ(data_of(ask(ops::FleetLocated{"act-1", denied}, bob_caller(3))).dump(), "true");
  // Only after the join may outcome be read, since the other thread writes it.
  console.join();
  EXPECT_EQ(outcome, denied);
}

}  // namespace
}  // namespace app_lib::protection_service::device_ledger_requests_testing
