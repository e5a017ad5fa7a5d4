// The app-update endpoints against the stand-in server: the address the
// update check asks (only a version text goes into it, escaped), the answer of
// the endpoint as the app reads it, and the download in pieces with each way
// it can fail.
#include "net/api/app_updates.h"

#include <gtest/gtest.h>

#include "net/api/app_update_check.h"
#include "support/api_stub.h"

namespace app_lib::api::app_updates {
namespace {

using namespace std::chrono_literals;
using test_support::ApiStub;
using test_support::StubReply;

// The version is checked and refused on error, while platform, architecture and bundle type are
// percent-escaped and let through.
TEST(UpdatePath, OnlyAVersionTextGoesIntoTheAddress) {
  EXPECT_EQ(update_path("linux", "x86_64", "1.2.3", "deb").value(),
            "/api/v1/desktop/update/linux/x86_64/1.2.3?bundle_type=deb");
  EXPECT_EQ(update_path("linux", "x86_64", "1.2.3-beta.4", "deb").value(),
            "/api/v1/desktop/update/linux/x86_64/1.2.3-beta.4?bundle_type=deb");
  // The slash in x/y becomes %2F, so it cannot add a path segment, and the ampersand in d&e
  // becomes %26, so it cannot begin a second query parameter.
  EXPECT_EQ(update_path("a b", "x/y", "1.2.3", "d&e").value(),
            "/api/v1/desktop/update/a%20b/x%2Fy/1.2.3?bundle_type=d%26e");
  // Some of these would climb or extend the path, or start a query or fragment of their own. The
  // rest break the version form: empty text, a trailing space, nothing after the hyphen, a second
  // hyphen, and an empty number between two dots.
  for (std::string_view bad : {"", "1.2.3/../../admin", "1.2.3?bundle_type=x", "1.2.3#", "1.2.3 ", "../1.2.3",
                               "1.2.3-", "1.2.3-a-b", "1..2"}) {
    SCOPED_TRACE(bad);
    const auto path = update_path("linux", "x86_64", bad, "deb");
    ASSERT_FALSE(path);
    // The refused text is quoted as it came, so even a trailing space shows in the message.
    EXPECT_EQ(path.error(), "\"" + std::string(bad) + "\" is not a version text");
  }
}

// Builds a response by hand, which lets the reading of an answer be tested without a client or a
// server.
Response answer(int status, std::string body) {
  Response response;
  response.status = Status{status};
  response.body = std::move(body);
  return response;
}

// The system and architecture given here also decide which entry of a "platforms" answer is taken:
// "linux-x86_64". The install id stays unset until a test fills it in.
CheckAsk ask_from(std::string current) {
  return CheckAsk{"linux", "x86_64", std::move(current), "deb", std::nullopt};
}

// The result has two layers: the outer one fails when the answer cannot be used, and the inner one
// is empty when the answer is fine but there is nothing to offer. That is why success is asserted
// twice before the offer is read.
TEST(UpdateAnswer, OffersOnlyANewerVersionAndSaysWhatIsMissing) {
  const std::string top =
      R"({"version":"1.3.0","notes":"Faster","pub_date":"2026-12-28T09:30:00.5+01:00","url":"https://x/a.deb","signature":"c2ln"})";
  auto offered = read_update_answer(answer(200, top), ask_from("1.2.3"));
  ASSERT_TRUE(offered) << offered.error().detail;
  ASSERT_TRUE(*offered);
  // The date stays the text the server sent, and the last field holds the whole body unchanged.
  EXPECT_EQ(**offered, (AppOffer{"1.3.0", "2026-12-28T09:30:00.5+01:00", "Faster", "https://x/a.deb", "c2ln", top}));

  // The Windows entry stands first, so taking simply the first platform would give "w" and "ws"
  // instead of "l" and "ls".
  const std::string nested =
      R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":"w","signature":"ws"},"linux-x86_64":{"url":"l","signature":"ls"}}})";
  auto from_platforms = read_update_answer(answer(200, nested), ask_from("1.2.3"));
  ASSERT_TRUE(from_platforms && *from_platforms);
  EXPECT_EQ((*from_platforms)->url, "l");
  EXPECT_EQ((*from_platforms)->signature, "ls");
  // A missing date or missing notes leave the field empty and do not spoil the offer, unlike a
  // missing url or signature.
  EXPECT_EQ((*from_platforms)->date, std::nullopt);
  EXPECT_EQ((*from_platforms)->notes, std::nullopt);

  struct Case {
    int status;
    std::string body;
    std::string current;
    std::string outcome;  // "none", or the failure's detail
  };
  // The status is judged before the body: 204 has nothing to parse and still means no offer, and
  // 404 fails although its body is a good offer. An equal or older offered version gives none, and
  // so does a current version that cannot be read.
  const Case cases[] = {
      {204, "", "1.2.3", "none"},
      {200, top, "1.3.0", "none"},
      {200, top, "1.4.0", "none"},
      {200, top, "not a version", "none"},
      {500, "{}", "1.2.3", "update endpoint did not respond with a successful status code"},
      {404, top, "1.2.3", "update endpoint did not respond with a successful status code"},
      {200, R"({"version":"1.3.0","signature":"s"})", "1.2.3",
       "the `url` field was not set on the updater response"},
      {200, R"({"version":"1.3.0","url":"u"})", "1.2.3", "the `signature` field was not set on the updater response"},
      {200, R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":"w","signature":"ws"}}})", "1.2.3",
       "the `url` field was not set on the updater response"},
      {200, R"({"version":"1.3.0","pub_date":"yesterday","url":"u","signature":"s"})", "1.2.3",
       "invalid value for `pub_date`: "},
      {200, "{not json", "1.2.3", "error decoding response body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " over " + c.current);
    auto read = read_update_answer(answer(c.status, c.body), ask_from(c.current));
    if (c.outcome == "none") {
      ASSERT_TRUE(read) << read.error().detail;
      EXPECT_FALSE(*read);
    } else {
      ASSERT_FALSE(read);
      // Only the start is compared, because the date and decoding failures go on with details
      // after the colon.
      EXPECT_TRUE(read.error().detail.starts_with(c.outcome)) << read.error().detail;
      EXPECT_FALSE(read.error().plain);
    }
  }
}

TEST(UpdateCheck, AsksWithTheVersionAndTheInstallIdAndAnUnreachedServerIsPlain) {
  ApiStub stub;
  auto client = ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  ASSERT_TRUE(client);
  const std::string path = "/api/v1/desktop/update/linux/x86_64/1.2.3";
  // The reply is registered for the path without its query; the bundle type is checked on the
  // recorded request further down.
  stub.reply("GET", path, StubReply::json(200, R"({"version":"1.2.4","url":"u","signature":"s"})"));
  CheckAsk ask = ask_from("1.2.3");
  ask.install_id = "0a1b2c3d-0000-4000-8000-000000000001";
  auto offered = check(**client, ask);
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ((*offered)->version, "1.2.4");
  const auto sent = stub.requests_to(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].raw_query("bundle_type"), "deb");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("X-Install-Id"), ask.install_id);

  // Without an install id the header must be absent, not sent empty.
  ask.install_id.reset();
  (void)check(**client, ask);
  EXPECT_FALSE(stub.requests_to(path).back().header("X-Install-Id"));

  // Nothing listens on this port, so no answer arrives at all. Only this failure is marked plain;
  // a refused version or a bad answer is not.
  auto nobody =
      ApiClient::create(std::nullopt, false, {.base_url = "http://127.0.0.1:" + std::to_string(ApiStub::closed_port())});
  ASSERT_TRUE(nobody);
  auto unreached = check(**nobody, ask);
  ASSERT_FALSE(unreached);
  EXPECT_TRUE(unreached.error().plain) << unreached.error().detail;

  auto refused = check(**client, ask_from("1.2.3/../x"));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().plain);
  // The two requests are the earlier checks with and without the install id; the refused one added
  // none.
  EXPECT_EQ(stub.requests_to(path).size(), 2u) << "nothing is asked with a version that is not a version text";
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(made);
    client_ = *made;
  }
  // The record is cleared first, so a second fetch within one test counts only its own pieces.
  std::expected<std::string, DownloadFailure> fetch(const DownloadLimits& limits = {}) {
    pieces_.clear();
    return download(*client_, stub_.base_url() + "/downloads/a.deb", limits,
                    [this](std::size_t piece, std::optional<std::uint64_t> total) { pieces_.emplace_back(piece, total); });
  }

  // Declared before the client, so the stub is destroyed after it and outlives the client that
  // talks to it.
  ApiStub stub_;
  std::shared_ptr<ApiClient> client_;
  // The size of each piece, with the total length as known when it arrived.
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> pieces_;
};

TEST_F(Download, TheBodyComesInPiecesWithTheLengthTheAnswerGave) {
  // 3u << 20 is 3,145,728 bytes, enough for the body to arrive in more than one piece.
  const std::string bytes(3u << 20, 'x');
  stub_.reply("GET", "/downloads/a.deb", StubReply::text(200, bytes));
  auto whole = fetch();
  ASSERT_TRUE(whole) << whole.error().detail;
  EXPECT_EQ(*whole, bytes);
  ASSERT_GT(pieces_.size(), 1u);
  std::size_t sum = 0;
  for (const auto& [piece, total] : pieces_) {
    // The callback is given the size of each piece, not a running total, so the sizes must add up
    // to the whole body.
    sum += piece;
    EXPECT_EQ(total, bytes.size());
  }
  EXPECT_EQ(sum, bytes.size());

  // A chunked answer carries no length, so progress has to cope with an unknown total while the
  // body still arrives whole.
  StubReply chunked = StubReply::text(200, bytes);
  chunked.chunked = true;
  stub_.reply("GET", "/downloads/a.deb", chunked);
  auto unknown = fetch();
  ASSERT_TRUE(unknown) << unknown.error().detail;
  EXPECT_EQ(unknown->size(), bytes.size());
  ASSERT_FALSE(pieces_.empty());
  EXPECT_EQ(pieces_.front().second, std::nullopt) << "no length was given";
}

TEST_F(Download, EachFailureHasItsKind) {
  using Kind = DownloadFailure::Kind;
  DownloadLimits small;
  small.max_bytes = 1000;
  // One second is well under the five seconds the stub waits below, so the limit runs out first in
  // both cases.
  DownloadLimits quick;
  quick.answer = 1s;
  quick.piece_gap = 1s;
  StubReply stalled = StubReply::text(200, std::string(4000, 'x'));
  stalled.stall = 5s;
  StubReply late = StubReply::text(200, "late");
  late.delay = 5s;
  StubReply chunked_big = StubReply::text(200, std::string(5000, 'x'));
  chunked_big.chunked = true;
  struct Case {
    std::string what;
    StubReply reply;
    DownloadLimits limits;
    Kind kind;
    int status;
    std::uint64_t bytes;
  };
  // A status of 0 means no answer came, and a byte count of 0 means the count is not compared. The
  // expected 5000 is the full length announced, not the limit of 1000. The stalled reply has 4000
  // bytes, of which 2000 arrive before the pause.
  const Case cases[] = {
      {"a refusal", StubReply::text(404, "gone"), {}, Kind::Status, 404, 0},
      {"a length over the limit", StubReply::text(200, std::string(5000, 'x')), small, Kind::TooLarge, 200, 5000},
      {"more bytes than the limit without a length", chunked_big, small, Kind::TooLarge, 200, 0},
      {"a body that stops halfway", stalled, quick, Kind::Stalled, 200, 2000},
      {"no answer in time", late, quick, Kind::NoAnswer, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each reply takes the place of the previous one for the same path.
    stub_.reply("GET", "/downloads/a.deb", c.reply);
    auto failed = fetch(c.limits);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, c.kind) << failed.error().detail;
    EXPECT_EQ(failed.error().status, c.status);
    if (c.bytes != 0) {
      EXPECT_EQ(failed.error().bytes, c.bytes);
    }
  }
  // A refused connection is reported with the same kind as an answer that comes too late.
  auto nobody =
      download(*client_, "http://127.0.0.1:" + std::to_string(ApiStub::closed_port()) + "/a.deb", {}, nullptr);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind, Kind::NoAnswer);
}

}  // namespace
}  // namespace app_lib::api::app_updates
