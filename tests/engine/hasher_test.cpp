/*
 * Checks the hex text helpers, the SHA-256 and MD5 digests, and the hashing of files. Fixed
 * vectors pin the one-shot functions first; the incremental and file tests then compare against
 * those one-shot results, so they mean something only while the vectors hold.
 */
#include "engine/hasher.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "support/temp_folder.h"

#include <fstream>
#include <random>

namespace hasher = app_lib::engine::hasher;
using app_lib::engine::hex_decode;
using app_lib::engine::hex_encode;
namespace stdfs = std::filesystem;

namespace {

using TempDir = app_lib::test_support::TempFolder;

TEST(HasherTest, HexEncodeIsLowerCaseHighNibbleFirst) {
  EXPECT_EQ(hex_encode({}), "");
  const std::uint8_t bytes[] = {0x00, 0xab, 0xff, 0x0f, 0xf0};
  EXPECT_EQ(hex_encode(bytes), "00abff0ff0");
}

TEST(HasherTest, HexDecodeTakesOnlyWhatHexEncodeWrites) {
  std::uint8_t out[5] = {};
  ASSERT_TRUE(hex_decode("00abff0ff0", out));
  EXPECT_EQ(hex_encode(out), "00abff0ff0");
  // Each text breaks one rule: capitals, nine digits, twelve digits for a five-byte buffer, a
  // letter past f, and a space in a text of the right length.
  for (const char* text : {"00ABFF0FF0", "00abff0ff", "00abff0ff000", "00abff0fg0", " 0abff0ff0"})
    EXPECT_FALSE(hex_decode(text, out)) << text;
  EXPECT_TRUE(hex_decode("", std::span<std::uint8_t>()));
}

TEST(HasherTest, DigestsMatchKnownVectors) {
  struct Case {
    std::string input, sha256, md5;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(hasher::sha256_hex(c.input), c.sha256);
    EXPECT_EQ(hasher::sha256_md5_of_bytes(app_lib::bytes_of(c.input)), (hasher::Digests{c.sha256, c.md5}));
  }
}

TEST(HasherTest, IncrementalSha256MatchesOneShotAndStartsAgain) {
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  hasher::Sha256 digest;
  // 777 does not divide 100000, so 128 full pieces are followed by one of 544 bytes, which substr
  // cuts to what is left.
  for (std::size_t at = 0; at < data.size(); at += 777) digest.update(bytes(std::string_view(data).substr(at, 777)));
  EXPECT_EQ(digest.finish_hex(), hasher::sha256_hex(data));
  // The same object is used again: state left over from the first 100000 bytes would change this
  // digest.
  digest.update(bytes("abc"));
  EXPECT_EQ(digest.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HasherTest, HashFileReadsEveryChunkToTheEnd) {
  TempDir dir;
  // Three whole chunks and a partial one.
  std::string data(3 * hasher::kFileChunkBytes + 123, '\0');
  // The fixed seed gives the same bytes on each run, and varied content makes a skipped or
  // repeated chunk show.
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  {
    // The enclosing block closes the stream, so the bytes are on file before hash_file opens it.
    std::ofstream out(dir.path() / "data.bin", std::ios::binary);
    out << data;
  }
  auto digests = hasher::hash_file(dir.path() / "data.bin");
  ASSERT_TRUE(digests.has_value()) << digests.error().display();
  EXPECT_EQ(*digests, hasher::sha256_md5_of_bytes(app_lib::bytes_of(data)));
}

TEST(HasherTest, HashFileReturnsOpenErrors) {
  TempDir dir;
  auto missing = hasher::hash_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  EXPECT_FALSE(hasher::hash_file(dir.path()).has_value());
}

}  // namespace
