// The update pipe's client against a stand-in service in this process: the
// request and the installer it sends, each kind of answer, and the texts when
// no service runs or none answers.
#include "net/pipe/update_client.h"

#include <gtest/gtest.h>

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
      {R"({"accepted":false,"busy":false})", Refused{""}},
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

TEST(UpdateAsk, NoServiceOrAnotherCopysServiceIsUnavailable) {
  UpdateServiceStandIn service{std::string(kProduct), false};
  EXPECT_EQ(ask(), Answer(Unavailable{"the CorvantisAskTestUpdate service is not running"}));
  test_support::OtherProgram other;
  ASSERT_TRUE(other.record_as("CorvantisAskTestUpdate"));
  EXPECT_EQ(ask(), Answer(Unavailable{"the CorvantisAskTestUpdate service is not running"}));
}

TEST(UpdateAsk, ARunningServiceWithoutItsPipeIsUnavailable) {
  UpdateServiceStandIn service{std::string(kProduct)};
  const auto answer = ask();
  ASSERT_TRUE(std::holds_alternative<Unavailable>(answer));
  EXPECT_TRUE(std::get<Unavailable>(answer).text.starts_with("could not open \\\\.\\pipe\\CorvantisAskTestUpdate: "))
      << std::get<Unavailable>(answer).text;
}

}  // namespace
}  // namespace app_lib::cli
