/*
 * Checks turning bytes into hex text and back, both into a buffer of fixed size and into a list
 * whose length follows the text. Malformed texts are fed to both ways of decoding, and the second
 * test's table uses an empty optional to stand for refusal.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using app_lib::digest::HexLetters;

TEST(DigestHexTest, EitherCaseTakesUpperCaseLettersToo) {
  std::uint8_t out[5] = {};
  // Ten digits fill the five bytes exactly; the texts refused below have nine or twelve digits, or
  // a character that is no hex digit.
  ASSERT_TRUE(app_lib::digest::hex_decode("00ABff0fF0", out, HexLetters::either_case));
  EXPECT_EQ(app_lib::digest::hex_encode(out), "00abff0ff0");
  for (const char* text : {"00abff0ff", "00abff0ff000", "00abff0fg0", "00abff0fG0", " 0abff0ff0"})
    EXPECT_FALSE(app_lib::digest::hex_decode(text, out, HexLetters::either_case)) << text;
}

TEST(DigestHexTest, BytesOfAnyEvenCount) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::string_view text;
    HexLetters letters;
    // An empty list differs from no list: the empty text gives zero bytes, while three digits give
    // nullopt.
    std::optional<Bytes> want;
  };
  const Case cases[] = {
      {"", HexLetters::lower, Bytes{}},
      {"0af0", HexLetters::lower, Bytes{0x0a, 0xf0}},
      {"0aF0", HexLetters::lower, std::nullopt},
      {"0aF0", HexLetters::either_case, Bytes{0x0a, 0xf0}},
      {"abc", HexLetters::either_case, std::nullopt},
      {"0g", HexLetters::either_case, std::nullopt},
      {" 0", HexLetters::either_case, std::nullopt},
      {"0x10", HexLetters::either_case, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_lib::digest::hex_decode_bytes(c.text, c.letters), c.want) << c.text;
}

}  // namespace
