/*
 * Builds the texts of JSON errors in two steps: a phrase for what was found, then a message that
 * joins it to what was expected. The builders fill in only the message; display adds line and
 * column when the error has a position. A found string is shortened first and escaped after, so
 * control characters and broken UTF-8 in it still show.
 */
#include "base/json/error.h"

#include <fmt/format.h>

#include "base/json/number.h"
#include "base/shared.h"

namespace app_lib::json {

std::string Error::display() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {
// How a found string shows a character that would not read plainly: quotes,
// backslashes and control characters (C0, DEL and C1) get backslash escapes;
// a byte that is not part of valid UTF-8 shows as its value.
void append_shown(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  std::size_t k = 0;
  while (k < n) {
    const auto c = static_cast<unsigned char>(text[k]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++k;
        continue;
      case '\\':
        out += "\\\\";
        ++k;
        continue;
      case '\n':
        out += "\\n";
        ++k;
        continue;
      case '\r':
        out += "\\r";
        ++k;
        continue;
      case '\t':
        out += "\\t";
        ++k;
        continue;
      case 0:
        out += "\\0";
        ++k;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++k;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++k;
      continue;
    }
    // The lead byte gives the sequence length; a stray continuation byte (0x80 to 0xBF) gets 1 and
    // so is never decoded.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::string_view one = text.substr(k, len);
    const auto decoded = len > 1 && k + len <= n ? text::decode_utf8(one) : std::nullopt;
    // Just one byte is consumed on failure, so reading resumes at the very next one. A lone 0xC3
    // at the end has len 2, fails k + len <= n and shows as \x{c3}.
    if (!decoded || decoded->size() != 1) {
      out += fmt::format("\\x{{{:x}}}", c);
      ++k;
      continue;
    }
    const char32_t cp = (*decoded)[0];
    if (cp >= 0x80 && cp <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out += one;
    }
    k += len;
  }
}
}  // namespace

std::string quoted(std::string_view text) {
  // Cut before escaping, so no escape is split and the limit applies to the input, not to the
  // longer escaped output.
  const std::string cut = text::first_chars(text, text::kQuotedChars);
  std::string out;
  append_shown(out, cut);
  if (cut.size() < text.size()) out += "…";
  return out;
}

namespace found {
std::string null() {
  return "null";
}
std::string boolean(bool v) {
  return fmt::format("boolean `{}`", v ? "true" : "false");
}
std::string unsigned_integer(std::uint64_t v) {
  return fmt::format("integer `{}`", v);
}
std::string signed_integer(std::int64_t v) {
  return fmt::format("integer `{}`", v);
}
std::string floating(double v) {
  return fmt::format("floating point `{}`", format_double(v));
}
std::string string(std::string_view v) {
  return fmt::format("string \"{}\"", quoted(v));
}

std::string of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return null();
    case Value::value_t::boolean:
      return boolean(v.get<bool>());
    // Read as unsigned, since a value above the int64_t maximum would turn negative if read as
    // signed.
    case Value::value_t::number_unsigned:
      return unsigned_integer(v.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return signed_integer(v.get<std::int64_t>());
    case Value::value_t::number_float:
      return floating(v.get<double>());
    case Value::value_t::string:
      return string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return sequence();
    case Value::value_t::object:
      return map();
    case Value::value_t::binary:
      return bytes();
    case Value::value_t::discarded:
      return unit();
  }
  return unit();
}
}  // namespace found

// The key goes in whole, while duplicate_field and unknown_variant pass theirs through
// text::quoted_cut with the limit kQuotedChars.
Error missing_field(std::string_view key) {
  return {fmt::format("missing field `{}`", key)};
}
Error duplicate_field(std::string_view key) {
  return {fmt::format("duplicate field `{}`", text::quoted_cut(key, text::kQuotedChars))};
}
// Takes a finished phrase: found::boolean(true) and "a string" give "invalid type: boolean `true`,
// expected a string".
Error invalid_type(std::string_view what_found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", what_found, expected)};
}
Error invalid_value(std::string_view what_found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", what_found, expected)};
}
Error invalid_length(std::size_t count, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", count, expected)};
}

Error unknown_variant(std::string_view word, std::span<const std::string_view> accepted) {
  // The local named text does not clash with the namespace text, because a name before :: is never
  // looked up as a variable.
  std::string text = fmt::format("unknown variant `{}`, ", text::quoted_cut(word, text::kQuotedChars));
  if (accepted.empty()) {
    text += "there are no variants";
  } else if (accepted.size() == 1) {
    text += fmt::format("expected `{}`", accepted[0]);
  } else {
    text += "expected one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) text += ", ";
      text += fmt::format("`{}`", accepted[i]);
    }
  }
  return {std::move(text)};
}

Error custom(std::string message) {
  return {std::move(message)};
}

}  // namespace app_lib::json
