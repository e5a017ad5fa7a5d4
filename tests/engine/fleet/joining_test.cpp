// Joining with a key, leaving and the invitation's code, against the
// stand-in console.
#include <gtest/gtest.h>

#include <regex>

#include "engine/fleet/enrollment.h"
#include "engine/fleet/joining.h"
#include "net/api/fleet.h"
#include "net/api/plain.h"
#include "engine/fleet/fleet_db_fixture.h"
#include "store/db/settings.h"
#include "support/api_stub.h"

namespace app_lib::fleet {
namespace {

namespace sq = db::sqlite;
using test_support::ApiStub;
using test_support::StubReply;

class FleetJoining : public testing::FleetDbTest {
 protected:
  void SetUp() override {
    // The base SetUp opens the database and sets up the sealing account; an override does not run
    // it by itself, and db() would have nothing to return.
    FleetDbTest::SetUp();
    auto made = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(made);
    client_ = *made;
  }
  ApiStub stub_;
  std::shared_ptr<api::ApiClient> client_;
};

TEST_F(FleetJoining, KeyIsTrimmedAndCheckedBeforeAnythingIsSent) {
  // The last key is still 101 characters long once its two spaces are trimmed, so it is refused
  // for its length.
  for (const std::string& key : {std::string("   "), std::string(""), std::string(101, 'k') + "  "}) {
    EXPECT_EQ(enroll(db(), *client_, key).error(), kPasteKeyText);
  }
  EXPECT_TRUE(stub_.requests_to("/api/v1/desktop/fleet/enroll").empty());

  // Left-overs of an earlier membership, which joining has to clear. They are checked below as "",
  // a row emptied but still there, where "(none)" would mean no row.
  put(kLastErrorKey, "old failure");
  put(kMemberSinceKey, "2020-01-01T00:00:00Z");
  put(kOwnKey, "true");
  ASSERT_TRUE(enroll(db(), *client_, "  KEY-42 \n"));
  const auto sent = stub_.requests_to("/api/v1/desktop/fleet/enroll");
  ASSERT_EQ(sent.size(), 1u);
  auto body = codec::from_text<EnrollmentRequest>(sent[0].body);
  ASSERT_TRUE(body) << sent[0].body;
  EXPECT_EQ(body->enrollment_key, "KEY-42");
  EXPECT_EQ(body->machine_id.size(), 64u);
  EXPECT_EQ(body->arch, "x86_64");
  EXPECT_EQ(body->install_source, "direct");
  // Looked for in the raw text because only the field's presence matters here, not its value.
  EXPECT_NE(sent[0].body.find(R"("os_version":)"), std::string::npos);

  EXPECT_EQ(device_token(db()), "device-token-1");
  EXPECT_EQ(stored(kOrgNameKey), "Example Ltd");
  EXPECT_EQ(stored(kOwnKey), "");
  EXPECT_EQ(stored(kDeviceIdKey), "dev-1");
  EXPECT_EQ(stored(kLastErrorKey), "");
  EXPECT_EQ(stored(kMemberSinceKey), "");
  EXPECT_TRUE(stored(kEnrolledAtKey).ends_with("+00:00"));
}

TEST_F(FleetJoining, RefusalsLeaveTheStateAsItWas) {
  // Three sources for the failure text: a fixed one for 401, the status line when the body is not
  // JSON, and the console's own message when it sends one.
  const std::pair<StubReply, std::string> cases[] = {
      {StubReply::json(401, "{}"), std::string(api::fleet::kGoneText)},
      {StubReply::text(404, "nope"), "The server refused the request (404 Not Found)."},
      {StubReply::json(400, R"({"message":"That key has expired."})"), "That key has expired."},
  };
  for (const auto& [reply, want] : cases) {
    stub_.reply("POST", "/api/v1/desktop/fleet/enroll", reply);
    EXPECT_EQ(enroll(db(), *client_, "KEY").error(), want);
  }
  EXPECT_EQ(unseal_token(db()), TokenState(NoToken{}));
  // "(none)" rather than "" shows that the row was never written, not written and then cleared.
  EXPECT_EQ(stored(kOrgNameKey), "(none)");
}

TEST_F(FleetJoining, TokenThatCannotBeSealedFailsTheEnrolment) {
  use_account_that_cannot_seal();
  auto joined = enroll(db(), *client_, "KEY");
  ASSERT_FALSE(joined);
  // Only the start is compared, because the reason for the failed sealing follows it.
  EXPECT_TRUE(joined.error().starts_with(
      "Corvantis could not keep the company's enrollment safely on this computer, so it did not join: "))
      << joined.error();
  EXPECT_EQ(stored(kDeviceTokenKey), "(none)");
  EXPECT_EQ(stored(kDeviceTokenSealedKey), "(none)");
  EXPECT_EQ(stored(kOrgNameKey), "(none)");
}

// A token that could never travel in a header is refused when the console
// hands it out, and nothing of the enrolment is kept.
TEST_F(FleetJoining, TokenThatCouldNeverBeSentFailsTheEnrolment) {
  const std::vector<std::string> tokens = {R"(abc\r\nX-Evil: 1)", "abc def", R"(t\u0001k)", R"(t\u00e9k)", "",
                                          std::string(4097, 'k')};
  for (const std::string& token : tokens) {
    stub_.reply("POST", "/api/v1/desktop/fleet/enroll",
                StubReply::json(200, R"({"data":{"device_id":"dev-1","device_token":")" + token +
                                         R"(","organization":{"name":"Example Ltd","own":false},"report_interval_seconds":300}})"));
    auto joined = enroll(db(), *client_, "KEY");
    ASSERT_FALSE(joined) << token;
    EXPECT_EQ(joined.error(), kUnsendableTokenText) << token;
    EXPECT_EQ(unseal_token(db()), TokenState(NoToken{}));
    EXPECT_EQ(stored(kOrgNameKey), "(none)");
    EXPECT_EQ(stored(kDeviceIdKey), "(none)");
  }
  // The counterpart: punctuation such as - . ~ + / and a closing == has to pass, and the refusals
  // before it do not stand in the way of a later join.
  stub_.reply("POST", "/api/v1/desktop/fleet/enroll",
              StubReply::json(200, R"({"data":{"device_id":"dev-1","device_token":"cvnt_A-b.c~d+e/f==",)"
                                   R"("organization":{"name":"Example Ltd","own":false},"report_interval_seconds":300}})"));
  ASSERT_TRUE(enroll(db(), *client_, "KEY"));
  EXPECT_EQ(device_token(db()), "cvnt_A-b.c~d+e/f==");
}

TEST_F(FleetJoining, LeavingTellsTheConsoleWhenItCan) {
  EXPECT_EQ(leave(db(), *client_), std::nullopt);  // nothing to leave: nothing sent
  EXPECT_TRUE(stub_.requests_to("/api/v1/desktop/fleet/leave").empty());

  ASSERT_TRUE(enroll(db(), *client_, "KEY"));
  // A 401 on leaving counts as having left: no message is returned and no error is stored.
  stub_.reply("POST", "/api/v1/desktop/fleet/leave", StubReply::json(401, "{}"));
  EXPECT_EQ(leave(db(), *client_), std::nullopt);
  // The request carries the device token, so it has to be read before the enrolment is cleared.
  EXPECT_EQ(stub_.requests_to("/api/v1/desktop/fleet/leave").back().header("Authorization"),
            "Bearer device-token-1");
  EXPECT_EQ(device_token(db()), std::nullopt);
  EXPECT_EQ(stored(kLastErrorKey), "");
  // Only a digest of the token stays behind once the token itself is gone.
  EXPECT_EQ(tokens_left_list(db()), std::vector<std::string>{token_left_digest("device-token-1")});

  // Joining with a key works again even though the console hands out the same token, whose digest
  // is already on the list of those left.
  ASSERT_TRUE(enroll(db(), *client_, "KEY"));
  stub_.reply("POST", "/api/v1/desktop/fleet/leave", StubReply::json(500, "{}"));
  const std::string want = std::string(kLeftUntoldText) +
                           "The server could not record leaving (500 Internal Server Error).";
  // The computer leaves even when the console fails to record it; the failure is returned and also
  // kept as the last error, while token and company name are cleared.
  EXPECT_EQ(leave(db(), *client_), want);
  EXPECT_EQ(stored(kLastErrorKey), want);
  EXPECT_EQ(device_token(db()), std::nullopt);
  EXPECT_EQ(stored(kOrgNameKey), "");
}

TEST_F(FleetJoining, LeavingWithATokenThatDoesNotOpenChangesNothing) {
  ASSERT_TRUE(enroll(db(), *client_, "KEY"));
  use_account("another");
  // This is the same answer as for a leave that worked, so the two checks below are what show that
  // nothing was sent or cleared.
  EXPECT_EQ(leave(db(), *client_), std::nullopt);
  EXPECT_TRUE(stub_.requests_to("/api/v1/desktop/fleet/leave").empty());
  EXPECT_EQ(stored(kOrgNameKey), "Example Ltd");
}

TEST_F(FleetJoining, InvitationCode) {
  EXPECT_EQ(invitation_code(*client_).error(), kNothingToJoinText);  // signed out: nothing asked
  client_->set_token("stub-token");
  // A 200 with null data means there is no invitation and gives the same text as being signed out.
  const std::pair<StubReply, std::expected<std::string, std::string>> cases[] = {
      {StubReply::json(200, R"({"data":{"organization":{"name":"Acme"},"enrollment_code":"CODE-1"}})"),
       std::string("CODE-1")},
      {StubReply::json(200, R"({"data":null})"), std::unexpected(std::string(kNothingToJoinText))},
      {StubReply::json(401, "{}"), std::unexpected(std::string(api::fleet::kGoneText))},
      {StubReply::json(403, R"({"message":"Not for you."})"), std::unexpected(std::string("Not for you."))},
  };
  for (const auto& [reply, want] : cases) {
    stub_.reply("GET", "/api/v1/desktop/fleet/assignment", reply);
    EXPECT_EQ(invitation_code(*client_), want) << reply.body;
  }
}

}  // namespace
}  // namespace app_lib::fleet
