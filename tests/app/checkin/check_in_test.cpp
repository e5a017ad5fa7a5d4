// The check-in: the computer's facts as sent (cut by characters), and the loop
// that sends them while someone is signed in: nothing while signed out, at
// once when a sign-in wakes it, again after a failure, and again right after
// a check-in that a sign-in interrupted.
#include "app/checkin/check_in.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/commands/command_test_support.h"
#include "net/api/log_capture.h"
#include "support/api_stub.h"
#include "base/build_info.h"

namespace app_lib::checkin {
namespace {

using test_support::ApiStub;
using test_support::StubReply;

TEST(CheckIn, FactsAreCutByCharacters) {
  const std::string long_name = std::string(119, 'n') + "\xC3\xA9" + "tail";
  EXPECT_EQ(fleet::host_name_from(long_name), std::string(119, 'n') + "\xC3\xA9");
  EXPECT_EQ(fleet::host_name_from(std::nullopt), "Unknown computer");
  EXPECT_EQ(fleet::host_name_from(""), "Unknown computer");
  EXPECT_EQ(fleet::windows_name_from(std::string(70, 'w'), "build " + std::string(130, '1')),
            (fleet::OsFacts{std::string(60, 'w'), "build " + std::string(114, '1')}));
  EXPECT_EQ(fleet::windows_name_from(std::nullopt, std::nullopt), (fleet::OsFacts{"Linux", std::nullopt}));
  EXPECT_EQ(
      codec::to_text(build_body("1.2.3-beta.1+7", {"PC", {"Windows 11 Pro", std::nullopt}, std::nullopt})),
      R"({"device_name":"PC","os_name":"Windows 11 Pro","os_version":null,"app_version":"1.2.3-beta.1+7"})");
}

class CheckInLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_.accept_token("tok");
    auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(client);
    client_ = *client;
    app_ = std::make_shared<App>(runtime_, std::make_shared<commands::testing::QuietShell>());
    app_->manage(client_);
    app_->manage(now_);
  }
  void TearDown() override {
    now_->end();
    if (loop_.joinable()) loop_.join();
    runtime_->shutdown();
  }
  void start(Timing timing) {
    loop_ = std::thread([this, timing] {
      run(app_, timing, [] { return DeviceFacts{"DESK", {"Windows 11 Pro", "build 26100"}, "on"}; });
    });
  }
  std::size_t check_ins() const { return stub_.requests_to("/api/v1/desktop/check-in").size(); }
  bool wait_for_check_ins(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (check_ins() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return check_ins() >= count;
  }

  ApiStub stub_;
  std::shared_ptr<api::ApiClient> client_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>(1, 1);
  std::shared_ptr<App> app_;
  std::shared_ptr<CheckInNow> now_ = std::make_shared<CheckInNow>();
  std::thread loop_;
};

TEST_F(CheckInLoop, SendsOnlyWhileSignedInAndWhenWoken) {
  api::LogCapture log;
  start({std::chrono::milliseconds(20), std::chrono::hours(1), std::chrono::milliseconds(150)});
  // Signed out: the first pass sends nothing and logs nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(check_ins(), 0u);

  // A sign-in wakes the loop long before its six hours are over.
  client_->set_token("tok");
  now_->raise();
  ASSERT_TRUE(wait_for_check_ins(1));
  const auto sent = stub_.requests_to("/api/v1/desktop/check-in").back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent.body,
            std::string(R"({"device_name":"DESK","os_name":"Windows 11 Pro","os_version":"build 26100",)") +
                R"("app_version":")" + std::string(app_lib::build::version()) + R"(","smart_app_control":"on"})");

  // A refused check-in is logged and tried again after the shorter wait,
  // without being woken.
  stub_.reply("POST", "/api/v1/desktop/check-in", StubReply::json(500, "{}"));
  now_->raise();
  ASSERT_TRUE(wait_for_check_ins(3));
  EXPECT_THAT(log.starting("warning app_lib::checkin "),
              ::testing::Contains("Check-in failed: Check-in refused (500 Internal Server Error)"));
  for (const auto& line : log.lines()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("tok")));
}

TEST_F(CheckInLoop, ASignInDuringACheckInChecksInAgainRightAfter) {
  client_->set_token("tok");
  StubReply slow = StubReply::json(200, "{}");
  slow.delay = std::chrono::milliseconds(300);
  stub_.reply("POST", "/api/v1/desktop/check-in", slow);
  start({std::chrono::milliseconds(0), std::chrono::hours(1), std::chrono::hours(1)});
  ASSERT_TRUE(wait_for_check_ins(1));
  now_->raise();  // while the first is still being answered
  now_->raise();  // several signals count as one
  ASSERT_TRUE(wait_for_check_ins(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(check_ins(), 2u);
}

}  // namespace
}  // namespace app_lib::checkin
