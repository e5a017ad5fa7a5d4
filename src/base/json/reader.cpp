/*
 * Reads JSON text with one cursor, `i_`, that moves forward over `text_`. Values are either built
 * into a `Value` tree, by `parse` through `value_at_depth`, or passed over by `ignore_value`,
 * which checks syntax but builds nothing. Strings come back as views into the text, or into the
 * shared buffer `scratch_` once an escape had to be decoded, so a view must be copied before
 * another string is read. Failures travel up as `Error` values whose line and column are worked
 * out from the cursor, which is why many paths consume a byte before they report it.
 */
#include "base/json/reader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/json/plain_run.h"
#include "base/shared.h"

namespace app_lib::json {

namespace {
// The text names what was left unfinished. When a value is read, this one also covers a word or
// number cut short, such as `tru` or `1e`.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kRecursion = "recursion limit exceeded";

// Takes an int so that the negative result of `peek()` at the end of the text can be passed in and
// simply counts as no digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  // Walks from lead byte to lead byte. The lead byte fixes the sequence length, and for four of
  // them the second byte has a narrower range than 0x80 to 0xBF.
  std::size_t k = 0;
  const std::size_t n = s.size();
  while (k < n) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (c < 0x80) {
      ++k;
      continue;
    }
    // The bounds test comes first, so a sequence cut off by the end of the text fails here and the
    // later reads of `s[k + 1]` stay in range.
    auto cont = [&](std::size_t at) { return at < n && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; they fall
    // through to the final `return false`, as does a stray continuation byte.
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(k + 1)) return false;
      k += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(k + 1) || !cont(k + 2)) return false;
      const auto c1 = static_cast<unsigned char>(s[k + 1]);
      // E0 9F BF would decode to U+07FF, which fits in two bytes, and ED A0 80 would decode to the
      // surrogate U+D800.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
      k += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(k + 1) || !cont(k + 2) || !cont(k + 3)) return false;
      const auto c1 = static_cast<unsigned char>(s[k + 1]);
      // After F0 a second byte below 0x90 gives a value under U+10000, which is overlong; after F4
      // one of 0x90 or more gives at least U+110000.
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
      k += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// The wording follows the kind `number()` chose, not the spelling in the text: `-0` is described
// as a floating number because it is read as a double.
std::string Number::describe() const {
  switch (kind) {
    case Kind::Unsigned:
      return found::unsigned_integer(u);
    case Kind::Signed:
      return found::signed_integer(i);
    case Kind::Float:
      return found::floating(f);
  }
  return {};
}

// The kind carries over into the tree, so `7` becomes an unsigned integer and `7.0` a float, even
// though they compare as equal amounts.
Value Number::to_value() const {
  switch (kind) {
    case Kind::Unsigned:
      return Value(u);
    case Kind::Signed:
      return Value(i);
    case Kind::Float:
      return Value(f);
  }
  return Value();
}

void TextReader::position_of(std::size_t index, std::size_t& line, std::size_t& column) const {
  std::size_t start_of_line = 0;
  line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (text_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  column = index - start_of_line;
}

// Places the error at the last byte consumed. A caller that wants the offending byte itself named
// must have moved past it first.
Error TextReader::error_here(std::string message) const {
  Error e{std::move(message)};
  position_of(i_, e.line, e.column);
  return e;
}

// Places the error at the byte about to be read, as if it had been consumed, without moving the
// cursor. With `x` at the very start, this gives column 1 where `error_here` would give column 0.
// The cap keeps the index within the text when there is no next byte.
Error TextReader::error_at_peek(std::string message) const {
  Error e{std::move(message)};
  position_of(std::min(text_.size(), i_ + 1), e.line, e.column);
  return e;
}

// Gives a position to an error made without one, such as those from `missing_field`. An error that
// already has a place keeps it, so the innermost position survives on the way up.
Error TextReader::place(Error e) const {
  if (!e.has_position()) position_of(i_, e.line, e.column);
  return e;
}

// This check is separate from reading: `value()` does not make it, so `parse` calls it first. Text
// exactly at the limit passes, and the error carries no line or column.
Result<void> TextReader::check_size() const {
  if (text_.size() > limits_.max_bytes) {
    return std::unexpected(Error{fmt::format("the JSON text is {} bytes, over the limit of {} bytes",
                                             text_.size(), limits_.max_bytes)});
  }
  return {};
}

// Skips the four whitespace bytes JSON allows and returns the next byte without consuming it, or a
// negative number at the end of the text.
int TextReader::peek_ws_slow() {
  while (i_ < text_.size()) {
    const char c = text_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++i_;
  }
  return peek();
}

// Counts one more open array or object. The level that would bring the count to zero is refused,
// so a count of 3 allows two nested levels. The count is put back on refusal, since the caller
// then returns without reaching `leave()`. The opening bracket must still be unread, because the
// error is placed at it.
Result<void> TextReader::enter() {
  if (--depth_left_ == 0) {
    ++depth_left_;
    return std::unexpected(error_at_peek(kRecursion));
  }
  return {};
}

// Matches the rest of `null`, `true` or `false` after the caller has consumed the first letter. It
// does not look at what follows the word: in `nullx` the `x` is left for whoever reads next, and
// `finish()` rejects it at the top level.
Result<void> TextReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= text_.size()) return std::unexpected(error_here(kEofValue));
    const char c = text_[i_++];
    if (c != expected) return std::unexpected(error_here(kExpectedIdent));
  }
  return {};
}

Result<std::uint32_t> TextReader::hex4() {
  // `i_` never exceeds the text size here, so the subtraction cannot wrap. With fewer than four
  // bytes left the cursor jumps to the end, which is where the error is placed.
  if (text_.size() - i_ < 4) {
    i_ = text_.size();
    return std::unexpected(error_here(kEofString));
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = text::hex_digit_value(text_[i_++]);
    if (d < 0) return std::unexpected(error_here("invalid escape"));
    n = (n << 4) | static_cast<std::uint32_t>(d);
  }
  return n;
}

// Leaves the cursor on the byte that ended the run, or at the end of the text. `high` is only ever
// set, not cleared, so it gathers over several runs of one string.
void TextReader::scan_plain(bool& high) {
  i_ = detail::plain_run_end(text_, i_, high);
}

// Reads a string whose opening quote is consumed. `stop` is where a scan begun at `i_` has already
// ended and `high` is what that scan found, so the first round does not scan again. Without
// escapes the result is a view into the text; with them it is a view of `scratch_`, which holds
// until the next string with an escape.
Result<std::string_view> TextReader::str_slow(std::size_t stop, bool high) {
  const std::size_t begin = i_;
  bool escaped = false;
  // `run` marks the start of the plain bytes not yet copied to `scratch_`. For `ab\ncd` the first
  // escape copies `ab` and adds a newline, `run` then moves to `c`, and the closing quote copies
  // `cd`.
  std::size_t run = i_;
  i_ = stop;
  for (bool first = true;; first = false) {
    if (!first) scan_plain(high);
    if (i_ >= text_.size()) return std::unexpected(error_here(kEofString));
    const auto c = static_cast<unsigned char>(text_[i_]);
    if (c == '"') {
      std::string_view out;
      if (escaped) {
        scratch_.append(text_, run, i_ - run);
        out = scratch_;
      } else {
        out = text_.substr(begin, i_ - begin);
      }
      ++i_;
      // The text is checked as a whole once it is complete, so that an escape
      // or control character fault earlier in it is the one reported.
      if (high && !valid_utf8(out)) return std::unexpected(error_here("invalid unicode code point"));
      return out;
    }
    if (c < 0x20) {
      ++i_;
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A backslash escape.
    if (!escaped) {
      // The first escape replaces whatever an earlier string left in the buffer; later escapes in
      // the same string append to it.
      escaped = true;
      scratch_.assign(text_, begin, i_ - begin);
    } else {
      scratch_.append(text_, run, i_ - run);
    }
    ++i_;
    if (i_ >= text_.size()) return std::unexpected(error_here(kEofString));
    const char e = text_[i_++];
    switch (e) {
      case '"':
        scratch_ += '"';
        break;
      case '\\':
        scratch_ += '\\';
        break;
      case '/':
        scratch_ += '/';
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        auto n = hex4();
        if (!n) return std::unexpected(n.error());
        std::uint32_t cp = *n;
        // A trailing surrogate cannot begin a pair, so it is refused before anything after it is
        // looked at.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A leading surrogate must be followed by a second \u escape; the
          // byte that breaks that pair is taken before the fault is placed.
          if (i_ >= text_.size()) return std::unexpected(error_here(kEofString));
          if (text_[i_++] != '\\') return std::unexpected(error_here("unexpected end of hex escape"));
          if (i_ >= text_.size()) return std::unexpected(error_here(kEofString));
          if (text_[i_++] != 'u') return std::unexpected(error_here("unexpected end of hex escape"));
          auto n2 = hex4();
          if (!n2) return std::unexpected(n2.error());
          if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
        }
        text::append_utf8(scratch_, static_cast<char32_t>(cp));
        break;
      }
      default:
        return std::unexpected(error_here("invalid escape"));
    }
    run = i_;
  }
}

// Passes over a string whose opening quote is consumed, up to and including the closing one. Only
// the syntax is checked: raw bytes are not tested as UTF-8 and surrogate escapes need no partner,
// so a string may be skipped that `str()` would refuse.
Result<void> TextReader::skip_str() {
  bool high = false;
  for (;;) {
    scan_plain(high);
    if (i_ >= text_.size()) return std::unexpected(error_here(kEofString));
    const auto c = static_cast<unsigned char>(text_[i_]);
    // A control character in a string that is passed over is placed where it
    // stands, not consumed (a string that is read takes it in first).
    if (c < 0x20) {
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++i_;
    if (c == '"') return {};
    // A backslash: the escape letter must be one of JSON's; a \u escape needs
    // four hexadecimal digits, whatever code unit they give.
    if (i_ >= text_.size()) return std::unexpected(error_here(kEofString));
    switch (text_[i_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        if (auto n = hex4(); !n) return std::unexpected(n.error());
        break;
      default:
        return std::unexpected(error_here("invalid escape"));
    }
  }
}

// Expects the cursor on the minus sign or first digit and stops after the last byte of the number.
// One pass checks the grammar while gathering the significand, the count of fraction digits and
// the exponent. Those decide the result: whole numbers that fit become integers, short decimals
// are computed directly, and the rest is handed to `std::from_chars`.
Result<Number> TextReader::number() {
  const std::size_t begin = i_;
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  if (i_ >= text_.size()) return std::unexpected(error_here(kEofValue));
  const char first = text_[i_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  // Whether a digit other than 0 was seen, and the power of ten of the first
  // such digit counted from the point: the number's decimal exponent before
  // the written one is added.
  bool nonzero = false;
  // For `0.00123` two zeros are passed before the 1, giving -2; for `12.5` it is 2. A nonzero
  // value thus lies below ten to this power and not below a tenth of that.
  std::int64_t magnitude = 0;
  if (first == '0') {
    // A leading zero must stand alone, so `01` fails with the error on the 1.
    if (is_digit(peek())) return std::unexpected(error_at_peek(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    magnitude = 1;
    while (is_digit(peek())) {
      const auto d = static_cast<std::uint64_t>(text_[i_] - '0');
      // Tests before multiplying, as unsigned arithmetic would wrap silently. 18446744073709551615
      // still fits; with a last digit of 6 the limit drops to 1844674407370955160, one below the
      // significand so far, and the number overflows.
      if (significand > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      ++magnitude;
      eat();
    }
  } else {
    return std::unexpected(error_here(kInvalidNumber));
  }
  // A whole number too large for 64 unsigned bits is not an error; it is read as a double.
  bool is_float = overflow;
  // The fraction's digits join the significand while they fit: a number of
  // at most 2^53 significant units and a power of ten up to 22 either way is
  // then the one rounding of an exact product or quotient.
  std::int64_t fraction_digits = 0;
  if (peek() == '.') {
    is_float = true;
    eat();
    bool digit = false;
    while (is_digit(peek())) {
      const auto d = static_cast<std::uint64_t>(text_[i_] - '0');
      if (!nonzero) {
        if (d == 0) {
          --magnitude;
        } else {
          nonzero = true;
        }
      }
      // After an overflow the significand is incomplete and stays unused, but digits are still
      // consumed so that the cursor ends after the number and the slice for `std::from_chars` is
      // whole.
      if (!overflow) {
        if (significand > (UINT64_MAX - d) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + d;
          ++fraction_digits;
        }
      }
      eat();
      digit = true;
    }
    // A point needs at least one digit after it, so `1.` and `1.e5` are refused.
    if (!digit) {
      if (peek() < 0) return std::unexpected(error_at_peek(kEofValue));
      return std::unexpected(error_at_peek(kInvalidNumber));
    }
  }
  std::int64_t written_exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    bool negative_exponent = false;
    if (peek() == '+' || peek() == '-') {
      negative_exponent = peek() == '-';
      eat();
    }
    if (i_ >= text_.size()) return std::unexpected(error_here(kEofValue));
    if (!is_digit(peek())) {
      // The byte that is no digit is consumed first, so the error is placed on it.
      eat();
      return std::unexpected(error_here(kInvalidNumber));
    }
    // An exponent past the 32-bit range: a number that is not zero overflows
    // there and then, a zero or a negative exponent gives zero.
    constexpr std::int64_t kMaxExponent = 2147483647;
    bool exponent_overflow = false;
    while (is_digit(peek())) {
      const auto d = static_cast<std::int64_t>(text_[i_] - '0');
      eat();
      // The remaining digits are consumed without being added up, so the cursor still ends after
      // the number.
      if (exponent_overflow) continue;
      // 2147483647 passes, since 214748364 is not above (2147483647 - 7) / 10. With a last digit
      // of 8 the limit becomes 214748363 and the exponent is too large.
      if (written_exponent > (kMaxExponent - d) / 10) {
        if (nonzero && !negative_exponent) return std::unexpected(error_here(kOutOfRange));
        exponent_overflow = true;
        continue;
      }
      written_exponent = written_exponent * 10 + d;
    }
    if (exponent_overflow) {
      Number zero;
      zero.kind = Number::Kind::Float;
      // The sign is kept, so `-0e99999999999` gives -0.0.
      zero.f = positive ? 0.0 : -0.0;
      return zero;
    }
    if (negative_exponent) written_exponent = -written_exponent;
  }
  Number n;
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::Unsigned;
      n.u = significand;
      return n;
    }
    // The negative range reaches one further than the positive, hence the `+ 1`. Zero is excluded
    // because an integer could not keep the sign of `-0`.
    if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1 && significand != 0) {
      n.kind = Number::Kind::Signed;
      // 9223372036854775808 has no positive signed form to negate, so it maps to the minimum
      // directly.
      n.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
                ? INT64_MIN
                : -static_cast<std::int64_t>(significand);
      return n;
    }
    // "-0" and negative whole numbers below the signed range read as doubles.
  }
  n.kind = Number::Kind::Float;
  // Both operands must be exact doubles: whole numbers up to 2^53 and powers of ten up to 1e22
  // are. For `1.25` the significand is 125 and the power -2, so the result is 125 / 100, rounded
  // once.
  if (!overflow && significand <= (std::uint64_t{1} << 53)) {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::int64_t power = written_exponent - fraction_digits;
    if (power >= -22 && power <= 22) {
      const auto units = static_cast<double>(significand);
      const double f = power < 0 ? units / kTens[-power] : units * kTens[power];
      n.f = positive ? f : -f;
      return n;
    }
  }
  // The general case rereads the number from its text, sign included, because the significand may
  // have overflowed or the power may lie outside the table.
  const char* b = text_.data() + begin;
  const char* e = text_.data() + i_;
  auto r = std::from_chars(b, e, n.f);
  if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && !std::isfinite(n.f))) {
    // Too large when the decimal exponent is above zero, else too small: a
    // number too small for a double reads as zero.
    if (nonzero && magnitude + written_exponent > 0) return std::unexpected(error_here(kOutOfRange));
    n.f = positive ? 0.0 : -0.0;
  } else if (r.ec != std::errc()) {
    return std::unexpected(error_here(kInvalidNumber));
  }
  return n;
}

// Follows the same grammar as `number()` but computes no value, so `1e999` is passed over although
// reading it fails as out of range. Text that ends inside the number is reported here as an
// invalid number.
Result<void> TextReader::skip_number() {
  if (peek() == '-') eat();
  if (i_ >= text_.size()) return std::unexpected(error_here(kInvalidNumber));
  const char first = text_[i_++];
  if (first == '0') {
    if (is_digit(peek())) return std::unexpected(error_at_peek(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return std::unexpected(error_here(kInvalidNumber));
  }
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) return std::unexpected(error_at_peek(kInvalidNumber));
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (i_ >= text_.size()) return std::unexpected(error_here(kInvalidNumber));
    if (!is_digit(text_[i_++])) return std::unexpected(error_here(kInvalidNumber));
    while (is_digit(peek())) eat();
  }
  return {};
}

// Builds the error for a value of the wrong type, with the cursor on its first byte. Words,
// numbers and strings are consumed first, so the error is placed at their end; if one of them is
// malformed, its own error is returned instead. Arrays and objects are named by their bracket
// alone and left unread.
Error TextReader::invalid_type_here(std::string_view expected) {
  const int c = peek() < 0 ? 0 : peek();
  std::string what;
  switch (c) {
    case 'n':
      eat();
      if (auto r = ident("ull"); !r) return r.error();
      what = found::null();
      break;
    case 't':
      eat();
      if (auto r = ident("rue"); !r) return r.error();
      what = found::boolean(true);
      break;
    case 'f':
      eat();
      if (auto r = ident("alse"); !r) return r.error();
      what = found::boolean(false);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = number();
      if (!n) return n.error();
      what = n->describe();
      break;
    }
    case '"': {
      eat();
      auto s = str();
      if (!s) return s.error();
      what = found::string(*s);
      break;
    }
    case '[':
      what = found::sequence();
      break;
    case '{':
      what = found::map();
      break;
    default:
      return error_at_peek(kExpectedValue);
  }
  // Only the message is taken over; the position comes from the cursor.
  return error_here(invalid_type(what, expected).message);
}

// Handles the byte `c` that stands where a key or the end of the object may come. False means a
// closing brace, which stays unread for the caller. `first` is cleared on the first key, so that a
// later one not preceded by a comma is refused.
Result<bool> TextReader::first_key(int c, bool& first, std::string_view& key) {
  if (c == '}') return false;
  if (c >= 0) {
    if (!first) return std::unexpected(error_at_peek("expected `,` or `}`"));
    first = false;
  } else {
    return std::unexpected(error_at_peek(kEofObject));
  }
  return key_at(c, key);
}

Error TextReader::key_error(int c) const {
  if (c == '}') return error_at_peek(kTrailingComma);
  if (c < 0) return error_at_peek(kEofValue);
  return error_at_peek("key must be a string");
}

Error TextReader::colon_error() const {
  if (peek() < 0) return error_at_peek(kEofObject);
  return error_at_peek("expected `:`");
}

Error TextReader::end_object_error() const {
  const int c = peek();
  if (c == ',') return error_at_peek(kTrailingComma);
  if (c < 0) return error_at_peek(kEofObject);
  return error_at_peek(kTrailingCharacters);
}

// A closing bracket gives false and is not consumed; `end_array()` takes it.
Result<bool> TextReader::first_element(int c) {
  if (c == ']') return false;
  if (c >= 0) {
    // Not the first element, and no comma before it.
    return std::unexpected(error_at_peek("expected `,` or `]`"));
  }
  return std::unexpected(error_at_peek(kEofList));
}

Error TextReader::element_error(int c) const {
  if (c == ']') return error_at_peek(kTrailingComma);
  return error_at_peek(kEofValue);
}

// Consumes the closing bracket, or explains what stands in its place. After a comma the next byte
// decides the text: a closing bracket makes it a trailing comma, anything else trailing
// characters.
Result<void> TextReader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    c = peek_ws();
    if (c == ']') return std::unexpected(error_at_peek(kTrailingComma));
    return std::unexpected(error_at_peek(kTrailingCharacters));
  }
  if (c < 0) return std::unexpected(error_at_peek(kEofList));
  return std::unexpected(error_at_peek(kTrailingCharacters));
}

// Only whitespace may follow the value; `1 2` fails with the error on the 2.
Result<void> TextReader::finish() {
  if (peek_ws() >= 0) return std::unexpected(error_at_peek(kTrailingCharacters));
  return {};
}

Result<void> TextReader::ignore_value() {
  // The brackets still open are kept on a list of our own, so that skipping
  // deep input never grows the call stack.
  open_.clear();
  // The innermost open bracket is held here while one of its values is read, and `open_` holds
  // those around it. In `[[1` this is `[` and `open_` has one entry.
  char enclosing = 0;
  for (;;) {
    const int c = peek_ws();
    if (c < 0) return std::unexpected(error_at_peek(kEofValue));
    char frame = 0;
    switch (c) {
      case 'n':
        eat();
        if (auto r = ident("ull"); !r) return r;
        break;
      case 't':
        eat();
        if (auto r = ident("rue"); !r) return r;
        break;
      case 'f':
        eat();
        if (auto r = ident("alse"); !r) return r;
        break;
      case '"':
        eat();
        if (auto r = skip_str(); !r) return r;
        break;
      case '[':
      case '{':
        // The bracket so far innermost moves to the list, and the new one takes its place through
        // `frame` at the end of the round.
        if (enclosing) open_.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (auto r = skip_number(); !r) return r;
          break;
        }
        return std::unexpected(error_at_peek(kExpectedValue));
    }
    // After an opening bracket nothing was read yet; after a value a comma
    // may follow, or the brackets it closes.
    bool after_value = frame == 0;
    if (after_value) {
      if (enclosing) {
        frame = enclosing;
        enclosing = 0;
      } else if (!open_.empty()) {
        frame = open_.back();
        open_.pop_back();
      } else {
        return {};
      }
    }
    for (;;) {
      const int k = peek_ws();
      // A comma counts only after a value. In `[,1]` it is left unread, and the next round refuses
      // it with "expected value".
      if (k == ',' && after_value) {
        eat();
        break;
      }
      // A bracket must match the innermost open one. Closing it makes the whole array or object a
      // finished value of its parent, so the loop goes on to look for a comma or another closing
      // bracket, as for `]]}`.
      if ((k == ']' && frame == '[') || (k == '}' && frame == '{')) {
        eat();
        if (open_.empty()) return {};
        frame = open_.back();
        open_.pop_back();
        after_value = true;
        continue;
      }
      if (k < 0) return std::unexpected(error_at_peek(frame == '[' ? kEofList : kEofObject));
      if (after_value) {
        return std::unexpected(error_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      break;
    }
    // In an object the key and colon are passed here, so the next round always starts at a value.
    // This applies after the opening brace and after each comma.
    if (frame == '{') {
      int k = peek_ws();
      if (k < 0) return std::unexpected(error_at_peek(kEofObject));
      if (k != '"') return std::unexpected(error_at_peek("key must be a string"));
      eat();
      if (auto r = skip_str(); !r) return r;
      k = peek_ws();
      if (k < 0) return std::unexpected(error_at_peek(kEofObject));
      if (k != ':') return std::unexpected(error_at_peek("expected `:`"));
      eat();
    }
    enclosing = frame;
  }
}

Result<Value> TextReader::value() {
  return value_at_depth();
}

// Recurses once per nested array or object; `enter()` bounds how deep that goes. The cursor ends
// right after the value, with anything following it left to the caller.
Result<Value> TextReader::value_at_depth() {
  const int c = peek_ws();
  if (c < 0) return std::unexpected(error_at_peek(kEofValue));
  switch (c) {
    case 'n':
      eat();
      if (auto r = ident("ull"); !r) return std::unexpected(r.error());
      return Value();
    case 't':
      eat();
      if (auto r = ident("rue"); !r) return std::unexpected(r.error());
      return Value(true);
    case 'f':
      eat();
      if (auto r = ident("alse"); !r) return std::unexpected(r.error());
      return Value(false);
    case '"': {
      eat();
      auto s = str();
      if (!s) return std::unexpected(s.error());
      return Value(std::string(*s));
    }
    case '[': {
      if (auto r = enter(); !r) return std::unexpected(r.error());
      eat();
      Value arr = Value::array();
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = value_at_depth();
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      leave();
      if (auto r = end_array(); !r) return std::unexpected(r.error());
      return arr;
    }
    case '{': {
      if (auto r = enter(); !r) return std::unexpected(r.error());
      eat();
      Value obj = Value::object();
      bool first = true;
      for (;;) {
        std::string_view key_view;
        auto more = next_key(first, key_view);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // The key must be copied now: its view may point into `scratch_`, which a string with
        // escapes inside the value would overwrite.
        std::string key(key_view);
        if (auto r = colon(); !r) return std::unexpected(r.error());
        auto v = value_at_depth();
        if (!v) return v;
        // A key given again replaces what it held.
        obj[std::move(key)] = std::move(*v);
      }
      leave();
      if (auto r = end_object(); !r) return std::unexpected(r.error());
      return obj;
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = number();
        if (!n) return std::unexpected(n.error());
        return n->to_value();
      }
      return std::unexpected(error_at_peek(kExpectedValue));
  }
}

// The size is checked before any byte is read, and `finish()` runs last so that a valid value
// followed by other text is still refused. The returned tree holds its own copies of strings and
// keys.
Result<Value> parse(std::string_view text, Limits limits) {
  TextReader reader(text, limits);
  if (auto r = reader.check_size(); !r) return std::unexpected(r.error());
  auto v = reader.value();
  if (!v) return v;
  if (auto r = reader.finish(); !r) return std::unexpected(r.error());
  return v;
}

}  // namespace app_lib::json
