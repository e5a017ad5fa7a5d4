#include "engine/optimizer/cmdline.h"

#include <array>

#include "base/shared.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {

namespace {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t c = 0;
    const std::size_t n = text::utf8_char_at(text, start, c);
    if (n == 0 || !is_white(c)) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    char32_t c = 0;
    const std::size_t n = text::utf8_char_at(text, begin, c);
    if (n == 0 || begin + n != end || !is_white(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

SplitCommand split_command_line(std::string_view text) {
  const std::string_view line = trim_white(text);
  if (line.empty()) return {};
  if (line.front() == '"') {
    const auto close = line.find('"', 1);
    if (close == std::string_view::npos) return {std::string(line.substr(1)), {}};
    return {std::string(line.substr(1, close - 1)), std::string(trim_white(line.substr(close + 1)))};
  }
  const std::string lower = text::ascii_lower(line);
  static constexpr std::array<std::string_view, 5> endings = {".exe", ".com", ".bat", ".cmd", ".scr"};
  std::size_t split = std::string::npos;
  for (std::string_view ending : endings) {
    for (auto at = lower.find(ending); at != std::string::npos; at = lower.find(ending, at + 1)) {
      const std::size_t end = at + ending.size();
      if (end == lower.size() || lower[end] == ' ') {
        if (end < split) split = end;
        break;
      }
    }
  }
  if (split == std::string::npos) {
    split = line.find(' ');
    if (split == std::string_view::npos) split = line.size();
  }
  return {std::string(line.substr(0, split)), std::string(trim_white(line.substr(split)))};
}

std::optional<std::string> environment_value(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (auto exact = platform::env(name)) return exact;
  for (const auto& [key, value] : platform::environment()) {
    if (text::equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string expand_env_vars(std::string_view text, const EnvLookup& lookup) {
  std::string out;
  std::string_view rest = text;
  while (true) {
    const auto open = rest.find('%');
    if (open == std::string_view::npos) break;
    const auto close = rest.find('%', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = rest.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (!name.empty()) value = lookup(name);
    if (value && text::decode_utf8(*value)) {
      out.append(rest.substr(0, open));
      out.append(*value);
      rest = rest.substr(close + 1);
    } else {
      out.append(rest.substr(0, open + 1));
      rest = rest.substr(open + 1);
    }
  }
  out.append(rest);
  return out;
}

}  // namespace app_lib::optimizer
