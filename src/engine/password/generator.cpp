#include "engine/password/generator.h"

#include <algorithm>
#include <unordered_set>

#include <sodium.h>
#include <unicode/uchar.h>

#include "base/shared.h"

namespace app_lib::engine::password {

bool system_random(std::span<std::uint8_t> out) {
  randombytes_buf(out.data(), out.size());
  return true;
}

std::string alphabet_for(bool use_uppercase, bool use_lowercase, bool use_digits, bool use_symbols) {
  std::string alphabet;
  if (use_lowercase) alphabet += kLowerAlphabet;
  if (use_uppercase) alphabet += kUpperAlphabet;
  if (use_digits) alphabet += kDigitAlphabet;
  if (use_symbols) alphabet += kSymbolAlphabet;
  if (alphabet.empty()) alphabet = kFallbackAlphabet;
  return alphabet;
}

std::expected<std::string, std::string> generate(std::uint64_t length, bool use_uppercase, bool use_lowercase,
                                                 bool use_digits, bool use_symbols,
                                                 const RandomSource& random) {
  const std::string alphabet = alphabet_for(use_uppercase, use_lowercase, use_digits, use_symbols);
  const std::size_t n =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(length, kShortestPassword, kLongestPassword));
  // Bytes below `limit` map evenly onto the alphabet.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string out;
  out.reserve(n);
  std::vector<std::uint8_t> pool;
  while (out.size() < n) {
    // Enough bytes for the rest on average, with a margin for the dropped ones.
    pool.assign((n - out.size()) * 2, 0);
    if (!random(pool)) return std::unexpected(std::string(kRandomFailed));
    for (std::uint8_t byte : pool) {
      if (byte >= limit) continue;
      out += alphabet[byte % alphabet.size()];
      if (out.size() == n) break;
    }
  }
  return out;
}

namespace {
bool is_unicode_number(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
}  // namespace

HealthScore check_strength(std::string_view password) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < password.size();) {
    char32_t c = 0;
    std::size_t used = text::utf8_char_at(password, i, c);
    if (used == 0) {
      c = 0xFFFD;
      used = 1;
    }
    chars.push_back(c);
    i += used;
  }
  int score = 0;
  HealthScore out;
  const std::size_t length = chars.size();
  if (length >= 8) score += 15;
  if (length >= 12) score += 10;
  if (length >= 16) score += 10;
  if (length < 8) out.suggestions.emplace_back("Use at least 8 characters");
  auto any = [&](auto&& test) { return std::any_of(chars.begin(), chars.end(), test); };
  struct ClassRule {
    bool present;
    int points;
    const char* hint;
  };
  const ClassRule rules[] = {
      {any([](char32_t c) { return c >= 'a' && c <= 'z'; }), 10, "Add lowercase letters"},
      {any([](char32_t c) { return c >= 'A' && c <= 'Z'; }), 10, "Add uppercase letters"},
      {any([](char32_t c) { return c >= '0' && c <= '9'; }), 10, "Add numbers"},
      {any([](char32_t c) { return !u_isUAlphabetic(static_cast<UChar32>(c)) && !is_unicode_number(c); }), 15,
       "Add special characters"},
  };
  for (const auto& rule : rules) {
    if (rule.present) {
      score += rule.points;
    } else {
      out.suggestions.emplace_back(rule.hint);
    }
  }
  const std::unordered_set<char32_t> distinct(chars.begin(), chars.end());
  const double ratio = static_cast<double>(distinct.size()) / static_cast<double>(length == 0 ? 1 : length);
  if (ratio > 0.7) score += 10;
  if (ratio > 0.9) score += 10;
  out.score = static_cast<std::uint8_t>(std::min(score, 100));
  out.label = out.score <= 20   ? "Weak"
              : out.score <= 40 ? "Fair"
              : out.score <= 60 ? "Good"
              : out.score <= 80 ? "Strong"
                                : "Very Strong";
  return out;
}

}  // namespace app_lib::engine::password
