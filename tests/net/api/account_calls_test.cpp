// Each account call's answers against the stand-in server, as tables: the good
// answer, the server's refusals, bodies that do not read, 401 where a call
// treats it as a sign-in that is over, and no answer at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "app/auth/avatar.h"
#include "app/commands/cloud.h"
#include "net/api/account.h"
#include "net/api/auth.h"
#include "net/api/breaches.h"
#include "net/api/checkin.h"
#include "net/api/fleet.h"
#include "net/api/log_capture.h"
#include "net/api/plain.h"
#include "net/api/reply_texts.h"
#include "net/api/session.h"
#include "net/api/web_protection.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::api {
namespace {

using test_support::ApiStub;
using test_support::StubReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A failed creation is reported with EXPECT, since ASSERT works only in functions returning void,
// and then yields a null client. The optional ca file lets a test trust its own root certificate.
std::shared_ptr<ApiClient> account_client(const std::string& base,
                                          std::optional<std::filesystem::path> ca = {}) {
  auto client = ApiClient::create(std::nullopt, false, {.base_url = base, .ca_file = std::move(ca)});
  EXPECT_TRUE(client);
  return client ? *client : nullptr;
}

using reply_texts::closed_base;
using reply_texts::with_reference;

// Signing out counts as done on any of the success rows whatever the body holds, and also on 401,
// where the server no longer knows the session. Other refusals become a text with the status.
TEST(AccountCalls, SessionEnd) {
  ApiStub stub;
  struct Case {
    StubReply reply;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {StubReply::json(204, ""), std::nullopt},
      {StubReply::json(200, "not even json"), std::nullopt},
      {StubReply::json(401, R"({"message":"gone"})"), std::nullopt},
      {StubReply::json(500, "{}"), "Sign-out refused (500 Internal Server Error)"},
      {StubReply::json(403, "{}"), "Sign-out refused (403 Forbidden)"},
  };
  auto client = account_client(stub.base_url());
  for (const auto& c : cases) {
    stub.reply("DELETE", "/api/v1/desktop/session", c.reply);
    auto ended = session::end(*client, "tok");
    // Success is mapped to nullopt so that one comparison covers both outcomes.
    EXPECT_EQ(ended ? std::nullopt : std::optional(ended.error().text), c.error) << c.reply.status;
  }
  const auto seen = stub.requests_to("/api/v1/desktop/session");
  EXPECT_EQ(seen.back().method, "DELETE");
  EXPECT_EQ(seen.back().header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.back().body, "");

  // An address that cannot be reached is an error but not a time-out; callers can tell the two
  // apart by the timed_out flag.
  auto far = session::end(*account_client(closed_base()), "tok");
  ASSERT_FALSE(far);
  EXPECT_THAT(far.error().text, StartsWith("Network error: error sending request for url"));
  EXPECT_FALSE(far.error().timed_out);
  StubReply slow = StubReply::json(204, "");
  // The reply is held back for five seconds while the call allows 200 ms, so the call's own limit
  // has to end it.
  slow.delay = std::chrono::seconds(5);
  stub.reply("DELETE", "/api/v1/desktop/session", slow);
  auto late = session::end(*client, "tok", std::chrono::milliseconds(200));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().timed_out);
}

TEST(AccountCalls, PasswordSignIn) {
  ApiStub stub;
  auto client = account_client(stub.base_url());
  auto good = commands::cloud::api_login(*client, "ada@example.test", "correct horse");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, "Ada Lovelace");
  // api_login returns only the user's name; the token it received is left in the client for later
  // calls.
  EXPECT_EQ(client->token(), stub.accepted_tokens().back());
  const auto sent = stub.requests_to("/api/v1/auth/login").back();
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  // The comparison stops at the opening quote of device_name, because its value depends on the
  // computer running the test.
  EXPECT_THAT(sent.body,
              StartsWith(R"({"email":"ada@example.test","password":"correct horse","device_name":")"));

  // A known token is put in first, so the loop can show that a failed sign-in leaves the earlier
  // one in place.
  client->set_token("kept");
  struct Case {
    StubReply reply;
    std::string error;
  };
  // The columns follow from the bodies. A missing field is noticed at the end of its object, and
  // the body without a token is 40 characters long. In the next row the text up to and including
  // -1 is 28 characters, which is where the bad number ends.
  const Case cases[] = {
      {StubReply::text(401, "invalid credentials"), "Login failed (401 Unauthorized): invalid credentials"},
      {StubReply::json(200, R"({"user":{"id":1,"name":"A","email":"E"}})"),
       "Parse error: error decoding response body: missing field `token` at line 1 column 40"},
      {StubReply::json(200, R"({"token":"t","user":{"id":-1,"name":"A","email":"E"}})"),
       "Parse error: error decoding response body: invalid value: integer `-1`, expected u64 at line 1 "
       "column 28"},
      {StubReply::json(200, ""),
       "Parse error: error decoding response body: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    stub.reply("POST", "/api/v1/auth/login", c.reply);
    auto refused = commands::cloud::api_login(*client, "a", "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(client->token(), "kept");
  }
  // A further key is read past.
  stub.reply("POST", "/api/v1/auth/login",
             StubReply::json(200, R"({"token":"t2","expires":3600,"user":{"id":7,"name":"A","email":"E"}})"));
  // The unknown key expires does not make the body unreadable; only the token and the user are
  // kept.
  EXPECT_EQ(auth::login(*client, {"a", "b", "c"}), (AuthResponse{"t2", {7, "A", "E"}}));
  EXPECT_THAT(commands::cloud::api_login(*account_client(closed_base()), "a", "b").error(),
              StartsWith("Network error: "));
}

// The two calls read the same profile but report trouble differently: profile explains why there
// is no id, while two_factor_enabled answers nullopt for a refusal, an unreadable body or a
// missing setting.
TEST(AccountCalls, ProfileIdAndTwoFactor) {
  ApiStub stub;
  auto client = account_client(stub.base_url());
  struct Case {
    StubReply reply;
    std::expected<std::string, std::string> id;
    std::optional<bool> two_factor;
  };
  const auto no_account = std::unexpected(std::string("The profile names no account."));
  // An id may be a number or a string and comes back as text, so 42 becomes "42". An empty string,
  // null or false reads correctly but names no account, whereas an absent id is a decoding error
  // with its position: {"data":{} ends at column 10.
  const Case cases[] = {
      {StubReply::json(200, R"({"data":{"id":42,"two_factor_enabled":true}})"), "42", true},
      {StubReply::json(200, R"({"data":{"id":"a-17","two_factor_enabled":false,"x":[[{}]]}})"), "a-17",
       false},
      {StubReply::json(200, R"({"data":{"id":"","two_factor_enabled":null}})"), no_account, std::nullopt},
      {StubReply::json(200, R"({"data":{"id":null}})"), no_account, std::nullopt},
      {StubReply::json(200, R"({"data":{"id":false}})"), no_account, std::nullopt},
      {StubReply::json(200, R"({"data":{}})"),
       std::unexpected(
           std::string("Unreadable profile: error decoding response body: missing field `id` at line 1 "
                       "column 10")),
       std::nullopt},
      {StubReply::json(200, R"({})"),
       std::unexpected(std::string(
           "Unreadable profile: error decoding response body: missing field `data` at line 1 column 2")),
       std::nullopt},
      {StubReply::json(401, R"({"message":"Unauthenticated."})"),
       std::unexpected(std::string("Profile refused (401 Unauthorized)")), std::nullopt},
  };
  // Each row is asked twice, because both calls send their own request to the same path.
  for (const auto& c : cases) {
    stub.reply("GET", "/api/v1/user/profile", c.reply);
    EXPECT_EQ(account::profile(*client, "tok"), c.id) << c.reply.body;
    EXPECT_EQ(account::two_factor_enabled(*client, "tok"), c.two_factor) << c.reply.body;
  }
  const auto seen = stub.requests_to("/api/v1/user/profile").back();
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  auto far = account_client(closed_base());
  EXPECT_THAT(account::profile(*far, "tok").error(), StartsWith("Network error: "));
  // Unknown stays distinct from false, so a lost connection is not shown as two-factor being
  // switched off.
  EXPECT_EQ(account::two_factor_enabled(*far, "tok"), std::nullopt);
}

TEST(AccountCalls, CheckIn) {
  ApiStub stub;
  // Once a token is registered the stub judges check-ins by it, which is how the token "other"
  // further down gets its 401 without a prepared reply.
  stub.accept_token("tok");
  auto client = account_client(stub.base_url());
  // The empty optionals are not all written alike: os_name and os_version are sent as null, while
  // the last one is left out of the body altogether.
  const CheckIn body{"DESK", std::nullopt, std::nullopt, "0.4.18", std::nullopt};
  EXPECT_TRUE(checkin::send(*client, "tok", body));
  EXPECT_EQ(stub.requests_to("/api/v1/desktop/check-in").back().body,
            R"({"device_name":"DESK","os_name":null,"os_version":null,"app_version":"0.4.18"})");
  EXPECT_EQ(checkin::send(*client, "other", body),
            std::unexpected(std::string("Check-in refused (401 Unauthorized)")));
  // The prepared reply goes before the stub's token check, so even the accepted token now gets a
  // 500.
  stub.reply("POST", "/api/v1/desktop/check-in", StubReply::json(500, "{}"));
  EXPECT_EQ(checkin::send(*client, "tok", body),
            std::unexpected(std::string("Check-in refused (500 Internal Server Error)")));
  EXPECT_THAT(checkin::send(*account_client(closed_base()), "tok", body).error(),
              StartsWith("Network error: "));
}

TEST(AccountCalls, CompanyAssignment) {
  ApiStub stub;
  auto client = account_client(stub.base_url());
  // No token: nothing is sent.
  auto signed_out = fleet::assignment(*client);
  // Being signed out is a success with no assignment, not an error.
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(*signed_out, std::nullopt);
  EXPECT_TRUE(stub.requests_to("/api/v1/desktop/fleet/assignment").empty());

  client->set_token("tok");
  using Kind = fleet::FleetError::Kind;
  // With no kind the call must succeed and assignment is compared, where nullopt means that no
  // company is assigned. With a kind the call must fail and assignment is not looked at.
  struct Case {
    StubReply reply;
    std::optional<app_lib::fleet::Assignment> assignment;
    std::optional<Kind> kind;
    std::string text;  // the exact text, or the text before its reference for Failed
  };
  // Data that is null or absent means no assignment, and flags missing from the body read as
  // false. A refusal shows the server's own message when there is one, even an empty one; with no
  // readable message it falls back to a sentence built from the status. A 503 or an unreadable
  // body gets the general server text instead.
  const Case cases[] = {
      {StubReply::json(401, "{}"), std::nullopt, Kind::Gone, std::string(fleet::kGoneText)},
      {StubReply::json(200, R"({"data":null})"), std::nullopt, std::nullopt, ""},
      {StubReply::json(200, R"({})"), std::nullopt, std::nullopt, ""},
      {StubReply::json(200, R"({"data":{"organization":{"name":"Acme"},"enrollment_code":"c","invite":true}})"),
       app_lib::fleet::Assignment{{"Acme", false}, "c", false, false, true}, std::nullopt, ""},
      {StubReply::json(200, R"({"data":{"organization":"Acme"}})"), std::nullopt, Kind::Unreadable,
       std::string(kServerText)},
      {StubReply::json(403, R"({"message":"not allowed"})"), std::nullopt, Kind::Refused, "not allowed"},
      {StubReply::json(403, R"({"message":""})"), std::nullopt, Kind::Refused, ""},
      {StubReply::json(403, ""), std::nullopt, Kind::Refused,
       "The server refused the request (403 Forbidden)."},
      {StubReply::json(404, "<html>"), std::nullopt, Kind::Refused,
       "The server refused the request (404 Not Found)."},
      {StubReply::json(503, "{}"), std::nullopt, Kind::Failed, std::string(kServerText)},
      {StubReply::json(200, R"({"data":)"), std::nullopt, Kind::Unreadable, std::string(kServerText)},
  };
  for (const auto& c : cases) {
    stub.reply("GET", "/api/v1/desktop/fleet/assignment", c.reply);
    auto got = fleet::assignment(*client);
    if (!c.kind) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a successful answer.
      ASSERT_TRUE(got) << c.reply.body << " " << got.error().text;
      EXPECT_EQ(*got, c.assignment) << c.reply.body;
      continue;
    }
    ASSERT_FALSE(got) << c.reply.body;
    EXPECT_EQ(got.error().kind, *c.kind) << c.reply.body;
    // These texts end in a reference that differs from call to call, so they cannot be compared
    // for equality.
    if (*c.kind == Kind::Failed || *c.kind == Kind::Unreadable) {
      EXPECT_TRUE(with_reference(got.error().text, c.text)) << got.error().text;
    } else {
      EXPECT_EQ(got.error().text, c.text);
    }
  }
  // requests_to finds requests by path alone; the query shows up in target, and own=1 has to be
  // part of it.
  EXPECT_EQ(stub.requests_to("/api/v1/desktop/fleet/assignment").back().target,
            "/api/v1/desktop/fleet/assignment?own=1");
  EXPECT_EQ(stub.requests_to("/api/v1/desktop/fleet/assignment").back().header("Authorization"),
            "Bearer tok");
  auto far = account_client(closed_base());
  // Without a token the call would return early, as at the top of this test, and never try the
  // closed address.
  far->set_token("tok");
  auto unreached = fleet::assignment(*far);
  ASSERT_FALSE(unreached);
  EXPECT_TRUE(with_reference(unreached.error().text, kCouldNotReachText)) << unreached.error().text;
}

// fleet::send hands a 404 back as an ordinary answer for the caller to interpret, but turns a 502
// into an error that keeps the status. A server that cannot be reached is a third case with its
// own kind.
TEST(AccountCalls, ConsoleSend) {
  ApiStub stub;
  auto client = account_client(stub.base_url());
  stub.reply("GET", "/api/v1/desktop/fleet/waiting", StubReply::json(404, R"({"message":"no"})"));
  auto answered = fleet::send(*client, Request::get(client->url("/api/v1/desktop/fleet/waiting")));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status.code, 404);
  EXPECT_EQ(fleet::refusal_text(*answered), "no");
  stub.reply("GET", "/api/v1/desktop/fleet/waiting", StubReply::json(502, "{}"));
  auto server = fleet::send(*client, Request::get(client->url("/api/v1/desktop/fleet/waiting")));
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().kind, fleet::FleetSendError::Kind::Answered);
  EXPECT_EQ(server.error().status.code, 502);
  LogCapture log;
  auto far = account_client(closed_base());
  auto refused = fleet::send(*far, Request::get(far->url("/x")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, fleet::FleetSendError::Kind::NotReached);
  // The text is the plain transport error including the address, with no reference added.
  EXPECT_THAT(refused.error().text, StartsWith("error sending request for url (" + far->url("/x") + "): "));
  // Not reaching the server leaves no warning in the log; the caller gets the reason in the error.
  EXPECT_TRUE(log.starting("warning app_lib::api::plain ").empty());
}

TEST(AccountCalls, BreachWatchStatus) {
  ApiStub stub;
  auto client = account_client(stub.base_url());
  const auto signed_out = breaches::signed_out();
  // With no token the answer is the signed-out status, given without a request.
  EXPECT_EQ(breaches::status(*client), signed_out);
  EXPECT_TRUE(stub.requests_to("/api/v1/desktop/breaches").empty());
  client->set_token("tok");

  breach_watch::BreachStatus checked;
  checked.state = "checked";
  // The reference flag says whether the error carries one; logged is looked at only in that case,
  // because a reference belongs to exactly one warning in the log.
  struct Case {
    StubReply reply;
    std::expected<breach_watch::BreachStatus, std::string> status;  // error: the text before any reference
    bool reference = false;
    std::string logged;  // a part of the warning
  };
  // A 401 is a normal signed-out status rather than an error. Unlike the company assignment, an
  // answer without data is a fault here. The 503 row gives the server text with no reference,
  // while the 404 row has one and logs its status.
  const Case cases[] = {
      {StubReply::json(401, "{}"), signed_out},
      {StubReply::json(200, R"({"data":{"state":"checked"},"message":null})"), checked},
      {StubReply::json(200, R"({})"), std::unexpected(std::string(kServerText)), true,
       "breach watch: an answer without data"},
      {StubReply::json(200, R"({"data":null})"), std::unexpected(std::string(kServerText)), true,
       "an answer without data"},
      {StubReply::json(200, R"({"data":{"state":"checked","breaches":[{"domain":"x"}]}})"),
       std::unexpected(std::string(kServerText)), true, "missing field `id`"},
      {StubReply::json(503, "{}"), std::unexpected(std::string(kServerText))},
      {StubReply::json(404, "{}"), std::unexpected(std::string(kServerText)), true, "404 Not Found"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row keeps the count of one warning from including those of earlier
    // rows.
    LogCapture log;
    stub.reply("GET", "/api/v1/desktop/breaches", c.reply);
    auto got = breaches::status(*client);
    if (c.status) {
      EXPECT_EQ(got, c.status) << c.reply.body;
      continue;
    }
    ASSERT_FALSE(got) << c.reply.body;
    if (c.reference) {
      EXPECT_TRUE(with_reference(got.error(), c.status.error())) << got.error();
      const auto warnings = log.starting("warning app_lib::api::plain ");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_THAT(warnings[0], HasSubstr(c.logged));
      // The warning opens with the same six characters that close the shown text, so a reported
      // error can be found in the log. The text has one more character after them: with 50
      // characters, the six start at 43 and end at 48, leaving out the last at 49.
      EXPECT_EQ(warnings[0].substr(0, 6), got.error().substr(got.error().size() - 7, 6));
    } else {
      EXPECT_EQ(got.error(), c.status.error());
    }
  }
  EXPECT_EQ(stub.requests_to("/api/v1/desktop/breaches").back().header("Accept"), "application/json");
  // The address is closed, yet the answer is signed_out, which shows again that a client without a
  // token does not try the network.
  EXPECT_EQ(breaches::status(*account_client(closed_base())), signed_out);
  auto far = account_client(closed_base());
  far->set_token("tok");
  // Here the could-not-reach text stands alone, unlike the one from fleet::assignment, which has a
  // reference after it.
  EXPECT_EQ(breaches::status(*far), std::unexpected(std::string(kCouldNotReachText)));
}

// A server whose certificate chains to a root this computer does not trust:
// the console and breach-watch calls give the certificate sentence with its
// reference, never the could-not-reach one or a bare chain.
TEST(AccountCalls, AnUntrustedCertificateIsNamedAsSuch) {
  test_support::TempFolder temp;
  auto trusted = test_support::TestCa::make("Corvantis Trusted Root");
  auto stranger = test_support::TestCa::make("Corvantis Stranger Root");
  trusted.certificate().write_cert_pem(temp / "root.pem");
  // The server's certificate comes from the stranger root, while the client is given only the
  // trusted one, so the handshake has to fail.
  ApiStub stub(ApiStub::Options::loopback_tls(stranger, "console"));
  auto client = account_client(stub.base_url(), temp / "root.pem");
  client->set_token("tok");

  auto sent = fleet::send(*client, Request::get(client->url("/api/v1/desktop/fleet/waiting")));
  ASSERT_FALSE(sent);
  // The kind is Failed and not NotReached, since a server did respond; callers that treat
  // NotReached as being offline must not do so here.
  EXPECT_EQ(sent.error().kind, fleet::FleetSendError::Kind::Failed);
  EXPECT_TRUE(with_reference(sent.error().text, kCertificateText)) << sent.error().text;
  auto assigned = fleet::assignment(*client);
  ASSERT_FALSE(assigned);
  EXPECT_EQ(assigned.error().kind, fleet::FleetError::Kind::Failed);
  EXPECT_TRUE(with_reference(assigned.error().text, kCertificateText)) << assigned.error().text;
  auto breach = breaches::status(*client);
  ASSERT_FALSE(breach);
  EXPECT_TRUE(with_reference(breach.error(), kCertificateText)) << breach.error();
  // The handshake breaks off before any request is sent, so the token never reaches this server.
  EXPECT_TRUE(stub.requests().empty());
}

TEST(AccountCalls, AvatarPicture) {
  test_support::TempFolder temp;
  auto root = test_support::TestCa::make("Corvantis Test Root");
  root.certificate().write_cert_pem(temp / "root.pem");
  // The stub has to speak TLS because avatar_data_url refuses plain http addresses.
  ApiStub pictures(ApiStub::Options::loopback_tls(root, "pictures"));
  auto client = account_client(pictures.base_url(), temp / "root.pem");
  // The client holds a token so that the check for a missing Authorization header means something:
  // the picture host must not receive it.
  client->set_token("secret");
  // Sets the picture's type and body, then fetches it through the client's http part; nullopt
  // means the picture was not taken.
  auto picture = [&](std::string type, std::string body) {
    StubReply reply = StubReply::json(200, std::move(body));
    reply.content_type = std::move(type);
    pictures.reply("GET", "/a.png", reply);
    return app_lib::auth::avatar_data_url(pictures.base_url() + "/a.png", client->http());
  };
  // The type is put in lower case and loses its parameter. The four bytes become eight characters,
  // two of them padding.
  EXPECT_EQ(picture("IMAGE/PNG; charset=binary", "\x89PNG"), "data:image/png;base64,iVBORw==");
  EXPECT_EQ(pictures.requests().back().header("Authorization"), std::nullopt);
  // Exactly the most bytes is taken, one more is not.
  auto largest = picture("image/webp", std::string(app_lib::auth::kAvatarMaxBytes, 'w'));
  ASSERT_TRUE(largest);
  // Three letters w encode as d3d3, so the body was encoded from its first byte.
  EXPECT_THAT(*largest, StartsWith("data:image/webp;base64,d3d3"));
  // Base64 writes 4 characters for every started group of 3 bytes. 699052 characters are 174763
  // groups, so this number holds only for a limit between 524287 and 524289 bytes and has to
  // change along with kAvatarMaxBytes.
  EXPECT_EQ(largest->size(), std::string_view("data:image/webp;base64,").size() + 699052);
  EXPECT_EQ(picture("image/webp", std::string(app_lib::auth::kAvatarMaxBytes + 1, 'w')), std::nullopt);
  // A type that is not a picture, an empty body and a type with a control character in it are each
  // turned down, although the status is 200.
  EXPECT_EQ(picture("text/html", "<html>"), std::nullopt);
  EXPECT_EQ(picture("image/png", ""), std::nullopt);
  EXPECT_EQ(picture("image/png\x7f", "x"), std::nullopt);
  pictures.reply("GET", "/a.png", StubReply::json(404, "x"));
  EXPECT_EQ(app_lib::auth::avatar_data_url(pictures.base_url() + "/a.png", client->http()), std::nullopt);
  // Only https addresses are fetched.
  const auto asked = pictures.requests().size();
  EXPECT_EQ(app_lib::auth::avatar_data_url("http://127.0.0.1:" + std::to_string(pictures.port()) + "/a.png",
                                           client->http()),
            std::nullopt);
  EXPECT_EQ(app_lib::auth::avatar_data_url("", client->http()), std::nullopt);
  EXPECT_EQ(app_lib::auth::avatar_data_url("https://[not a url", client->http()), std::nullopt);
  // The unchanged count shows that the addresses above were turned down before any request went
  // out.
  EXPECT_EQ(pictures.requests().size(), asked);
}

TEST(AccountCalls, ListAnswersAreCapped) {
  ApiStub stub;
  auto client = account_client(stub.base_url());
  // Asks for the list with a known tag and returns what read_list makes of the answer. Sending and
  // reading are separate steps: the cap and a broken transfer show up only in the second.
  auto read = [&](StubReply reply) {
    stub.reply("GET", "/list", std::move(reply));
    auto answer = client->send(web_protection::list_request(client->url("/list"), "\"v1\""));
    EXPECT_TRUE(answer);
    return web_protection::read_list(*answer);
  };
  const std::string too_large = "the list is larger than 32 MB";
  // One byte over the cap is enough to be refused.
  EXPECT_EQ(read(StubReply::json(200, std::string(web_protection::kListCap + 1, 'x'))),
            std::unexpected(too_large));
  StubReply unannounced = StubReply::json(200, std::string(web_protection::kListCap + 1, 'x'));
  // A chunked reply does not announce its length, so the cap also has to hold while the body is
  // being read.
  unannounced.chunked = true;
  EXPECT_EQ(read(unannounced), std::unexpected(too_large));
  // Exactly the cap is still accepted. The body is no JSON, which shows that read_list hands the
  // bytes on without parsing them.
  StubReply whole = StubReply::json(200, std::string(web_protection::kListCap, 'x'));
  whole.headers = {{"ETag", "\"v2\""}};
  auto kept = read(whole);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->body.size(), web_protection::kListCap);
  EXPECT_EQ(kept->etag, "\"v2\"");
  // The tag goes out with its quotes, just as it was passed in.
  EXPECT_EQ(stub.requests_to("/list").back().header("If-None-Match"), "\"v1\"");

  StubReply odd_tag = StubReply::json(200, "[]");
  // A tag with bytes outside ASCII is dropped, but the list itself is kept; it only means there is
  // no tag to send next time.
  odd_tag.headers = {{"ETag", "\"v\xC3\xA9\""}};
  EXPECT_EQ(read(odd_tag), (web_protection::ListAnswer{"[]", std::nullopt}));
  StubReply empty = StubReply::json(200, "");
  // A weak tag with a tab inside comes back unchanged, and an empty list body is not an error.
  empty.headers = {{"ETag", "W/\"e\"\t1"}};
  EXPECT_EQ(read(empty), (web_protection::ListAnswer{"", "W/\"e\"\t1"}));
  StubReply cut = StubReply::json(200, std::string(4096, 'x'));
  // The reply stalls for five seconds against a client limit of 300 ms. The send still succeeds
  // because the headers arrive, and the failure surfaces while the body is read.
  cut.stall = std::chrono::seconds(5);
  auto quick = ApiClient::create(std::nullopt, false,
                                 {.base_url = stub.base_url(), .timeout = std::chrono::milliseconds(300)});
  stub.reply("GET", "/list", cut);
  auto answer = (*quick)->send(web_protection::list_request((*quick)->url("/list")));
  ASSERT_TRUE(answer);
  EXPECT_THAT(web_protection::read_list(*answer).error(), StartsWith("the list did not arrive whole: "));
}

TEST(AccountCalls, AListsCapCountsItsTextNotItsSpacing) {
  ApiStub stub;
  auto client = account_client(stub.base_url());
  auto read = [&](StubReply reply) {
    stub.reply("GET", "/list", std::move(reply));
    auto request = web_protection::list_request(client->url("/list"));
    // With this set, white space outside strings is removed before the body is measured against
    // the cap.
    request.drop_json_spacing = true;
    auto answer = client->send(request);
    EXPECT_TRUE(answer);
    return web_protection::read_list(*answer);
  };
  // Spacing around the tokens goes; the spacing inside a string stays.
  const std::string name(20u << 20, 'a');
  // Name and spacing are 20 MiB each: together they exceed the cap, but the name alone stays below
  // it.
  const std::string spacing(20u << 20, ' ');
  // Spaces, tabs, line feeds and carriage returns all occur between tokens, and the space in "v 1"
  // sits inside a string where it must survive.
  const std::string spaced = "{\n  \"data\": {\"version\" :\t\"v 1\",\r\n \"names\": [ 1 , 2 ], \"name\": \"" + name +
                             "\"" + spacing + "}\n}\n";
  // Makes sure the raw body really is over the cap; otherwise the loop below would pass even if
  // the spacing were counted.
  ASSERT_GT(spaced.size(), web_protection::kListCap);
  const std::string compact = "{\"data\":{\"version\":\"v 1\",\"names\":[1,2],\"name\":\"" + name + "\"}}";
  // Both ways of sending matter: an announced length above the cap must not lead to a refusal by
  // itself, since the text may shrink below it.
  for (const bool chunked : {false, true}) {
    StubReply reply = StubReply::json(200, spaced);
    reply.chunked = chunked;
    auto kept = read(reply);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->body, compact);
  }
  // What is left after the spacing still counts against the cap.
  StubReply over = StubReply::json(200, "\"" + std::string(web_protection::kListCap, 'b') + "\"   ");
  // After the three spaces are gone the string and its two quotes remain, which is two bytes over
  // the cap.
  EXPECT_EQ(read(over), std::unexpected(std::string("the list is larger than 32 MB")));
}

}  // namespace
}  // namespace app_lib::api
