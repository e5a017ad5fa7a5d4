// Release codes: their typed forms and the check against the order's digest.
#include "engine/cutoff/release_code.h"

#include <gtest/gtest.h>

#include "engine/cutoff/release_check_support.h"
#include "store/seal/seal.h"

namespace app_lib::network_cutoff::release_code {
namespace cutoff_code_test {

using network_cutoff::cutoff_support::release_check_of;

TEST(CutoffReleaseCode, TypedForms) {
  // An empty `code` means the typed text is refused.
  struct Case {
    std::string typed;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"B3XN-8JLC-2HVF", "B3XN8J1C2HVF"},
      {"  b3xn 8jlc\t2hvf\n", "B3XN8J1C2HVF"},
      {"b-3-x-n-8-j-l-c-2-h-v-f", "B3XN8J1C2HVF"},
      {"IIII-LLLL-OOOO", "111111110000"},
      {"B3XN\u00A08JLC\u30002HVF", "B3XN8J1C2HVF"},  // Unicode white space
      {"B3XN-8JLC-2HVU", std::nullopt},              // U is not in the alphabet
      {"B3XN-8JLC-2HV", std::nullopt},               // 11 characters
      {"B3XN-8JLC-2HVFX", std::nullopt},             // 13 characters
      {"B3XN_8JLC_2HVF", std::nullopt},
      {"B3XN-8JLC-2HV\u00C9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.typed), c.code) << c.typed;
}

TEST(CutoffReleaseCode, MatchesOnlyTheRightCode) {
  // 10000 is the lowest iteration count accepted.
  const auto check = release_check_of("B3XN8J1C2HVF", 10000);
  EXPECT_TRUE(matches(check, "b3xn-8jlc-2hvf"));
  // G is in the alphabet, so this code is well formed and only the derived key tells it apart.
  // "not a code" leaves 8 characters and fails before that.
  EXPECT_FALSE(matches(check, "B3XN-8JLC-2HVG"));
  EXPECT_FALSE(matches(check, "not a code"));

  auto wrong_count = check;
  // Still within the bounds, but one more round derives a different key.
  wrong_count.iterations = 10001;
  EXPECT_FALSE(matches(wrong_count, "B3XN-8JLC-2HVF"));
  auto broken = check;
  // Six characters are not a multiple of four, so the strict decoding refuses the salt.
  broken.salt = "c2FsdA";  // no padding
  EXPECT_FALSE(matches(broken, "B3XN-8JLC-2HVF"));
  // The iteration bounds hold for checks that would otherwise match.
  EXPECT_FALSE(matches(release_check_of("B3XN8J1C2HVF", 9999), "B3XN-8JLC-2HVF"));
}

TEST(CutoffReleaseCode, UsableChecks) {
  // Salts of 8 to 64 bytes are usable, both ends included; 7 and 65 are tried below.
  EXPECT_TRUE(usable(release_check_of("X", 10000, 8)));
  EXPECT_TRUE(usable(release_check_of("X", 10000, 64)));
  auto most = release_check_of("X", 10000);
  // Set after the check is built, so the test does not spend two million rounds: usable() judges
  // the form and not the code.
  most.iterations = 2000000;
  EXPECT_TRUE(usable(most));
  most.iterations = 2000001;
  EXPECT_FALSE(usable(most));
  EXPECT_FALSE(usable(release_check_of("X", 9999)));
  EXPECT_FALSE(usable(release_check_of("X", 10000, 7)));
  EXPECT_FALSE(usable(release_check_of("X", 10000, 65)));
  auto short_hash = release_check_of("X", 10000);
  // One byte short of the 32 a SHA-256 key has.
  short_hash.hash = seal::base64_encode(std::vector<std::uint8_t>(31, 1));
  EXPECT_FALSE(usable(short_hash));
  auto leftover_bits = release_check_of("X", 10000);
  leftover_bits.salt = "AB==";  // the last character carries bits that must be zero
  EXPECT_FALSE(usable(leftover_bits));
}

}  // namespace cutoff_code_test
}  // namespace app_lib::network_cutoff::release_code
