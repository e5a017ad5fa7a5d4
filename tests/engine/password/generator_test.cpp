// The generator's alphabets and lengths, its even spread over the alphabet
// (a chi-square bound over many draws, with a random source that would bias a
// plain modulo), and the strength check's scores.
#include "engine/password/generator.h"

#include <map>

#include <gtest/gtest.h>

namespace app_lib::engine::password {
namespace {

TEST(PasswordGenerator, LengthsAndAlphabets) {
  const std::pair<std::uint64_t, std::size_t> lengths[] = {{0, 8},   {5, 8},     {8, 8},
                                                           {20, 20}, {129, 128}, {1000, 128}};
  for (auto [asked, got] : lengths) EXPECT_EQ(generate(asked, true, true, true, true).value().size(), got);

  struct Case {
    bool upper, lower, digits, symbols;
    std::string_view alphabet;
  };
  const Case cases[] = {
      {false, false, true, false, kDigitAlphabet},
      {false, false, false, false, kFallbackAlphabet},
      {true, false, false, true, "ABCDEFGHJKLMNPQRSTUVWXYZ!@#$%^&*()-_=+[]{}|;:,.<>?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alphabet_for(c.upper, c.lower, c.digits, c.symbols), c.alphabet);
    for (int i = 0; i < 50; ++i) {
      const auto made = generate(64, c.upper, c.lower, c.digits, c.symbols).value();
      EXPECT_EQ(made.find_first_not_of(c.alphabet), std::string::npos) << made;
      EXPECT_EQ(made.find_first_of("lIO01"), std::string::npos) << made;
    }
  }
  EXPECT_EQ(alphabet_for(true, true, true, true).size(), 83u);
  const RandomSource failing = [](std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(generate(16, true, true, true, true, failing).error(), kRandomFailed);
}

// Over 83 characters a plain byte-modulo would make the first 7 characters
// come up 4/3 as often as the rest. With an even byte source the counts must
// stay within the chi-square bound for 82 degrees of freedom (p = 0.001 gives
// 125.3); the biased mapping lands far above it at this many draws.
TEST(PasswordGenerator, EveryCharacterIsEquallyLikely) {
  const std::string alphabet = alphabet_for(true, true, true, true);
  std::map<char, std::uint64_t> counts;
  std::uint64_t total = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string made = generate(128, true, true, true, true).value();
    for (char c : made) {
      ++counts[c];
      ++total;
    }
  }
  ASSERT_EQ(counts.size(), alphabet.size());
  const double expected = static_cast<double>(total) / static_cast<double>(alphabet.size());
  double chi = 0;
  for (char c : alphabet) {
    const double d = static_cast<double>(counts[c]) - expected;
    chi += d * d / expected;
  }
  EXPECT_LT(chi, 125.3) << "draws: " << total;

  // Bytes at or above the largest multiple of the size are dropped: a source
  // that gives only such bytes and then one good byte yields that good byte.
  int calls = 0;
  const RandomSource high_first = [&](std::span<std::uint8_t> out) {
    for (auto& b : out) b = calls == 0 ? 255 : 84;
    ++calls;
    return true;
  };
  EXPECT_EQ(generate(8, true, true, true, true, high_first).value(), std::string(8, alphabet[84 % 83]));
  EXPECT_EQ(calls, 2);
}

TEST(PasswordStrength, ScoresLabelsAndHints) {
  struct Case {
    std::string password;
    int score;
    std::string label;
    std::vector<std::string> hints;
  };
  const std::vector<std::string> all = {"Use at least 8 characters", "Add lowercase letters",
                                        "Add uppercase letters", "Add numbers", "Add special characters"};
  const Case cases[] = {
      {"", 0, "Weak", all},
      {"abcdefga", 35, "Fair", {"Add uppercase letters", "Add numbers", "Add special characters"}},
      {"Abcdefgh1!", 80, "Strong", {}},
      {"Abcdefgh1!JKLMNP", 100, "Very Strong", {}},
      {"aaaaaaaaaaaa", 35, "Fair", {"Add uppercase letters", "Add numbers", "Add special characters"}},
      {"Ab1!cde", 65, "Strong", {"Use at least 8 characters"}},
      // 7 distinct of 10: exactly 0.7 earns nothing; é is neither a class nor special.
      {"abcdefgaaa", 25, "Fair", {"Add uppercase letters", "Add numbers", "Add special characters"}},
      {"éé", 0, "Weak", all},
      {"a b", 45, "Good", {"Use at least 8 characters", "Add uppercase letters", "Add numbers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const auto got = check_strength(c.password);
    EXPECT_EQ(got.score, c.score);
    EXPECT_EQ(got.label, c.label);
    EXPECT_EQ(got.suggestions, c.hints);
  }
}

}  // namespace
}  // namespace app_lib::engine::password
