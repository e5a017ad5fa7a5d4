// The password generator and the strength check: two pure functions that
// touch no file. The generator draws every character uniformly from the
// chosen alphabets, which leave out look-alike characters (l, I, O, 0, 1).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/shell_results.h"

namespace app_lib::engine::password {

inline constexpr std::string_view kLowerAlphabet = "abcdefghijkmnopqrstuvwxyz";
inline constexpr std::string_view kUpperAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::string_view kDigitAlphabet = "23456789";
inline constexpr std::string_view kSymbolAlphabet = "!@#$%^&*()-_=+[]{}|;:,.<>?";
inline constexpr std::string_view kFallbackAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*";
inline constexpr std::size_t kShortestPassword = 8;
inline constexpr std::size_t kLongestPassword = 128;
inline constexpr std::string_view kRandomFailed = "the operating system's random number generator failed";

// Fills the span with random bytes; false when the source failed.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
// The system's random source.
bool system_random(std::span<std::uint8_t> out);

// The alphabet the switches choose: lower case, upper case, digits, symbols
// joined in that order; the fallback when none is chosen.
std::string alphabet_for(bool use_uppercase, bool use_lowercase, bool use_digits, bool use_symbols);

// A new password of `length` characters, clamped to 8..128. Each character is
// drawn by rejection sampling: a byte at or above the largest multiple of the
// alphabet's size that fits in 256 is dropped, so every character of the
// alphabet is equally likely.
std::expected<std::string, std::string> generate(std::uint64_t length, bool use_uppercase, bool use_lowercase,
                                                 bool use_digits, bool use_symbols,
                                                 const RandomSource& random = system_random);

using HealthScore = password_vault::PasswordStrength;

HealthScore check_strength(std::string_view password);

}  // namespace app_lib::engine::password
