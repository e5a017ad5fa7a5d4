#include "base/json/spacing.h"

namespace app_lib::json {

namespace spacing_detail {

bool is_spacing(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character of a number or a literal: two of them with spacing between
// are two tokens, which must stay apart.
bool is_word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
         c == '.';
}

}  // namespace spacing_detail

void SpacingDropper::append(std::string& out, std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    if (in_string_) {
      // Straight to the closing quote that no backslash escapes.
      const std::size_t start = i;
      while (i < piece.size()) {
        const char c = piece[i++];
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          break;
        }
      }
      out.append(piece.substr(start, i - start));
      continue;
    }
    const char c = piece[i++];
    if (spacing_detail::is_spacing(c)) {
      spaced_ = true;
      continue;
    }
    const bool word = spacing_detail::is_word(c);
    if (spaced_ && after_word_ && word) out.push_back(' ');
    spaced_ = false;
    after_word_ = word;
    out.push_back(c);
    if (c == '"') in_string_ = true;
  }
}

}  // namespace app_lib::json
