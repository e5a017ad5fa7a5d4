/*
 * Builds an id by cleaning each part and then keeping or hashing it, so parts that differ only in
 * case or outer white space give the same id.
 */
#include "engine/watching/stable_id.h"

#include <optional>

#include "base/shared.h"
#include "engine/hasher.h"

namespace app_lib::engine::watching {
namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode(std::string_view part) {
  // Ill-formed bytes are replaced first, so trimming can go by code points and does not cut a
  // multi-byte character in two.
  std::string valid = text::lossy_utf8(part);
  std::optional<std::u32string> points = text::decode_utf8(valid);
  if (!points) return valid;  // cannot happen: the text was made valid above
  std::size_t begin = 0;
  std::size_t end = points->size();
  while (begin < end && is_white_space((*points)[begin])) ++begin;
  while (end > begin && is_white_space((*points)[end - 1])) --end;
  std::string out;
  for (std::size_t k = begin; k < end; ++k) text::append_utf8(out, (*points)[k]);
  return out;
}

bool is_readable(std::string_view part) {
  if (part.size() > 40) return false;
  for (char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string stable_id(std::string_view kind, std::span<const std::string> parts) {
  std::string id(kind);
  for (const std::string& part : parts) {
    // The colon is added even for an empty part, so positions stay apart: kind "run" with " Foo ",
    // "" and "b" gives "run:foo::b". A colon inside a part makes it unreadable, so that part is
    // hashed and cannot pass for a separator.
    id += ':';
    const std::string key = text::lower_case(trim_unicode(part));
    if (key.empty()) continue;
    if (is_readable(key)) {
      id += key;
    } else {
      id += hasher::sha256_hex(key).substr(0, 16);
    }
  }
  return id;
}

}  // namespace app_lib::engine::watching
