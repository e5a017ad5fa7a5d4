// The cloud look-ups against the stand-in server: hash verdicts (one request;
// the scanners' batches are engine/cloud's), the latest model and signatures,
// and the threat-database facts with every failure sentence and its log line.
#include "net/api/threat.h"

#include <gtest/gtest.h>

#include <regex>

#include "net/api/log_capture.h"
#include "net/api/plain.h"
#include "net/api/updates.h"
#include "support/api_stub.h"

namespace app_lib::api {
namespace {

using test_support::ApiStub;
using test_support::StubReply;

// Checks hash look-ups, the latest-release check and the threat-database facts, both in what they
// send and in what they return. A test starts a stub, points a client at it, calls the function
// and then compares the result and the recorded requests. Failures are produced by scripted
// statuses and bodies, by replies held back past the client's time-out, and by a port where
// nothing listens. The last test also captures the log and ties each failure sentence to its line.
std::shared_ptr<ApiClient> client_for(const std::string& base,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto client = ApiClient::create(std::nullopt, false, {.base_url = base, .timeout = timeout});
  EXPECT_TRUE(client);
  return client ? *client : nullptr;
}

std::string hash_of(std::size_t i) {
  std::string h = std::to_string(i);
  return std::string(64 - h.size(), '0') + h;
}

TEST(ThreatLookup, SendsTheHashesAndReadsTheVerdicts) {
  ApiStub stub;
  stub.know_threat(hash_of(2), "EICAR-Test-File", "high", "Test");
  auto client = client_for(stub.base_url());

  auto none = threat::lookup(*client, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // An empty list must not reach the server at all. This has to be checked before the first real
  // look-up, since it asks for no requests of any kind.
  EXPECT_TRUE(stub.requests().empty());

  // The first hash is repeated to show that duplicates are kept: three hashes go out and three
  // verdicts come back, in the same order.
  const std::vector<std::string> hashes = {hash_of(1), hash_of(2), hash_of(1)};
  auto signed_out = threat::lookup(*client, hashes);
  ASSERT_TRUE(signed_out) << signed_out.error();
  EXPECT_EQ(*signed_out,
            (std::vector<ThreatLookupResult>{{hash_of(1), false, {}, {}, {}},
                                             {hash_of(2), true, "EICAR-Test-File", "high", "Test"},
                                             {hash_of(1), false, {}, {}, {}}}));
  client->set_token("tok");
  ASSERT_TRUE(threat::lookup(*client, hashes));

  const auto seen = stub.requests_to("/api/v1/desktop/threat/lookup");
  // Two requests, not three, since the empty look-up sent nothing. The first was made signed out
  // and the second with the token, which the header checks below rely on.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body,
            R"({"hashes":[")" + hash_of(1) + R"(",")" + hash_of(2) + R"(",")" + hash_of(1) + R"("]})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok");
}

TEST(ThreatLookup, FailureTexts) {
  const std::vector<std::string> hashes = {hash_of(1)};
  struct Case {
    StubReply reply;
    // The star is a marker of this table and not part of the text.
    std::string want;  // the whole text, or its beginning when it ends in "*"
  };
  // The answer's body is added after the status, so an empty body leaves the text ending in a
  // colon and a space. A long body is cut: of 300 characters, 200 remain, followed by an ellipsis.
  // A 200 can still fail, either because the body is an object and not a list, or because it is
  // larger than the client's limit.
  const Case cases[] = {
      {StubReply::text(503, "busy"), "Hash lookup failed (503 Service Unavailable): busy"},
      {StubReply::text(500, ""), "Hash lookup failed (500 Internal Server Error): "},
      {StubReply::text(404, std::string(300, 'x')),
       "Hash lookup failed (404 Not Found): " + std::string(200, 'x') + "…"},
      {StubReply::json(200, R"({"hash":"h","known":false})"),
       "Parse error: error decoding response body: invalid type: map, expected a sequence at line 1 column "
       "0"},
      {StubReply::oversized(kDefaultMaxBodyBytes + 10),
       "Parse error: error reading the body of the answer from url*"},
  };
  ApiStub stub;
  auto client = client_for(stub.base_url());
  for (const auto& c : cases) {
    stub.reply("POST", "/api/v1/desktop/threat/lookup", c.reply);
    auto got = threat::lookup(*client, hashes);
    ASSERT_FALSE(got) << c.want;
    if (c.want.ends_with('*')) {
      EXPECT_TRUE(got.error().starts_with(c.want.substr(0, c.want.size() - 1))) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.want);
    }
  }
  auto refused =
      threat::lookup(*client_for("http://127.0.0.1:" + std::to_string(ApiStub::closed_port())), hashes);
  ASSERT_FALSE(refused);
  // Compared only up to the port, which is chosen while the test runs.
  EXPECT_TRUE(refused.error().starts_with("Network error: error sending request for url (http://127.0.0.1:"))
      << refused.error();
}

TEST(LatestRelease, AsksWithTheCurrentVersion) {
  ApiStub stub;
  auto client = client_for(stub.base_url());

  // The result has three layers: the call may fail, a successful call may have nothing newer, and
  // an update is one of two record types. The checks below unwrap them in that order, so a failure
  // shows which layer was wrong.
  auto model = updates::latest(*client, updates::Kind::Model, "1.4.0");
  ASSERT_TRUE(model) << model.error();
  ASSERT_TRUE(*model);
  ASSERT_TRUE(std::holds_alternative<ModelUpdate>(**model));
  EXPECT_EQ(std::get<ModelUpdate>(**model).version, "1.5.0");
  EXPECT_EQ(stub.requests().back().target, "/api/v1/desktop/models/latest?current=1.4.0");

  // Asking with the version the stub already offers succeeds with an empty result. Having no
  // update is not an error.
  auto same = updates::latest(*client, updates::Kind::Model, "1.5.0");
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);

  // A version with characters that would change the request goes encoded.
  auto odd = updates::latest(*client, updates::Kind::Signatures, "1 beta&channel=x#y");
  ASSERT_TRUE(odd) << odd.error();
  ASSERT_TRUE(*odd);
  EXPECT_TRUE(std::holds_alternative<SignatureUpdate>(**odd));
  // The space, ampersand, equals sign and hash are encoded. Unencoded, the ampersand would add a
  // channel parameter and the hash would cut off the rest as a fragment.
  EXPECT_EQ(stub.requests().back().target,
            "/api/v1/desktop/signatures/latest?current=1%20beta%26channel%3Dx%23y");

  client->set_token("tok");
  stub.reply("GET", "/api/v1/desktop/models/latest", StubReply::json(200, ""));
  // An empty body with status 200 is a parse error and must not be taken for "no update".
  EXPECT_EQ(updates::latest(*client, updates::Kind::Model, "1.4.0"),
            std::unexpected(std::string(
                "Parse error: error decoding response body: EOF while parsing a value at line 1 column 0")));
  EXPECT_EQ(stub.requests().back().header("Authorization"), "Bearer tok");
  stub.reply("GET", "/api/v1/desktop/signatures/latest", StubReply::text(404, "no such channel"));
  EXPECT_EQ(updates::latest(*client, updates::Kind::Signatures, "1"),
            std::unexpected(std::string("Signature update check failed (404 Not Found): no such channel")));
  // The same path is scripted again, so this reply takes the place of the empty body set above.
  stub.reply("GET", "/api/v1/desktop/models/latest", StubReply::text(502, "gateway"));
  EXPECT_EQ(updates::latest(*client, updates::Kind::Model, "1"),
            std::unexpected(std::string("Model update check failed (502 Bad Gateway): gateway")));
}

TEST(ThreatDatabaseFacts, ReadsTheHealthAnswer) {
  ApiStub stub;
  auto client = client_for(stub.base_url());
  // The token is set so that the missing Authorization header below shows a choice of the call and
  // not merely a signed-out client.
  client->set_token("tok");
  auto facts = threat::health(*client);
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(*facts, (threat_db::ThreatDatabase{1234567, "2024-05-01T09:30:00Z"}));
  const auto seen = stub.requests_to("/api/health");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[0].header("Accept"), std::nullopt);
}

// Every sentence of a failed call, from real failed calls, with the log line
// that goes with it: no reference and an information line, or a reference
// that begins the warning.
TEST(ThreatDatabaseFacts, FailureSentencesAndTheirLogLines) {
  const std::string server(kServerText);
  const std::string unreachable(kCouldNotReachText);
  // A row is judged by the sentence and by the log line together, because the two must agree on
  // whether there is a reference.
  struct Case {
    const char* name;
    std::optional<StubReply> reply;  // none: nothing listens
    std::string text;                // without the reference
    bool referenced;
    std::string logged;  // the log line after its level, target and reference; "*" ends a prefix
    // For text in the middle or at the end of a line whose earlier part varies, such as a port.
    // Left empty it is found in every string, so the check passes.
    std::string contains = {};
  };
  // Held back 10 seconds against a 500 millisecond time-out, so no answer arrives in time and the
  // server counts as unreached.
  StubReply slow = StubReply::json(200, "{}");
  slow.delay = std::chrono::seconds(10);
  // Here the time-out strikes while the body is being read. The server did answer, so this gives
  // the server text with a reference and not the could-not-reach text.
  StubReply stalled = StubReply::json(200, R"({"signatures":{"signatures":1}})");
  stalled.stall = std::chrono::seconds(10);
  // The server's own messages are not shown for 401, 404 or 503. The 401 and 404 get a reference
  // and a warning, while 502 and 503 get an information line without one. In the malformed body,
  // column 34 is the closing quote of "many". The last two rows are valid answers without
  // signature facts, which give their own sentence and log nothing.
  const Case cases[] = {
      {"refused", std::nullopt, unreachable, false,
       "threat database was not reached: error sending request for url (http://127.0.0.1:*",
       "Couldn't connect to server"},
      {"time-out", slow, unreachable, false,
       "threat database was not reached: error sending request for url (*", "Timeout was reached"},
      {"404 with a message", StubReply::json(404, R"({"message":"No such endpoint."})"), server, true,
       "threat database: 404 Not Found"},
      {"401", StubReply::json(401, R"({"message":"Sign in again."})"), server, true,
       "threat database: 401 Unauthorized"},
      {"503", StubReply::json(503, R"({"message":"busy"})"), server, false,
       "threat database answered 503 Service Unavailable"},
      {"502", StubReply::text(502, "bad gateway"), server, false, "threat database answered 502 Bad Gateway"},
      {"malformed body", StubReply::json(200, R"({"signatures":{"signatures":"many"}})"), server, true,
       "threat database: error decoding response body: invalid type: string \"many\", expected u64 at line 1 "
       "column 34"},
      {"body cut off by the time-out", stalled, server, true,
       "threat database: error reading the body of the answer from url (*"},
      {"oversized body", StubReply::oversized(kDefaultMaxBodyBytes + 1), server, true,
       "threat database: error reading the body of the answer from url (*"},
      {"signatures null", StubReply::json(200, R"({"signatures":null})"),
       "The server did not report its threat database.", false, ""},
      {"empty object", StubReply::json(200, "{}"), "The server did not report its threat database.", false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so the counts below cover that row's call alone.
    LogCapture log;
    // Declared outside the if so that the stub outlives it and is still serving when the call is
    // made.
    std::optional<ApiStub> stub;
    std::string base = "http://127.0.0.1:" + std::to_string(ApiStub::closed_port());
    if (c.reply) {
      stub.emplace();
      stub->reply("GET", "/api/health", *c.reply);
      base = stub->base_url();
    }
    // Short enough that the 10-second replies end in a time-out without holding up the test.
    auto client = client_for(base, std::chrono::milliseconds(500));
    auto got = threat::health(*client);
    ASSERT_FALSE(got);
    const auto warnings = log.starting("warning app_lib::api::plain ");
    const auto infos = log.starting("info app_lib::api::plain ");
    std::string line;
    if (c.referenced) {
      static const std::regex tail("(.*) Reference ([0-9A-F]{6})\\.");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(got.error(), m, tail)) << got.error();
      EXPECT_EQ(m[1].str(), c.text);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(infos.empty());
      const std::string ref = m[2].str();
      // The same six digits must end the sentence and begin the warning. They are then removed,
      // together with the space, so that the rest can be compared with the table.
      ASSERT_TRUE(warnings[0].starts_with(ref + " ")) << warnings[0];
      line = warnings[0].substr(ref.size() + 1);
    } else {
      EXPECT_EQ(got.error(), c.text);
      EXPECT_TRUE(warnings.empty());
      if (!c.logged.empty()) {
        ASSERT_EQ(infos.size(), 1u);
        line = infos[0];
      } else {
        // An empty expected line means that nothing may be logged at either level; line stays
        // empty and the final comparison still holds.
        EXPECT_TRUE(infos.empty());
      }
    }
    EXPECT_NE(line.find(c.contains), std::string::npos) << line;
    if (c.logged.ends_with('*')) {
      EXPECT_TRUE(line.starts_with(c.logged.substr(0, c.logged.size() - 1))) << line;
    } else {
      EXPECT_EQ(line, c.logged);
    }
  }
}

}  // namespace
}  // namespace app_lib::api
