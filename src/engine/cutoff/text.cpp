#include "engine/cutoff/text.h"

#include <vector>

namespace app_lib::network_cutoff::text {

char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto first = static_cast<unsigned char>(text[at++]);
  if (first < 0x80) return first;
  const int more = first >= 0xF8 ? -1 : first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : -1;
  if (more < 0) return 0xFFFD;
  char32_t cp = first & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace tidy_parts {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void trim(std::vector<char32_t>& chars) {
  std::size_t start = 0;
  while (start < chars.size() && is_white_space(chars[start])) ++start;
  std::size_t end = chars.size();
  while (end > start && is_white_space(chars[end - 1])) --end;
  chars = std::vector<char32_t>(chars.begin() + static_cast<std::ptrdiff_t>(start),
                                chars.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace tidy_parts

std::string tidy(std::string_view text, std::size_t most) {
  std::vector<char32_t> chars;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = next_code_point(text, at);
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    chars.push_back(c);
  }
  tidy_parts::trim(chars);
  if (chars.size() > most) chars.resize(most);
  tidy_parts::trim(chars);
  std::string out;
  for (const char32_t c : chars) tidy_parts::append_utf8(out, c);
  return out;
}

}  // namespace app_lib::network_cutoff::text
