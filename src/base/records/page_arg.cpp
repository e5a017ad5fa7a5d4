/*
 * Tries the arguments in order, matching the prefix byte by byte, and lets the caller's callback
 * judge the rest.
 */
#include "base/records/page_arg.h"

namespace app_lib::notify {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_continuation_byte(char c) {
  // Top two bits 10: 0xA9, the second byte of "é" (0xC3 0xA9), gives 0x80.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string> find_prefixed_arg_value(std::span<const std::string> args, std::string_view prefix,
                                                   const PageRoute& normalize_page_route) {
  for (const std::string& arg : args) {
    const std::size_t n = prefix.size();
    if (n > 0) {
      if (arg.size() < n) continue;
      // An argument equal in length to the prefix has no byte at n; its rest is empty.
      if (n < arg.size() && is_continuation_byte(arg[n])) continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) same = ascii_lower(arg[i]) == ascii_lower(prefix[i]);
    if (!same) continue;
    // A rest the callback turns down does not end the search.
    if (auto route = normalize_page_route(std::string_view(arg).substr(n))) return route;
  }
  return std::nullopt;
}

}  // namespace app_lib::notify
