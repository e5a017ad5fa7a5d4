// The batched cloud look-up against the stand-in server, and the extra
// detector list.
#include "engine/cloud/lookup.h"

#include <gtest/gtest.h>

#include "net/api/log_capture.h"
#include "support/api_stub.h"

namespace app_lib::engine::cloud {
namespace {

using test_support::ApiStub;
using test_support::StubReply;

// The client sends its requests to the stub's address, so the stub has to live as long as the
// client is used.
std::shared_ptr<api::ApiClient> client_for(const ApiStub& stub) {
  auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  EXPECT_TRUE(client);
  return *client;
}

// Pads the number with zeros to the 64 characters of a SHA-256: 7 becomes 63 zeros and a "7".
// Digits have no case, so these hashes leave the case rules to the one with letters.
std::string hash_of(std::size_t i) {
  std::string h = std::to_string(i);
  return std::string(64 - h.size(), '0') + h;
}

TEST(CloudLookup, AsksInBatchesOf500AndKeepsTheKnownByLowerCaseHash) {
  ApiStub stub;
  std::vector<std::string> hashes;
  // 1001 hashes make batches of 500, 500 and 1, so the third request carries a single hash.
  for (std::size_t i = 0; i < 1001; ++i) hashes.push_back(hash_of(i));
  // The last hash gets upper-case letters. It is alone in the third batch, which the body checks
  // below rely on.
  hashes[1000] = std::string(63, 'A') + "F";
  stub.know_threat(hash_of(7), "Trojan.X", "high", "X");
  stub.know_threat(hashes[1000], "Worm.Y", "critical", "Y");
  auto client = client_for(stub);

  auto result = lookup_hashes(*client, hashes);
  ASSERT_TRUE(result) << result.error();
  const auto sent = stub.requests_to("/api/v1/desktop/threat/lookup");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].body.find(hashes[1000]), std::string::npos);
  // Number 999 closes the second batch, so finding it here would mean that the batches overlap.
  EXPECT_EQ(sent[2].body.find(hash_of(999)), std::string::npos);
  EXPECT_EQ(result->size(), 2u) << "answers that are not known are dropped";
  ASSERT_TRUE(result_for(*result, hash_of(7)));
  EXPECT_EQ(result_for(*result, hash_of(7))->threat_name, "Trojan.X");
  EXPECT_TRUE(result_for(*result, std::string(63, 'a') + "f")) << "asked in lower case";
  EXPECT_TRUE(result_for(*result, std::string(63, 'A') + "F"));
  EXPECT_FALSE(result_for(*result, hash_of(8)));

  // With nothing to ask, the result is empty and no request is sent: the count stays at 3.
  EXPECT_TRUE(lookup_hashes(*client, {})->empty());
  EXPECT_EQ(stub.requests_to("/api/v1/desktop/threat/lookup").size(), 3u);
}

TEST(CloudLookup, TheFirstFailedBatchFailsTheCall) {
  struct Case {
    const char* what;
    StubReply reply;
    std::string error;
  };
  // The first two replies fail by their status. The other two arrive with 200, but their body is
  // not exactly one array, which counts as a parse error and not as an empty answer.
  const std::vector<Case> cases = {
      {"401 with an error record", StubReply::json(401, R"({"message":"Sign in again."})"),
       "Hash lookup failed (401 Unauthorized): "},
      {"500 with a web page", StubReply::text(500, "<html>oops</html>"),
       "Hash lookup failed (500 Internal Server Error): "},
      {"an object", StubReply::json(200, R"({"hash":"x"})"), "Parse error: "},
      {"text after the array", StubReply::json(200, "[] []"), "Parse error: "},
  };
  for (const Case& c : cases) {
    ApiStub stub;
    stub.reply("POST", "/api/v1/desktop/threat/lookup", c.reply);
    auto client = client_for(stub);
    api::LogCapture log;
    auto result = lookup_hashes(*client, std::vector<std::string>{hash_of(1)});
    ASSERT_FALSE(result) << c.what;
    // Only the start is compared, because what follows depends on the reply.
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    // Exactly one warning is expected, and it repeats the error that the caller receives.
    EXPECT_EQ(log.starting("warning app_lib::engine::cloud "),
              std::vector<std::string>{"Cloud hash lookup failed: " + result.error()});
  }
}

// Judges by the hash alone: the text "bad" is a hit whatever the path, and every other hash gives
// no detection.
class StubDetector : public Detector {
 public:
  std::string name() const override { return "stub"; }
  std::optional<Detection> check(const std::filesystem::path&, const FileHashes& hashes) const override {
    if (hashes.sha256 != "bad") return std::nullopt;
    return Detection{"Stub.Bad", "high", "Test", true};
  }
};

TEST(CloudLookup, ExtraDetectorsAreSharedBySnapshot) {
  // The list is shared by the whole process and this test does not take its detector out again, so
  // the size is compared with an earlier snapshot and not with a fixed number.
  const auto before = detectors_snapshot();
  ASSERT_TRUE(register_detector(std::make_shared<StubDetector>()));
  const auto after = detectors_snapshot();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back()->name(), "stub");
  EXPECT_EQ(after.back()->check("x", {"bad", ""}), (Detection{"Stub.Bad", "high", "Test", true}));
}

}  // namespace
}  // namespace app_lib::engine::cloud
