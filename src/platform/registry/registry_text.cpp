/*
 * Turns a registry value's bytes into text: read_text fetches the value from the key, has
 * value_text decode it by type and then drops blank results, so value_text called alone can return
 * an empty string.
 */
#include "platform/registry/registry_text.h"

namespace app_lib::platform::registry {
namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

std::string trim_white(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  // A non-blank character was found above, so this search succeeds too and the length below cannot
  // wrap.
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<std::string> value_text(const Value& value) {
  switch (value.type) {
    case ValueType::Sz:
    case ValueType::ExpandSz:
      return decode_text(value.data);
    case ValueType::MultiSz: {
      // NUL-ended parts; decode the whole and turn inner NULs into line feeds.
      std::string out;
      std::size_t start = 0;
      const auto& d = value.data;
      for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
        // The scan steps by whole two-byte units: 41 00 00 00 42 00 00 00 gives "A", a line feed
        // and "B".
        if (d[i] == 0 && d[i + 1] == 0) {
          // Empty parts, such as the list's closing NUL, add no line.
          if (i > start) {
            if (!out.empty()) out += '\n';
            out += decode_text(std::span(d).subspan(start, i - start));
          }
          start = i + 2;
        }
      }
      // A last part without its NUL is kept.
      if (start < d.size()) {
        if (!out.empty()) out += '\n';
        out += decode_text(std::span(d).subspan(start));
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> read_text(const Key& key, std::string_view name, bool trimmed) {
  auto value = key.read_value(name);
  if (!value) return std::nullopt;
  auto text = value_text(*value);
  if (!text || blank(*text)) return std::nullopt;
  return trimmed ? trim_white(*text) : *text;
}

}  // namespace app_lib::platform::registry
