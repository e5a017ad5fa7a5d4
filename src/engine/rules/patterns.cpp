/*
 * Turns a rule's patterns and a content's name into the forms that are compared: a lower-cased
 * extension, a lower-cased needle, its UTF-16LE bytes, or the bytes a hex pattern spells out.
 */
#include "engine/rules/patterns.h"

#include "base/digest.h"
#include "base/shared.h"
#include "engine/script_text/script_text.h"

namespace app_lib::engine::yara {

std::string_view extension_of_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  // A dot that opens the name starts no extension, so ".profile" gives nothing, while "a.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return file.substr(dot + 1);
}

std::string match_extension(std::string_view name) {
  const std::string_view ext = extension_of_name(name);
  if (!text::decode_utf8(ext)) return {};
  std::string out(ext);
  for (char& c : out) c = static_cast<char>(ascii_lower_byte(static_cast<std::uint8_t>(c)));
  return out;
}

std::string strip_whitespace(std::string_view input) {
  auto chars = text::decode_utf8(text::lossy_utf8(input));
  if (!chars) return {};
  std::string out;
  out.reserve(input.size());
  for (char32_t c : *chars) {
    if (script_text::is_white_space(c)) continue;
    // Re-encode; ill-formed input was already replaced.
    text::append_utf8(out, c);
  }
  return out;
}

// Whitespace goes first, so "4D 5A" and "4d5a" both give the two bytes 4D 5A.
std::optional<std::vector<std::uint8_t>> hex_pattern_bytes(std::string_view value) {
  return digest::hex_decode_bytes(strip_whitespace(value), digest::HexLetters::either_case);
}

std::string needle_of(std::string_view value) {
  return text::lower_case(value);
}

std::string utf16le_of(std::string_view utf8) {
  auto chars = text::decode_utf8(text::lossy_utf8(utf8));
  std::string out;
  if (!chars) return out;
  out.reserve(chars->size() * 2);
  auto unit = [&](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (char32_t c : *chars) {
    // A code point past U+FFFF becomes a surrogate pair: U+1F600 leaves v = 0xF600, giving the
    // units D83D and DE00, written as 3D D8 00 DE.
    if (c >= 0x10000) {
      const std::uint32_t v = c - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

bool extension_admitted(std::span<const std::string> targets, std::string_view extension) {
  // An empty list is no guard: it admits every content, even one without an extension.
  if (targets.empty()) return true;
  for (const std::string& target : targets) {
    if (text::equal_ignoring_ascii_case(target, extension)) return true;
  }
  return false;
}

}  // namespace app_lib::engine::yara
