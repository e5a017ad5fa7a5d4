// The service's problem-report sender: what an upload carries with and
// without a company enrolment, and the host's thread wait that ends with the
// host.
#include "service/protection/problem_sender.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/build_info.h"
#include "engine/fleet/enrollment.h"
#include "net/api/client.h"
#include "net/error_report/problem.h"
#include "net/error_report/store.h"
#include "service/protection/host.h"
#include "store/db/db_test_support.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::problem_sender_test {

// Runs the sender against a stub server, with the report store loaded from a temporary folder. A
// test records a problem, runs one send round, then reads the requests the stub kept. The store is
// reached through free functions and so outlives a test, which is why it is reset both before and
// after.
class ServiceProblemSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    error_report::reset_store();
    error_report::load_store(folder_.path());
    database_ = db::testing::open_or_fail(folder_.path() / "service-db");
    auto made = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(made);
    client_ = *made;
    stub_.on("POST", std::string(error_report::kUploadPath),
             [](const test_support::StubRequest&) { return test_support::StubReply::json(200, "{}"); });
  }
  void TearDown() override { error_report::reset_store(); }

  void record(std::string kind) {
    auto problem = error_report::Problem::create(error_report::ProblemLevel::Error, kind, "it failed");
    problem.written_by = std::string(app_lib::build::version());
    error_report::record_problem(std::move(problem));
  }

  test_support::TempFolder folder_;
  test_support::ApiStub stub_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<api::ApiClient> client_;
};

TEST_F(ServiceProblemSenderTest, SendsAsTheServiceSignedWithTheDeviceTokenWhileEnrolled) {
  const auto sender = host::service_problem_sender(client_, database_, {});
  EXPECT_EQ(sender.source, "desktop_service");

  // Not enrolled: the upload goes unsigned.
  record("before_joining");
  // The first round has to finish before the next problem is recorded: the two uploads counted
  // below, and their order, depend on it.
  EXPECT_EQ(error_report::send_round(sender), error_report::kNextWait);
  // Enrolled: the token of the moment signs it, read afresh each round.
  ASSERT_TRUE(fleet::seal_token(*database_, "device-token"));
  // The sender was built before any token was sealed, so a signed upload here shows that the token
  // is not captured at construction.
  record("while_enrolled");
  EXPECT_EQ(error_report::send_round(sender), error_report::kNextWait);

  const auto uploads = stub_.requests_to(error_report::kUploadPath);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(uploads[1].header("Authorization"), "Bearer device-token");
  for (const auto& upload : uploads) {
    auto body = codec::from_text<json::Value>(upload.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["source"], "desktop_service");
  }
  // Both rounds were answered with 200, and a problem that was delivered leaves the store.
  EXPECT_TRUE(error_report::stored_problems().problems.empty());
}

TEST(ServiceProblemSenderWait, RunsOnAHostThreadAndNotOnceTheHostStops) {
  auto host = std::make_shared<host::ProtectionHost>();
  std::promise<std::thread::id> ran;
  // The 30 seconds are only an upper bound; the future becomes ready as soon as the step has run
  // and given its thread's id.
  host::host_thread_wait(host)(std::chrono::seconds(0), [&] { ran.set_value(std::this_thread::get_id()); });
  auto where = ran.get_future();
  ASSERT_EQ(where.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(where.get(), std::this_thread::get_id());

  // A long wait under way ends with the host's stop, and its step never runs.
  std::atomic<bool> stepped{false};
  // An hour's wait cannot run out within the 30 seconds allowed below, so the threads finish in
  // time only if the stop interrupts it.
  host::host_thread_wait(host)(std::chrono::seconds(3600), [&] { stepped = true; });
  host::stop(*host);
  EXPECT_TRUE(host::wait_for_threads(*host, std::chrono::seconds(30)));
  // Even a zero delay must not run its step now. Waiting for the threads again before reading the
  // flag keeps a late step from going unnoticed.
  host::host_thread_wait(host)(std::chrono::seconds(0), [&] { stepped = true; });
  EXPECT_TRUE(host::wait_for_threads(*host, std::chrono::seconds(30)));
  EXPECT_FALSE(stepped.load());
}

}  // namespace app_lib::protection_service::problem_sender_test
