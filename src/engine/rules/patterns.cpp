#include "engine/rules/patterns.h"

#include "base/shared.h"
#include "engine/script_text/script_text.h"

namespace app_lib::engine::yara {

std::string_view extension_of_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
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

std::optional<std::vector<std::uint8_t>> hex_pattern_bytes(std::string_view value) {
  const std::string digits = strip_whitespace(value);
  if (digits.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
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
  if (targets.empty()) return true;
  for (const std::string& target : targets) {
    if (text::equal_ignoring_ascii_case(target, extension)) return true;
  }
  return false;
}

}  // namespace app_lib::engine::yara
