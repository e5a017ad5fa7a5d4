// The update pipe's client against a stand-in service in this process: the
// request and the installer it sends, each kind of answer, and the texts when
// no service runs or none answers; and its worker, whose outcome reaches an
// asker that waits and is dropped when the asker has gone.
#include "net/pipe/update_client.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process/session_processes.h"
#include "platform/system/paths.h"

#include "support/other_program.h"
#include "support/update_service_standin.h"

namespace app_lib::cli {
namespace {

using namespace std::chrono_literals;
using test_support::UpdateServiceStandIn;
using Serve = UpdateServiceStandIn::Serve;

constexpr std::string_view kProduct = "Corvantis Ask Test";

Answer ask(std::chrono::seconds wait = kAnswerWait) {
  const std::string bytes = "!<arch>\ninstaller";
  return ask_service(kProduct, "1.2.4", "c2lnbmF0dXJl",
                     {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, true, wait);
}

TEST(UpdateAsk, EachAnswerOfTheServiceIsTold) {
  UpdateServiceStandIn service{std::string(kProduct)};
  ASSERT_TRUE(service.running());
  const std::pair<std::string, Answer> cases[] = {
      {R"({"accepted":true,"busy":false})", Accepted{}},
      {R"({"accepted":false,"busy":true})", Busy{}},
      {R"({"accepted":false,"busy":false,"reason":"the signature is for corvantis_1.2.3_amd64.deb"})",
       Refused{"the signature is for corvantis_1.2.3_amd64.deb"}},
      {R"({"accepted":false,"busy":false})", Refused{"no reason given"}},
      {R"({"accepted":false,"busy":false,"reason":""})", Refused{"no reason given"}},
  };
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    ASSERT_TRUE(service.serve_once(Serve::Reply, reply));
    EXPECT_EQ(ask(), expected);
    service.finish();
    EXPECT_EQ(service.request_text(),
              R"({"version":"1.2.4","signature":"c2lnbmF0dXJl","size":17,"in_the_tray":true})");
    EXPECT_EQ(service.installer(), "!<arch>\ninstaller");
  }
}

TEST(UpdateAsk, AServiceThatDoesNotAnswerIsNoAnswer) {
  UpdateServiceStandIn service{std::string(kProduct)};
  ASSERT_TRUE(service.serve_once(Serve::HangUp));
  const auto hung_up = ask();
  ASSERT_TRUE(std::holds_alternative<NoAnswer>(hung_up));
  EXPECT_TRUE(std::get<NoAnswer>(hung_up).text.starts_with("no answer: ")) << std::get<NoAnswer>(hung_up).text;
  ASSERT_TRUE(service.serve_once(Serve::Silent));
  EXPECT_EQ(ask(1s), Answer(NoAnswer{"no answer within 1 seconds"}));
}

// No service is unavailable; a service seen to run from another program file
// than this copy refuses it, and the copy is told that, not that no service
// runs.
TEST(UpdateAsk, NoServiceIsUnavailableAndAnotherCopysServiceRefuses) {
  UpdateServiceStandIn service{std::string(kProduct), false};
  EXPECT_EQ(ask(), Answer(Unavailable{"the CorvantisAskTestUpdate service is not running"}));
  test_support::OtherProgram other;
  ASSERT_TRUE(other.record_as("CorvantisAskTestUpdate"));
  EXPECT_EQ(ask(), Answer(Refused{fmt::format(
                       "the CorvantisAskTestUpdate service serves only its own program: process {} is {}, not {}",
                       platform::processes::current_pid(), platform::executable_path()->string(),
                       other.program().string())}));
}

TEST(UpdateAsk, ARunningServiceWithoutItsPipeIsUnavailable) {
  UpdateServiceStandIn service{std::string(kProduct)};
  const auto answer = ask();
  ASSERT_TRUE(std::holds_alternative<Unavailable>(answer));
  EXPECT_TRUE(std::get<Unavailable>(answer).text.starts_with("could not open \\\\.\\pipe\\CorvantisAskTestUpdate: "))
      << std::get<Unavailable>(answer).text;
}

using Bytes = std::vector<std::uint8_t>;

// A pipe end that answers with the given bytes and notes when it is closed.
class ScriptedPipe : public update_pipe::Connection {
 public:
  ScriptedPipe(Bytes reply, std::atomic<bool>* closed) : reply_(std::move(reply)), closed_(closed) {}
  ~ScriptedPipe() override { *closed_ = true; }
  std::expected<void, IoError> write_all(std::span<const std::uint8_t>) override { return {}; }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    if (reply_.size() - at_ < buffer.size()) return std::unexpected(IoError::other("the pipe has ended"));
    std::copy_n(reply_.begin() + static_cast<std::ptrdiff_t>(at_), buffer.size(), buffer.begin());
    at_ += buffer.size();
    return {};
  }

 private:
  Bytes reply_;
  std::size_t at_ = 0;
  std::atomic<bool>* closed_;
};

const update_pipe::Request kRequest{"0.5.0", "sig", 2, true};

TEST(UpdateAskWorker, TheWaitingAskerGetsTheOutcome) {
  struct Case {
    Bytes reply;
    std::string expected;  // "accepted" or the error text
  };
  const Case cases[] = {
      {update_pipe::write_frame(update_pipe::Reply{true, false, std::nullopt}), "accepted"},
      {{}, "no answer: the pipe has ended"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> closed = false;
    auto [sender, receiver] = OutcomeChannel::make();
    std::thread worker(ask_service_worker, std::move(sender), kRequest, Bytes{1, 2},
                       std::make_unique<ScriptedPipe>(c.reply, &closed));
    auto outcome = receiver.wait_for(30s);
    worker.join();
    EXPECT_TRUE(closed);
    ASSERT_TRUE(outcome) << c.expected;
    if (c.expected == "accepted") {
      ASSERT_TRUE(*outcome) << outcome->error();
      EXPECT_TRUE((*outcome)->accepted);
    } else {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error(), c.expected);
    }
  }
}

TEST(UpdateAskWorker, AnAskerThatGaveUpLosesTheOutcomeAndThePipeIsClosedAnyway) {
  std::atomic<bool> closed = false;
  auto [sender, receiver] = OutcomeChannel::make();
  {
    // The asker waited its time and dropped its end.
    auto gone = std::move(receiver);
    EXPECT_FALSE(gone.wait_for(1ms));
  }
  ask_service_worker(std::move(sender), kRequest, Bytes{},
                     std::make_unique<ScriptedPipe>(
                         update_pipe::write_frame(update_pipe::Reply{true, false, std::nullopt}), &closed));
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace app_lib::cli
