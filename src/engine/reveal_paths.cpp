/*
 * Judges paths by their text alone, without asking the file system: the bytes are decoded once,
 * then tested as code points for the drive form and, off Windows, for the POSIX form. The
 * expansion stands apart from that test and makes one pass from left to right over pairs of
 * percent signs.
 */
#include "engine/reveal_paths.h"

#include "base/shared.h"
#include "platform/system/paths.h"

namespace app_lib::commands::reveal {

namespace {

bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_forbidden(char32_t c) {
  if (c <= 31 || (c >= 127 && c <= 159)) return true;
  switch (c) {
    case '|':
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
      return true;
    default:
      return false;
  }
}

// True when any component between separators equals one of the given names.
bool has_component(std::u32string_view path, std::u32string_view separators, bool dot_too) {
  std::size_t start = 0;
  // In "a/.." the parts are [0,1) and [2,4); after the last one start becomes 5, past the size of
  // 4, and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(separators, start);
    if (end == std::u32string_view::npos) end = path.size();
    std::u32string_view part = path.substr(start, end - start);
    if (part == U".." || (dot_too && part == U".")) return true;
    start = end + 1;
  }
  return false;
}

bool is_drive_path(std::u32string_view path) {
  if (path.size() < 3) return false;
  if (!is_ascii_letter(path[0]) || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return false;
  // Starts behind "C:\", whose own colon is_forbidden() would refuse; a later colon, as in
  // "C:\a.txt:s", would name an NTFS stream.
  for (std::size_t i = 3; i < path.size(); ++i) {
    if (is_forbidden(path[i])) return false;
  }
  return !has_component(path, U"\\/", false);
}

#ifndef _WIN32
bool is_host_absolute_path(std::u32string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find(U'\0') != std::u32string_view::npos) return false;
  return !has_component(path, U"/", true);
}
#endif

}  // namespace

bool is_local_absolute_path(std::string_view text) {
  auto decoded = app_lib::text::decode_utf8(text);
  if (!decoded) return false;
  // The length limit counts bytes, not characters.
  if (text.size() > 2 && is_drive_path(*decoded)) return true;
#ifndef _WIN32
  return is_host_absolute_path(*decoded);
#else
  return false;
#endif
}

std::string expand_env_vars(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (!name.empty()) value = platform::env(name);
    if (value) {
      out += *value;
    } else {
      // "50% of %TEMP%" stays as it is: the first pair encloses " of ", which names no variable,
      // and both its signs are used up.
      out.append(text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  // Also carries the text before an unpaired percent sign, since i has not moved past it.
  out.append(text.substr(i));
  return out;
}

}  // namespace app_lib::commands::reveal
