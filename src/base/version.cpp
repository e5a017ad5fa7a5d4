/*
 * Reads and checks dotted version texts under three rules of different strictness. The parser
 * drops a suffix and yields numbers, and the comparison is built on it; the other two functions
 * check form alone and yield no numbers. A shared digit test decides what counts as a part.
 */
#include "base/version.h"

#include <array>
#include <charconv>
#include <system_error>

namespace app_lib {

namespace {

// Refusing an empty piece is what makes texts such as "1..3" or "1.2." fail in the callers.
bool version_all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<VersionNumbers> parse_version_numbers(std::string_view text) {
  const std::size_t cut = text.find_first_of("-+");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  std::array<std::uint64_t, 3> numbers{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (start > text.size()) return std::nullopt;
    const std::size_t dot = text.find('.', start);
    const std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!version_all_digits(piece)) return std::nullopt;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), numbers[i]);
    // Digits alone can still exceed 64 bits; from_chars then reports an error and the whole
    // version counts as unreadable.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (dot == std::string_view::npos) {
      if (i < 2) return std::nullopt;
      start = text.size() + 1;
    } else {
      start = dot + 1;
    }
  }
  return VersionNumbers{numbers[0], numbers[1], numbers[2]};
}

bool is_release_version(std::string_view text) {
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.size() > 9 || !version_all_digits(piece)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

bool is_version_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  const std::size_t dash = text.find('-');
  // Without a dash the count is npos, which takes the whole text.
  const std::string_view numbers = text.substr(0, dash);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = numbers.find('.', start);
    const std::string_view piece =
        numbers.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!version_all_digits(piece)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (dash == std::string_view::npos) return true;
  const std::string_view rest = text.substr(dash + 1);
  if (rest.empty()) return false;
  for (const char c : rest) {
    // "-" is not in the set, so a second dash, as in "1.2-a-b", is refused.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool newer_than(std::string_view candidate, std::string_view installed) {
  const auto a = parse_version_numbers(candidate);
  const auto b = parse_version_numbers(installed);
  // The tuples compare number by number, so 1.10.0 is newer than 1.9.9, while 1.2.3 is not newer
  // than 1.2.3-beta.
  return a && b && *a > *b;
}

}  // namespace app_lib
