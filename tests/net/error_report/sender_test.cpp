// The sending task against the stand-in server on a loopback port: the waits
// it asks for (through an injected wait, never by timing), what each upload
// carries, and what happens to a batch on each kind of answer.
#include "net/error_report/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/runtime.h"
#include "net/api/client.h"
#include "net/error_report/problem.h"
#include "net/error_report/store.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"
#include "base/build_info.h"

namespace app_lib::error_report {
namespace {

using test_support::ApiStub;
using test_support::StubReply;
using test_support::StubRequest;
using test_support::TempFolder;

// Keeps what the task asked to wait for and runs the steps when told.
class ScriptedWait {
 public:
  // The returned closure keeps a pointer to this object, so the ScriptedWait has to stay in place
  // for as long as a sender made with it can still ask for a wait. The step is only stored here,
  // so asking for a wait returns at once and nothing runs before step() is called.
  Wait wait() {
    return [this](std::chrono::seconds delay, std::function<void()> then) {
      delays.push_back(delay.count());
      pending.push_back(std::move(then));
    };
  }
  // Runs the next waiting step; false when none waits.
  bool step() {
    if (pending.empty()) return false;
    // The step is moved out and popped before it runs, because a running step asks for the next
    // wait and so appends to this same queue. While it runs, the queue holds only steps that have
    // not started.
    auto next = std::move(pending.front());
    pending.pop_front();
    next();
    return true;
  }
  // step() takes entries from pending but leaves delays alone, so delays is the full history of
  // waits in the order they were asked for.
  std::vector<std::int64_t> delays;
  std::deque<std::function<void()>> pending;
};

// Leaving the version out gives the running build's version, while passing std::nullopt gives a
// problem with no version at all. The value replaces whatever create() put in written_by.
Problem problem(std::string kind, std::optional<std::string> version = std::string(app_lib::build::version())) {
  auto p = Problem::create(ProblemLevel::Error, kind, "it failed");
  p.written_by = std::move(version);
  return p;
}

class ProblemSenderTest : public ::testing::Test {
 protected:
  // The store is reached through free functions, so it is emptied before it is tied to this test's
  // own folder. A fatal failure in here makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    reset_store();
    load_store(folder_.path());
    auto made = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(made);
    client_ = *made;
    answer(200);
  }
  void TearDown() override { reset_store(); }

  // The answers of the upload endpoint, in turn; the last one repeats.
  void answer(std::vector<int> statuses) {
    // The handler outlives this call, so it shares ownership of the list and the counter. With
    // {500, 503, 200} the requests get indexes 0, 1 and 2, and a fourth gets min(3, 2) = 2, so 200
    // again. The list must hold at least one status, since size() - 1 would wrap on an empty one.
    auto script = std::make_shared<std::vector<int>>(std::move(statuses));
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    stub_.on("POST", std::string(kUploadPath), [script, next](const StubRequest&) {
      const std::size_t i = std::min(next->fetch_add(1), script->size() - 1);
      return StubReply::json((*script)[i], "{}");
    });
  }
  void answer(int status) { answer(std::vector<int>{status}); }

  // Each call builds a new Sender, but all of them share the fixture's client and scripted wait.
  // With std::nullopt the token function still exists and yields no token.
  Sender sender(std::optional<std::string> token = "tok") {
    return Sender{std::string(kDesktopApp), client_, [token] { return token; }, scripted_.wait()};
  }
  std::vector<StubRequest> uploads() const { return stub_.requests_to(kUploadPath); }
  // The file is read afresh on each call, so the checks see what was written and not what memory
  // holds. Text that does not parse as a store file counts as an empty one.
  StoreFile on_disk() const {
    auto read = read_store_file(TempFolder::read(folder_ / std::string(kStoreFileName)));
    return read ? *read : StoreFile{};
  }

  // Members are destroyed in reverse order: queued steps and the client go before the stub server
  // they talk to, and the folder goes last.
  TempFolder folder_;
  ApiStub stub_;
  std::shared_ptr<api::ApiClient> client_;
  ScriptedWait scripted_;
};

TEST_F(ProblemSenderTest, RetriesWithItsWaitsUntilTheServerAccepts) {
  answer({500, 503, 200});
  record_problem(problem("first"));
  record_problem(problem("second"));
  // Starting the task only asks for the first wait of 30 seconds. No request leaves until that
  // step is run.
  send_report(sender());
  ASSERT_EQ(scripted_.delays, (std::vector<std::int64_t>{30}));
  EXPECT_TRUE(uploads().empty());

  ASSERT_TRUE(scripted_.step());  // 500: back in the file, five minutes
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(on_disk().problems.size(), 2u);
  // A failed batch must not stay marked as being sent: both problems are among the waiting ones
  // again.
  EXPECT_FALSE(on_disk().sending);
  ASSERT_TRUE(scripted_.step());  // 503: the same
  EXPECT_EQ(on_disk().problems.size(), 2u);
  ASSERT_TRUE(scripted_.step());  // accepted: gone from memory and file
  EXPECT_TRUE(stored_problems().problems.empty());
  EXPECT_TRUE(on_disk().problems.empty());
  ASSERT_TRUE(scripted_.step());  // nothing stored: no request
  // Four steps leave five waits: 30 at the start, 300 after each of the two failures, 60 after the
  // accepted upload and 60 after the round that had nothing to send.
  EXPECT_EQ(scripted_.delays, (std::vector<std::int64_t>{30, 300, 300, 60, 60}));
  ASSERT_EQ(uploads().size(), 3u);
  for (const auto& request : uploads()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.body, uploads()[0].body);  // the same batch each time
  }
  auto body = codec::from_text<json::Value>(uploads()[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["source"], "desktop_app");
  EXPECT_EQ((*body)["app_version"], std::string(app_lib::build::version()));
  EXPECT_EQ((*body)["errors"].size(), 2u);
  EXPECT_EQ((*body)["errors"][0]["kind"], "first");
  EXPECT_EQ((*body)["suppressed"], 0);
  // The parsed checks above cannot see key order, so this one looks at the raw text: position 0
  // means the body opens with source and then app_version. The version is spelled out, so this
  // line has to change together with build::version().
  EXPECT_EQ(uploads()[0].body.find(R"({"source":"desktop_app","app_version":"0.4.18",)"), 0u);
}

TEST_F(ProblemSenderTest, ARefusedBatchIsDroppedForGood) {
  for (int status : {413, 422}) {
    answer(status);
    record_problem(problem("refused"));
    // send_round() does one round directly and returns the wait it wants next, so no step is
    // needed. A refused batch gets the same 60 seconds as an accepted one, because nothing is left
    // to retry.
    EXPECT_EQ(send_round(sender()), std::chrono::seconds(60)) << status;
    EXPECT_TRUE(stored_problems().problems.empty());
    EXPECT_TRUE(on_disk().problems.empty());
    EXPECT_FALSE(on_disk().sending);
  }
  // One upload per status shows that neither refused batch was sent again.
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(ProblemSenderTest, OtherRefusalsAndNoServerCountAsFailures) {
  answer(401);
  record_problem(problem("kept"));
  EXPECT_EQ(send_round(sender(std::nullopt)), std::chrono::seconds(300));
  // Without a token the header is absent, not sent with an empty value.
  EXPECT_EQ(uploads().at(0).header("Authorization"), std::nullopt);
  EXPECT_EQ(stored_problems().problems.size(), 1u);

  // Nothing listens on this port, so the request fails without any HTTP status. The problem kept
  // after the 401 is reused, and the count of 1 below shows that putting it back twice did not
  // duplicate it.
  auto nowhere = api::ApiClient::create(
      std::nullopt, false, {.base_url = "http://127.0.0.1:" + std::to_string(ApiStub::closed_port())});
  ASSERT_TRUE(nowhere);
  Sender to_nowhere = sender();
  to_nowhere.client = *nowhere;
  EXPECT_EQ(send_round(to_nowhere), std::chrono::seconds(300));
  EXPECT_EQ(stored_problems().problems.size(), 1u);
  EXPECT_EQ(on_disk().problems.size(), 1u);
}

TEST_F(ProblemSenderTest, OnlyASuppressedCountIsSentWithTheRunningVersion) {
  // No problems but seven suppressed ones: the count alone is enough to cause an upload. With no
  // problem to take a version from, the running one is sent, and errors is an empty array instead
  // of a missing key.
  put_back(Queue{{}, 7});
  EXPECT_EQ(send_round(sender()), std::chrono::seconds(60));
  ASSERT_EQ(uploads().size(), 1u);
  auto body = codec::from_text<json::Value>(uploads()[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["errors"], json::Value::array());
  EXPECT_EQ((*body)["suppressed"], 7);
  EXPECT_EQ((*body)["app_version"], std::string(app_lib::build::version()));
  EXPECT_EQ(stored_problems().suppressed, 0u);
}

TEST_F(ProblemSenderTest, OneVersionPerUploadTheOldestFirst) {
  record_problem(problem("a1", "A"));
  record_problem(problem("b1", "B"));
  record_problem(problem("a2", "A"));
  record_problem(problem("none", std::nullopt));
  std::vector<std::string> sent;
  // Each round is answered with 200 from SetUp, so its batch is gone before the next one. The
  // first takes version A from the oldest problem and pulls a2 forward past b1, the second takes
  // B, and the third takes the problem without a version.
  for (int round = 0; round < 3; ++round) {
    send_round(sender());
    auto body = codec::from_text<json::Value>(uploads().back().body);
    ASSERT_TRUE(body);
    // A batch without a version must leave the key out: a null value would pass contains() and
    // then make get<std::string>() throw.
    std::string line = body->contains("app_version") ? (*body)["app_version"].get<std::string>() : "(none)";
    for (const auto& e : (*body)["errors"]) line += " " + e["kind"].get<std::string>();
    sent.push_back(line);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"A a1 a2", "B b1", "(none) none"}));
}

TEST(ProblemUploadText, OsVersionForms) {
  const std::string long_name(70, 'n');
  EXPECT_EQ(os_version_text("Windows 11 Pro", "build 22631"), "Windows 11 Pro (build 22631)");
  EXPECT_EQ(os_version_text("Windows 11 Pro", std::nullopt), "Windows 11 Pro");
  EXPECT_EQ(os_version_text(std::nullopt, "build 22631"), "build 22631");
  EXPECT_EQ(os_version_text(std::nullopt, std::nullopt), std::nullopt);
  // The name is cut to 60 characters before the build is added, so a long name cannot push the
  // build out.
  EXPECT_EQ(os_version_text(long_name, "build 1"), std::string(60, 'n') + " (build 1)");
  // Uncut, the build would give 60 + 2 + 100 + 1 = 163 characters, so the whole text has its own
  // limit of 80.
  EXPECT_EQ(os_version_text(long_name, std::string(100, 'b'))->size(), 80u);
  EXPECT_TRUE(os_version().has_value());
}

TEST_F(ProblemSenderTest, TheDesktopSenderSignsWithThePersonsTokenOfTheMoment) {
  auto runtime = std::make_shared<Runtime>(1, 1);
  // The sender is made before anyone signs in and is not changed afterwards. It has to ask the
  // client for the token at each upload, or the later set_token() would have no effect on it.
  const Sender desktop = desktop_sender(client_, runtime);
  EXPECT_EQ(desktop.source, "desktop_app");
  EXPECT_EQ(desktop.token(), std::nullopt);  // nobody signed in
  client_->set_token("signed-in");
  record_problem(problem("with_token"));
  EXPECT_EQ(send_round(desktop), std::chrono::seconds(60));
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].header("Authorization"), "Bearer signed-in");
  runtime->shutdown();
}

TEST(ProblemSendTask, TheRuntimeWaitRunsStepsOffTheCallersThread) {
  auto runtime = std::make_shared<Runtime>(1, 1);
  std::promise<std::thread::id> ran;
  runtime_wait(runtime)(std::chrono::seconds(0), [&] { ran.set_value(std::this_thread::get_id()); });
  auto where = ran.get_future();
  // The 30 seconds only bound a hang. The step has no delay, and wait_for returns as soon as the
  // promise is set.
  ASSERT_EQ(where.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(where.get(), std::this_thread::get_id());
  runtime->shutdown();
  // The wait function is made while the runtime still exists and kept past the reset. The expired
  // weak pointer shows that it does not keep the runtime alive, and calling it then has to drop
  // the step without running it.
  std::weak_ptr<Runtime> gone = runtime;
  auto wait = runtime_wait(runtime);
  runtime.reset();
  EXPECT_TRUE(gone.expired());
  wait(std::chrono::seconds(0), [] { FAIL() << "ran after the runtime was gone"; });
}

}  // namespace
}  // namespace app_lib::error_report
