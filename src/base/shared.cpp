/*
 * Implements a wake signal guarded by one mutex, and the text, path and time helpers. The UTF-8
 * functions that decode, repair, trim or replace controls all read through one strict decoder,
 * `sequence_at`, so they agree on what is well formed; those that only count or cut look at bit
 * patterns of bytes. The UTF-16 conversions share one loop that joins surrogates and takes its
 * units from a reader function. Full lower-casing repairs the bytes first, then asks ICU, and
 * falls back to ASCII letters when ICU cannot do it.
 */
#include "base/shared.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/digest.h"
#include "base/guarded.h"
#include "base/records/datetime.h"

namespace app_lib {

// ---- WakeSignal ----

void WakeSignal::request() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return;
  detail::PoisonOnUnwind poison(poisoned_);
  // The flag stays set until a `wait` takes it, so a request made while nobody waits is not lost.
  // Several requests before the next `wait` merge into one.
  flag_ = true;
  wake_.notify_all();
}

void WakeSignal::wake_all() {
  // A waiter tests `stop` while it holds this mutex. Locking here keeps the notification from
  // falling between that test and the start of its sleep, where it would be missed.
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return;
  detail::PoisonOnUnwind poison(poisoned_);
  wake_.notify_all();
}

bool WakeSignal::wait(std::chrono::nanoseconds duration, const std::atomic<bool>& stop) {
  // A wait longer than a century is a wait without end; the cap keeps the
  // deadline from overflowing the clock.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  // A negative duration counts as zero: the conditions are tested once and the answer comes at
  // once.
  if (duration < std::chrono::nanoseconds::zero()) duration = std::chrono::nanoseconds::zero();
  if (duration > kLongest) duration = kLongest;
  const auto deadline = std::chrono::steady_clock::now() + duration;

  std::unique_lock<std::mutex> lock(mutex_);
  if (poisoned_) return false;
  detail::PoisonOnUnwind poison(poisoned_);
  wake_.wait_until(lock, deadline, [&] { return flag_ || poisoned_ || stop.load(); });
  // The mutex was free during the wait, so another thread may have poisoned the signal since the
  // first test.
  if (poisoned_) return false;
  // Reading and clearing happen under one lock, so a request goes to a single waiter. The others
  // woken by notify_all find the flag down and sleep on until their deadline. When `stop` ended
  // the wait, a pending request is still answered with true.
  return std::exchange(flag_, false);
}

void WakeSignal::poison() {
  std::lock_guard<std::mutex> lock(mutex_);
  poisoned_ = true;
  // The wait's predicate reads `poisoned_`, so this wakes the sleepers at once, whatever their
  // deadline. Nothing here clears the mark again.
  wake_.notify_all();
}

bool WakeSignal::is_poisoned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return poisoned_;
}

// ---- text ----

namespace text {

namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// The length of the well-formed sequence at `i`, or 0 with `bad` set to the
// length of its longest ill-formed start (at least 1), which is replaced as one.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad, char32_t& code) {
  // The caller must pass an `i` inside the text. `code` is written only when the sequence is well
  // formed.
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) {
    code = b0;
    return 1;
  }
  std::size_t length = 0;
  // Some lead bytes narrow the range of the second byte; later bytes take the full range 80 to BF.
  unsigned char low = 0x80, high = 0xbf;
  if (in(b0, 0xc2, 0xdf)) {
    length = 2;
  } else if (in(b0, 0xe0, 0xef)) {
    length = 3;
    // E0 A0 80 is U+0800, the first value that needs three bytes; a lower second byte would be an
    // overlong form.
    if (b0 == 0xe0) low = 0xa0;
    // ED 9F BF is U+D7FF; a higher second byte would spell a surrogate.
    if (b0 == 0xed) high = 0x9f;
  } else if (in(b0, 0xf0, 0xf4)) {
    length = 4;
    // F0 90 80 80 is U+10000, the first value that needs four bytes.
    if (b0 == 0xf0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (b0 == 0xf4) high = 0x8f;
  } else {
    // Continuation bytes (80 to BF), the overlong leads C0 and C1, and F5 to FF cannot start a
    // sequence.
    return 0;
  }
  // The lead byte gives its low bits and each further byte adds six: E2 82 AC goes 0x2, 0x82,
  // 0x20AC.
  char32_t value = b0 & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? in(b, low, high) : in(b, 0x80, 0xbf);
    if (!ok) return 0;
    // Grows only once a byte is accepted. For E2 82 41 it ends at 2, so the 41 is left to be read
    // as "A".
    bad = k + 1;
    value = (value << 6) | (b & 0x3f);
  }
  code = value;
  return length;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Where the run of ASCII bytes from `i` ends.
std::size_t ascii_run_end(std::string_view bytes, std::size_t i) {
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

// The value is not checked: a surrogate would come out as three ill-formed bytes. The UTF-16 loop
// below replaces unpaired surrogates before it calls this.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t utf8_char_at(std::string_view bytes, std::size_t i, char32_t& code) {
  std::size_t bad = 0;
  return sequence_at(bytes, i, bad, code);
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each code point takes at least one byte, so this reservation is enough.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t end = ascii_run_end(bytes, i); end > i) {
      for (; i < end; ++i) out.push_back(static_cast<unsigned char>(bytes[i]));
      continue;
    }
    std::size_t bad = 0;
    char32_t code = 0;
    std::size_t length = sequence_at(bytes, i, bad, code);
    if (length == 0) return std::nullopt;
    out.push_back(code);
    i += length;
  }
  return out;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus == PlusSign::blank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A". The result is not decoded again: "%2541"
      // becomes "%41".
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Each code point of `count` UTF-16 units that `unit` gives by position.
template <class UnitAt, class Take>
void each_utf16_code_point(std::size_t count, UnitAt unit, Take take) {
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        take(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired high surrogate uses up only itself, so the unit after it is still read in its
    // own right.
    take(c >= 0xD800 && c <= 0xDFFF ? char32_t{0xFFFD} : c);
  }
}

// The unit reader of UTF-16 held as bytes.
auto byte_units(std::span<const std::uint8_t> bytes, ByteOrder order) {
  // The lambda holds a span, not the bytes, and does not check `i`. Its callers count `size / 2`
  // units, which keeps `2 * i + 1` inside and leaves out an odd last byte. Little-endian 3D D8
  // gives 0xD83D.
  return [bytes, order](std::size_t i) -> char32_t {
    const char32_t a = bytes[2 * i], b = bytes[2 * i + 1];
    return order == ByteOrder::little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
}

}  // namespace

std::u32string utf16_code_points(std::span<const std::uint8_t> bytes, ByteOrder order) {
  std::u32string out;
  out.reserve(bytes.size() / 2);
  each_utf16_code_point(bytes.size() / 2, byte_units(bytes, order), [&](char32_t c) { out += c; });
  return out;
}

std::string utf16_lossy(std::u16string_view units) {
  std::string out;
  each_utf16_code_point(units.size(), [&](std::size_t i) -> char32_t { return units[i]; },
                        [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::string utf16_lossy(std::span<const std::uint8_t> bytes, ByteOrder order) {
  std::string out;
  each_utf16_code_point(bytes.size() / 2, byte_units(bytes, order), [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (const unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t counted = 0; at < text.size(); ++counted) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The length comes from the lead byte alone, and a stray continuation byte counts as one
    // character. The bytes that follow are not checked.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (counted == characters || at + length > text.size()) break;
    at += length;
  }
  return text.substr(0, at);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t end = ascii_run_end(bytes, i); end > i) {
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t bad = 0;
    char32_t code = 0;
    std::size_t length = sequence_at(bytes, i, bad, code);
    if (length == 0) {
      // These three bytes are U+FFFD. E2 82 41 becomes one U+FFFD followed by "A".
      out += "\xef\xbf\xbd";
      // The longest ill-formed start is replaced as one; the byte that could
      // not continue it starts the next sequence.
      i += bad;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

std::string from_path(const std::filesystem::path& path) {
#ifdef _WIN32
  auto text = path.u8string();
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
#else
  return lossy_utf8(path.native());
#endif
}

std::string path_bytes(const std::filesystem::path& path) {
#ifdef _WIN32
  auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
  return path.native();
#endif
}

std::string lower_case(std::string_view input) {
  std::string valid = lossy_utf8(input);
  bool ascii = true;
  // Pure ASCII text needs no ICU call.
  for (unsigned char c : valid) ascii = ascii && c < 0x80;
  if (ascii) return ascii_lower(std::move(valid));

  // Each thread opens its own map on first use and closes it when the thread ends. If opening
  // fails, the null stays for that thread, and its later calls lower only ASCII letters.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no language's special rules.
    UCaseMap* opened = ucasemap_open("", 0, &status);
    return std::unique_ptr<UCaseMap, CaseMapCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  // ICU takes sizes as int32_t, so text too long for that gets only its ASCII letters lowered.
  if (!map || valid.size() > static_cast<std::size_t>(INT32_MAX / 3)) return ascii_lower(std::move(valid));

  // Lower-casing can lengthen text: U+0130, two bytes, becomes "i" and U+0307, three bytes. The
  // spare 16 bytes cover a few of these without a second attempt.
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                          valid.data(), static_cast<int32_t>(valid.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the length it needs, so the second attempt fits. The missing room
      // for a closing zero is only a warning there, which U_FAILURE does not count.
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return ascii_lower(std::move(valid));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so "É" and "é" stay different.
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t code = 0;
    const std::size_t len = utf8_char_at(text, begin, code);
    // An ill-formed byte is not white space and ends the trimming at the front.
    if (len == 0 || !unicode_space(code)) break;
    begin += len;
  }
  // `end` moves up only behind a character that is not white space, so inner blanks stay and
  // trailing ones fall away: for "a b  " it goes to 1, then 3, and stays there.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    char32_t code = 0;
    std::size_t len = utf8_char_at(text, i, code);
    const bool space = len != 0 && unicode_space(code);
    if (len == 0) len = 1;  // a byte that is not UTF-8 is kept
    i += len;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string controls_to_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t len = utf8_char_at(text, i, code);
    if (len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    // The test is on the decoded character, not on bytes: "Å" is C3 85 and stays, though 85 alone
    // would look like a control.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      out += ' ';
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  return digest::hex_encode(bytes);
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
  std::string out = hex(bytes);
  for (char& c : out) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string hex_prefix(std::span<const std::uint8_t> bytes, std::size_t n) {
  // `first` requires a count no larger than the span, hence the minimum.
  return hex(bytes.first(std::min(n, bytes.size())));
}

std::string grouped_digits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 (six left) and the 5 (three left). `i > 0` keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::optional<std::string> first_path_argument(std::span<const std::string> arguments) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (const std::string& argument : arguments) {
    // Without a comma `find` answers npos, and substr then takes the whole argument.
    const std::string_view part = std::string_view(argument).substr(0, argument.find(','));
    if (part.size() >= 4 && letter(part[0]) && part[1] == ':' && (part[2] == '/' || part[2] == '\\'))
      return std::string(part);
  }
  return std::nullopt;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
      // The cut comes where character n + 1 starts, so the continuation bytes of the last kept one
      // stay with it: "€a" with n = 1 is cut at byte 3.
      if (count == n) return std::string(text.substr(0, k));
      ++count;
    }
  }
  return std::string(text);
}

std::string quoted_cut(std::string_view text, std::size_t n) {
  std::string out = first_chars(text, n);
  // `first_chars` returns a prefix, so a shorter result means a cut. The mark comes on top of the
  // `n` characters.
  if (out.size() < text.size()) out += "…";
  return out;
}

}  // namespace text

namespace paths {

// "C:\Tools\" and "c:\tools" share a key. Separators inside the path are not unified, so
// "C:/Tools" has another one, and a path of separators alone gives the empty key.
std::string compare_key(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return text::lower_case(path);
}

}  // namespace paths

// ---- time ----

namespace time {

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  auto when = DateTime::parse_rfc3339(text);
  if (!when) return std::nullopt;
  return when->seconds;
}

}  // namespace time

}  // namespace app_lib
