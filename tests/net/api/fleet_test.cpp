// The company console's calls against the stand-in server, as tables of
// scripted answers: joining, leaving, the report and the check for waiting
// work.
#include <gtest/gtest.h>

#include <regex>

#include "net/api/fleet.h"
#include "net/api/log_capture.h"
#include "net/api/plain.h"
#include "net/api/reply_texts.h"
#include "support/api_stub.h"

namespace app_lib::api {
namespace {

using test_support::ApiStub;
using test_support::StubReply;

// Checks what the four fleet calls send and how they turn an answer into a result or an error
// text. A test makes its own ApiStub and a client on that stub's address, scripts a reply for a
// path, makes the call and compares the outcome. It then reads the requests the stub recorded to
// check the headers and the body. Error texts that may end in a reference go through expect_text,
// and failed connections come from a second client on an address where nothing listens.
std::shared_ptr<ApiClient> console_client(const std::string& base) {
  auto client = ApiClient::create(std::nullopt, false, {.base_url = base});
  EXPECT_TRUE(client);
  return client ? *client : nullptr;
}

using reply_texts::closed_base;
using reply_texts::with_reference;

// The expected error text: exact, or the text before a reference.
struct Want {
  std::string text;
  // False asks for an exact match, so a reference that turns up where none is expected fails the
  // test too.
  bool referenced = false;
};
// With a reference, the text must be want.text plus exactly 18 characters: 11 for " Reference ", 6
// hex digits and the full stop. The digits are not known beforehand, so they are matched by shape.
void expect_text(const std::string& got, const Want& want, const std::string& what) {
  if (want.referenced) {
    EXPECT_TRUE(with_reference(got, want.text)) << what << " gave " << got;
  } else {
    EXPECT_EQ(got, want.text) << what;
  }
}

// The sent body is compared with this record's own written form, so a changed value here needs no
// change to the expected body.
const app_lib::fleet::EnrollmentRequest kRequest{"KEY", std::string(64, 'a'), "desk", "Windows 11", std::nullopt,
                                                 "x86_64", "0.4.18", "direct"};

TEST(FleetCalls, EnrollAnswers) {
  ApiStub stub;
  auto client = console_client(stub.base_url());
  // No reply is scripted yet, so this call gets the stub's built-in answer, which carries the
  // token checked below.
  auto joined = fleet::enroll(*client, kRequest);
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->device_token, "device-token-1");
  const auto sent = stub.requests_to("/api/v1/desktop/fleet/enroll");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, codec::to_text(kRequest));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // A client that holds a sign-in token still sends none with the enrolment.
  client->set_token("sign-in");
  ASSERT_TRUE(fleet::enroll(*client, kRequest));
  // The header is looked up on the latest request, since the first enrolment was made before a
  // sign-in token was set and would prove nothing.
  EXPECT_FALSE(stub.requests_to("/api/v1/desktop/fleet/enroll").back().header("Authorization"));

  // A 401 gives the fixed text and drops the server's message, while a 400 shows the message
  // itself. A 403 or 404 without a usable message falls back to the status. Success answers that
  // do not decode, and the 302 and 503, give the general server text with a reference.
  const std::pair<StubReply, Want> cases[] = {
      {StubReply::json(401, R"({"message":"x"})"), {std::string(fleet::kGoneText)}},
      {StubReply::text(404, "<html>no</html>"), {"The server refused the request (404 Not Found)."}},
      {StubReply::json(400, R"({"message":"That key has expired."})"), {"That key has expired."}},
      {StubReply::json(403, "{}"), {"The server refused the request (403 Forbidden)."}},
      {StubReply::json(200, R"({"data":{"device_id":"d"}})"), {std::string(kServerText), true}},
      {StubReply::json(200, "not json"), {std::string(kServerText), true}},
      {StubReply::json(503, "{}"), {std::string(kServerText), true}},
      {StubReply::json(302, "{}"), {std::string(kServerText), true}},
  };
  for (const auto& [reply, want] : cases) {
    stub.reply("POST", "/api/v1/desktop/fleet/enroll", reply);
    auto got = fleet::enroll(*client, kRequest);
    // Stops the test on an unexpected success, because the next line reads the error, which exists
    // only after a failure.
    ASSERT_FALSE(got) << reply.status;
    expect_text(got.error(), want, std::to_string(reply.status) + " " + reply.body);
  }
  // The temporary client stays alive until the end of this full expression, so the reference
  // passed to the call is valid while it runs.
  auto far = fleet::enroll(*console_client(closed_base()), kRequest);
  ASSERT_FALSE(far);
  EXPECT_TRUE(with_reference(far.error(), kCouldNotReachText)) << far.error();
}

TEST(FleetCalls, LeaveAnswers) {
  ApiStub stub;
  auto client = console_client(stub.base_url());
  // An empty want means that leaving succeeded. A 401 counts as success here, unlike in enrolment,
  // where it is an error. The 403 row shows that the server's message "no" is not passed on: the
  // text is built from the status.
  const std::pair<StubReply, std::optional<std::string>> cases[] = {
      {StubReply::json(200, "{}"), std::nullopt},
      {StubReply::json(204, ""), std::nullopt},
      {StubReply::json(401, "{}"), std::nullopt},
      {StubReply::json(500, "{}"), "The server could not record leaving (500 Internal Server Error)."},
      {StubReply::json(403, R"({"message":"no"})"), "The server could not record leaving (403 Forbidden)."},
  };
  for (const auto& [reply, want] : cases) {
    stub.reply("POST", "/api/v1/desktop/fleet/leave", reply);
    auto got = fleet::leave(*client, "device-token");
    // Turns the result into an optional error so that one comparison covers both outcomes; the
    // error is read only on the failed branch.
    EXPECT_EQ(got ? std::nullopt : std::optional(got.error()), want) << reply.status;
  }
  const auto sent = stub.requests_to("/api/v1/desktop/fleet/leave");
  ASSERT_FALSE(sent.empty());
  // No token was set on the client, so this header must come from the token given to the call.
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer device-token");
  EXPECT_EQ(sent.back().body, "");
  auto far = fleet::leave(*console_client(closed_base()), "t");
  ASSERT_FALSE(far);
  EXPECT_TRUE(with_reference(far.error(), kCouldNotReachText)) << far.error();
}

TEST(FleetCalls, ReportAnswers) {
  using Kind = fleet::FleetError::Kind;
  ApiStub stub;
  auto client = console_client(stub.base_url());
  const app_lib::fleet::FleetReport body{};
  // Uses the stub's built-in acknowledgement, which asks for a report every 300 seconds.
  auto ack = fleet::report(*client, "device-token", body);
  ASSERT_TRUE(ack) << ack.error().text;
  EXPECT_EQ(ack->report_interval_seconds, 300u);
  const auto sent = stub.requests_to("/api/v1/desktop/fleet/report");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer device-token");
  EXPECT_EQ(sent[0].body, codec::to_text(body));

  struct Case {
    StubReply reply;
    Kind kind;
    Want want;
  };
  // The 401 row has a body that is not JSON and still gives Gone, so the status settles it before
  // the body matters. The 503 text has no reference here, though the same status in enrolment has
  // one. A 200 that does not decode is Failed with a reference.
  const Case cases[] = {
      {StubReply::json(401, "not read"), Kind::Gone, {std::string(fleet::kGoneText)}},
      {StubReply::json(403, R"({"message":"Paused by the company."})"), Kind::Refused, {"Paused by the company."}},
      {StubReply::json(403, "{}"), Kind::Refused, {"The server refused the request (403 Forbidden)."}},
      {StubReply::json(404, "<html>"), Kind::Refused, {"The server refused the request (404 Not Found)."}},
      {StubReply::json(503, "{}"), Kind::Failed, {std::string(kServerText)}},
      {StubReply::json(200, R"({"data":{"organization":{"name":"A"}}})"), Kind::Failed,
       {std::string(kServerText), true}},
      {StubReply::json(200, R"({"data":{"organization":{"name":"A"},"report_interval_seconds":1,"actions":null}})"),
       Kind::Failed, {std::string(kServerText), true}},
      {StubReply::json(200, "not json"), Kind::Failed, {std::string(kServerText), true}},
  };
  for (const auto& c : cases) {
    stub.reply("POST", "/api/v1/desktop/fleet/report", c.reply);
    auto got = fleet::report(*client, "device-token", body);
    ASSERT_FALSE(got) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(got.error().kind, c.kind) << c.reply.body;
    expect_text(got.error().text, c.want, c.reply.body);
  }

  // Capture starts after the table on purpose of the count below: the 503 row would otherwise add
  // its own line to the two expected.
  LogCapture log;
  auto far = fleet::report(*console_client(closed_base()), "t", body);
  ASSERT_FALSE(far);
  // The whole error is compared, which also shows that an unreached console gives no reference
  // here, unlike in enrolment and leaving.
  EXPECT_EQ(far.error(), (fleet::FleetError{Kind::Failed, std::string(kCouldNotReachText)}));
  stub.reply("POST", "/api/v1/desktop/fleet/report", StubReply::json(502, "{}"));
  ASSERT_FALSE(fleet::report(*client, "t", body));
  const auto lines = log.starting("info app_lib::api::fleet ");
  // Guards the two index reads below. The lines stand in call order: the unreached console first,
  // then the 502.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Fleet report: the company console was not reached: ")) << lines[0];
  EXPECT_EQ(lines[1], "Fleet report: the company console answered 502");
}

TEST(FleetCalls, WaitingAnswers) {
  using Kind = fleet::WaitingAnswer::Kind;
  ApiStub stub;
  auto client = console_client(stub.base_url());
  auto quiet = fleet::waiting(*client, "device-token");
  // Comparing the whole answer also checks that a quiet reply has no check interval and an empty
  // text.
  EXPECT_EQ(quiet, (fleet::WaitingAnswer{Kind::Answer, {false, std::nullopt}, {}}));
  EXPECT_EQ(stub.requests_to("/api/v1/desktop/fleet/waiting").back().header("Authorization"),
            "Bearer device-token");

  struct Case {
    StubReply reply;
    Kind kind;
    Want want;
  };
  // The answer has a kind and a text whatever happened, so nothing needs unwrapping. Gone and
  // Refused carry an empty text, and the 403 body is not JSON, yet the kind is still Refused. A
  // 204 is Failed, because this call needs a payload to read.
  const Case cases[] = {
      {StubReply::json(200, R"({"data":{"waiting":true,"check_every":45}})"), Kind::Answer, {""}},
      {StubReply::json(401, "{}"), Kind::Gone, {""}},
      {StubReply::json(403, "garbage"), Kind::Refused, {""}},
      {StubReply::json(500, "{}"), Kind::Failed, {"the company console answered 500 Internal Server Error"}},
      {StubReply::json(200, R"({"data":null})"), Kind::Failed, {std::string(kServerText), true}},
      {StubReply::json(204, ""), Kind::Failed, {std::string(kServerText), true}},
  };
  for (const auto& c : cases) {
    stub.reply("GET", "/api/v1/desktop/fleet/waiting", c.reply);
    auto got = fleet::waiting(*client, "device-token");
    EXPECT_EQ(got.kind, c.kind) << c.reply.body;
    expect_text(got.text, c.want, c.reply.body);
  }
  // The last table row left a 204 scripted for this path, so a good answer has to be set again.
  stub.reply("GET", "/api/v1/desktop/fleet/waiting",
             StubReply::json(200, R"({"data":{"waiting":true,"check_every":45}})"));
  EXPECT_EQ(fleet::waiting(*client, "t").waiting, (app_lib::fleet::Waiting{true, 45}));
  auto far = fleet::waiting(*console_client(closed_base()), "t");
  EXPECT_EQ(far.kind, Kind::Failed);
  EXPECT_TRUE(far.text.starts_with("the company console was not reached: ")) << far.text;
}

}  // namespace
}  // namespace app_lib::api
