// The release list against the stand-in server: the query it asks with, the
// list in the server's order, and the sentence of each failure.
#include "net/api/releases.h"

#include <gtest/gtest.h>

#include "net/api/plain.h"
#include "support/api_stub.h"

namespace app_lib::api {
namespace {

using test_support::ApiStub;
using test_support::StubReply;

// Checks the release list call: the request it sends, the records it returns and the text of its
// failures. The first test scripts a good answer and then inspects the recorded query and header;
// the second runs bad answers through the same path and ends with a port where nothing listens.
// Since the reference at the end of an error changes, the failure checks compare only the
// beginning.
constexpr const char* kReleases = "/api/v1/desktop/releases";

TEST(ReleaseList, ListsInTheServersOrderAndAsksForThisTarget) {
  ApiStub stub;
  auto client = ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  ASSERT_TRUE(client);
  // The second entry has its keys in another order, an unknown key and empty notes; it must still
  // read. The stub's list is not sorted by the call.
  stub.reply("GET", kReleases,
             StubReply::json(200, R"([{"version":"1.3.0","published_at":"2026-12-01T10:00:00Z","notes":"Faster scans"},)"
                                  R"({"notes":"","version":"1.2.9","published_at":"2026-11-01T10:00:00Z","extra":1}])"));
  auto listed = releases::list(**client, "linux", "x86_64");
  ASSERT_TRUE(listed) << listed.error();
  // Stops the test before the index reads below if the list is short.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], (updates::ReleaseNote{"1.3.0", "2026-12-01T10:00:00Z", "Faster scans"}));
  EXPECT_EQ((*listed)[1].version, "1.2.9");
  const auto sent = stub.requests_to(kReleases);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].raw_query("target"), "linux");
  EXPECT_EQ(sent[0].raw_query("arch"), "x86_64");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  // The ampersand must be encoded: left as it is, "x&y" would end the arch value at "x" and start
  // a new parameter "y".
  EXPECT_EQ(releases::releases_path("a b", "x&y"), "/api/v1/desktop/releases?target=a%20b&arch=x%26y");
}

TEST(ReleaseList, EveryFailureIsASentenceWithAReference) {
  ApiStub stub;
  auto client = ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  ASSERT_TRUE(client);
  const std::string server = std::string(kServerText) + " Reference ";
  // A 200 fails just like an error status when its body is not a list, when an entry lacks notes,
  // or when published_at is null. One bad entry refuses the whole list.
  const std::pair<StubReply, std::string> cases[] = {
      {StubReply::json(500, "[]"), server},
      {StubReply::json(404, "[]"), server},
      {StubReply::json(200, "not json"), server},
      {StubReply::json(200, R"({"version":"1.3.0"})"), server},
      {StubReply::json(200, R"([{"version":"1.3.0","published_at":"2026-12-01"}])"), server},
      {StubReply::json(200, R"([{"version":"1.3.0","published_at":null,"notes":""}])"), server},
  };
  for (const auto& [reply, starts] : cases) {
    // Several rows share a status, so the body is what tells a failing row apart.
    SCOPED_TRACE(reply.body);
    stub.reply("GET", kReleases, reply);
    auto listed = releases::list(**client, "linux", "x86_64");
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with(starts)) << listed.error();
  }

  auto nobody = ApiClient::create(std::nullopt, false,
                                  {.base_url = "http://127.0.0.1:" + std::to_string(ApiStub::closed_port())});
  ASSERT_TRUE(nobody);
  auto unreached = releases::list(**nobody, "linux", "x86_64");
  ASSERT_FALSE(unreached);
  // An unreached server gives a different sentence from the bad answers above, but it still
  // carries a reference.
  EXPECT_TRUE(unreached.error().starts_with(std::string(kCouldNotReachText) + " Reference ")) << unreached.error();
}

}  // namespace
}  // namespace app_lib::api
