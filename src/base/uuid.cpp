/*
 * Makes identifiers by formatting 16 random bytes from libsodium, and checks text for the same
 * layout. The check covers length, hyphen places and hex digits, not the version or variant digit.
 */
#include "base/uuid.h"

#include <array>
#include <cstdint>

#include <sodium.h>

#include "base/shared.h"

namespace app_lib {

std::string new_uuid() {
  std::array<std::uint8_t, 16> b{};
  randombytes_buf(b.data(), b.size());
  // A drawn 0xA7 becomes 0x47, so the third group starts with 4.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // 0xFF becomes 0xBF: the fourth group starts with 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : text::hex_digit_value(text[i]) < 0) return false;
  }
  return true;
}

}  // namespace app_lib
