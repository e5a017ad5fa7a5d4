// The breach watch's status call against the stand-in server: the signed-out
// status without a token or on 401, the server's status, and each failure
// sentence.
#include "net/api/breaches.h"

#include <gtest/gtest.h>

#include "net/api/plain.h"
#include "support/api_stub.h"

namespace app_lib::api {
namespace {

using test_support::ApiStub;
using test_support::StubReply;

constexpr const char* kPath = "/api/v1/desktop/breaches";

// The order matters: the first call runs before a token is set, and everything after it runs with
// one.
TEST(BreachStatusCall, SignedOutIsAStatusAndEveryFailureASentence) {
  ApiStub stub;
  auto client = ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  ASSERT_TRUE(client);
  // Being signed out is a value, not an error, so callers can show it like any other status.
  EXPECT_EQ(breaches::status(**client).value(), breaches::signed_out());
  EXPECT_TRUE(stub.requests_to(kPath).empty()) << "no token: nothing is asked";

  (*client)->set_token("tok");
  // The status sits inside the "data" member, and the call hands back only that part.
  stub.reply("GET", kPath,
             StubReply::json(200, R"({"message":"ok","data":{"state":"checked","email":"amy@example.com",)"
                                  R"("breaches":[{"id":"ShopBase","domain":"shopbase.example"}]}})"));
  auto checked = breaches::status(**client);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->state, "checked");
  EXPECT_EQ(checked->email, "amy@example.com");
  ASSERT_EQ(checked->breaches.size(), 1u);
  EXPECT_EQ(checked->breaches[0].domain, "shopbase.example");
  const auto sent = stub.requests_to(kPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");

  struct Case {
    StubReply reply;
    std::string starts;
  };
  const std::string server(kServerText);
  // An empty start stands for the signed-out status. A 404, a body that is not JSON, and a "data"
  // that is absent or null all give the server sentence followed by a reference.
  const Case cases[] = {
      {StubReply::json(401, "{}"), ""},
      {StubReply::json(503, "{}"), server},
      {StubReply::json(404, "{}"), server + " Reference "},
      {StubReply::json(200, "not json"), server + " Reference "},
      {StubReply::json(200, R"({"message":"no data"})"), server + " Reference "},
      {StubReply::json(200, R"({"data":null})"), server + " Reference "},
  };
  // The token stays set throughout, so the signed-out status for 401 comes from the answer itself.
  // A call that dropped the token on 401 would make the next case, 503, return signed out instead
  // of failing.
  for (const auto& c : cases) {
    stub.reply("GET", kPath, c.reply);
    auto answer = breaches::status(**client);
    SCOPED_TRACE(c.reply.status);
    if (c.starts.empty()) {
      EXPECT_EQ(answer.value(), breaches::signed_out());
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().starts_with(c.starts)) << answer.error();
      if (c.reply.status == 503) {
        EXPECT_EQ(answer.error(), server) << "a busy server gives no reference";
      }
    }
  }
}

}  // namespace
}  // namespace app_lib::api

namespace app_lib::api {
namespace {

// Key order is part of the contract: "status" opens the text and "message" closes it. An absent
// message is written as null, not left out, so a reader finds the key either way.
TEST(BreachCheckReplyText, StatusFirstAndAnAbsentMessageIsNull) {
  auto signed_out_text = breaches::breach_check_reply_to_json({breaches::signed_out(), std::nullopt});
  ASSERT_TRUE(signed_out_text);
  EXPECT_TRUE(signed_out_text->starts_with(R"({"status":{"state":")")) << *signed_out_text;
  EXPECT_TRUE(signed_out_text->ends_with(R"(,"message":null})")) << *signed_out_text;
  auto told = breaches::breach_check_reply_to_json({breaches::signed_out(), "Checked just now"});
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->ends_with(R"(,"message":"Checked just now"})")) << *told;
}

}  // namespace
}  // namespace app_lib::api
