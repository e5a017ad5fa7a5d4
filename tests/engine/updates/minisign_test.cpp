/*
 * Checks the reading of minisign keys and signatures from their outer base64 form, the reasons
 * given for unreadable ones, and the lookup of fields in the trusted comment. The fixtures supply
 * real files, which the tests take whole, cut short or rebuild with base64 to reach a certain
 * refusal.
 */
#include "engine/updates/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/updates/fixtures.h"

namespace app_lib::updates::minisign {
namespace minisign_test {

namespace fx = update_fixtures;

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb".
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(Minisign, ReadsFilesAsTheToolWritesThem) {
  const auto key = read_public_key(fx::test_key());
  ASSERT_TRUE(key.has_value()) << key.error();
  const auto signature = read_signature(fx::signature("good.minisig"));
  ASSERT_TRUE(signature.has_value()) << signature.error();
  // The key id links a signature to the key that made it, so the two fixtures must agree on it.
  EXPECT_EQ(signature->key_id, key->key_id);
  EXPECT_EQ(std::string(signature->algorithm.begin(), signature->algorithm.end()), "ED");
  EXPECT_EQ(signature->trusted_comment, "file:corvantis_1.2.4_amd64.deb\tversion:1.2.4");
  EXPECT_TRUE(verify(*key, *signature, fx::package()));
  // White space around the outer form and Windows line ends inside it are taken.
  const auto spaced = read_signature(" \n" + fx::base64(with_crlf(fx::file_text("good.minisig"))) + "\n");
  ASSERT_TRUE(spaced.has_value()) << spaced.error();
  EXPECT_EQ(spaced->trusted_comment, signature->trusted_comment);
  EXPECT_TRUE(read_public_key(fx::base64(with_crlf(fx::file_text("test-key.pub")))).has_value());
}

TEST(Minisign, UnreadableFormsSayWhy) {
  struct Row {
    std::string outer;
    std::string reason;
  };
  const std::string signature = fx::file_text("good.minisig");
  // "RWQ=" is valid base64 but holds 2 bytes, where a key line has 42: 2 for the algorithm, 8 for
  // the id and 32 for the key. It gets that far only below a proper comment line.
  const std::vector<Row> keys = {
      {"", "it is empty"},
      {"@@@@", "it is not base64 text"},
      {fx::base64("\xff\xfe"), "it is not UTF-8 text"},
      {fx::base64("a key\nRWQ=\n"), "it is not a public key file"},
      {fx::base64("untrusted comment: k\nRWQ=\n"), "its key line is not readable"},
      {fx::base64(std::string(2000, 'A')), "it is too long"},
  };
  for (const Row& row : keys) {
    const auto key = read_public_key(row.outer);
    ASSERT_FALSE(key.has_value()) << row.outer;
    EXPECT_EQ(key.error(), row.reason) << row.outer;
  }
  // Searching back from size - 2 steps over the final line end, so the cut falls just before the
  // last line. "AAAA" then stands in for it with 3 bytes instead of a signature's 64.
  const std::vector<Row> signatures = {
      {fx::base64(signature.substr(0, signature.find("trusted"))), "it is not a signature file"},
      {fx::base64(signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1) + "AAAA\n"),
       "its comment signature is not readable"},
      {fx::base64("untrusted comment: s\nRUQ=\ntrusted comment: x\nAAAA\n"), "its signature line is not readable"},
      {fx::base64(signature + "more\n"), "it has more than a signature"},
  };
  for (const Row& row : signatures) {
    const auto read = read_signature(row.outer);
    ASSERT_FALSE(read.has_value()) << row.reason;
    EXPECT_EQ(read.error(), row.reason);
  }
}

TEST(Minisign, CommentFieldsAreTabSeparated) {
  // The first matching field wins, and the name must start the field, so "afile:" does not count
  // as "file:". A field present without a value gives an empty text, which differs from no field.
  EXPECT_EQ(comment_field("file:a.deb\tversion:1.2.4", "file:"), "a.deb");
  EXPECT_EQ(comment_field("timestamp:1\tfile:a.deb\tfile:b.deb", "file:"), "a.deb");
  EXPECT_EQ(comment_field("file:a.deb", "version:"), std::nullopt);
  EXPECT_EQ(comment_field("afile:a.deb", "file:"), std::nullopt);
  EXPECT_EQ(comment_field("version:", "version:"), "");
}

}  // namespace minisign_test
}  // namespace app_lib::updates::minisign
