// Small operations that the start-up sequence and several features share: a
// wake signal for background readers, and texts: UTF-8 and UTF-16, case,
// quoting, hexadecimal digits and times.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib {

// A flag that says work is waiting, and a condition variable to wait for it.
// Once poisoned (a task failed while it relied on the signal), every operation
// does nothing and `wait` answers false at once.
class WakeSignal {
 public:
  // Sets the flag and wakes every waiter.
  void request();
  // Wakes every waiter without setting the flag; used after the caller set its
  // own stop flag, so a waiter sees it at once.
  void wake_all();
  // Waits until the flag is set, `stop` is set or `duration` has passed
  // (spurious wake-ups are waited out); answers the flag and clears it.
  bool wait(std::chrono::nanoseconds duration, const std::atomic<bool>& stop);

  // Marks the signal as left by a task that failed while relying on it.
  void poison();
  bool is_poisoned() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool flag_ = false;
  bool poisoned_ = false;
};

namespace text {

// Decodes UTF-8 into code points; nothing when the bytes are not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::u32string> decode_utf8(std::string_view bytes);
// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t c);

// The length of the well-formed UTF-8 sequence that starts at byte `i`, with
// its code point in `code`; 0 when the bytes there are ill-formed.
std::size_t utf8_char_at(std::string_view bytes, std::size_t i, char32_t& code);

// The bytes as valid UTF-8: every ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The number of characters (not bytes) of UTF-8 text: its bytes that do not
// continue a sequence.
std::size_t utf8_length(std::string_view text);
// The first `characters` characters (not bytes) of UTF-8 text; a character
// cut short at the end is left out whole.
std::string_view utf8_prefix(std::string_view text, std::size_t characters);

// The value (0 to 15) of one hexadecimal digit of either case; -1 for any
// other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether every character is a hexadecimal digit of either case (true for
// the empty text).
constexpr bool is_hex_text(std::string_view text) {
  for (const char c : text) {
    if (hex_digit_value(c) < 0) return false;
  }
  return true;
}

// What `percent_decode` makes of a "+": kept as it stands, or a blank (the
// way a form's query text writes a blank).
enum class PlusSign { kept, blank };

// The text with every "%" that two hex digits of either case follow replaced
// by the byte they spell; any other "%" stays as it stands. The bytes that
// come out are not checked as UTF-8.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::kept);

// The order of the two bytes of each UTF-16 unit held as bytes.
enum class ByteOrder { little_endian, big_endian };

// The code points of UTF-16 units held as bytes in that order (an odd last
// byte is left out), each surrogate pair joined and each unpaired surrogate
// replaced by U+FFFD.
std::u32string utf16_code_points(std::span<const std::uint8_t> bytes, ByteOrder order);

// The same as UTF-8, of units or of units held as bytes.
std::string utf16_lossy(std::u16string_view units);
std::string utf16_lossy(std::span<const std::uint8_t> bytes, ByteOrder order = ByteOrder::little_endian);

// The path's text as valid UTF-8 (ill-formed sequences become U+FFFD).
std::string from_path(const std::filesystem::path& path);

// The path as the byte text that names the file to the platform layer and to
// the libraries that take a file name as `char` text (SQLite, OpenSSL): its
// own bytes where the host's paths are bytes, unchanged; its UTF-8 form where
// they are UTF-16. Unlike `from_path`, nothing is replaced, so two paths have
// the same bytes only when they name the same file.
std::string path_bytes(const std::filesystem::path& path);

// Full Unicode lower-casing (language-neutral) of the text, after making it
// valid UTF-8 as `lossy_utf8` does.
std::string lower_case(std::string_view text);

// Equal when lower-casing the ASCII letters of both makes them equal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text with its ASCII letters lower-cased; every other byte as it was.
std::string ascii_lower(std::string_view text);

// At most the first `n` characters (code points) of UTF-8 text, cut only
// between characters; bytes are not checked.
std::string first_chars(std::string_view text, std::size_t n);

// Outside input as a message quotes it: at most the first `n` characters, with
// "…" after them where the text was cut.
std::string quoted_cut(std::string_view text, std::size_t n);
// How many characters of outside input a message quotes at most.
inline constexpr std::size_t kQuotedChars = 200;

// ASCII white space (blank, tab, line feed, vertical tab, form feed, carriage
// return) removed from both ends.
std::string_view trim_ascii(std::string_view text);

// Unicode white space (the White_Space characters: ASCII white space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// removed from both ends.
std::string_view trim_unicode(std::string_view text);

// Every control character (below U+0020, and U+007F to U+009F) replaced by
// one blank; every other character, and every byte that is not well-formed
// UTF-8, copied as it stands. A two-byte C1 control gives one blank.
std::string controls_to_spaces(std::string_view text);

// Two lower-case hexadecimal digits per byte, no separator.
std::string hex(std::span<const std::uint8_t> bytes);
// The same in upper case, as the system writes a certificate's thumbprint.
std::string hex_upper(std::span<const std::uint8_t> bytes);
// `hex` of the first `n` bytes (all of them when there are fewer).
std::string hex_prefix(std::span<const std::uint8_t> bytes, std::size_t n);

// The number in decimal with a "," before every group of three digits from
// the right: 1234567 gives "1,234,567".
std::string grouped_digits(std::uint64_t n);

// The file a command line names in its arguments: for each argument in order,
// its part before the first comma (all of it when it has none); the first such
// part of at least 4 bytes that begins with an ASCII letter, a colon and a
// slash or backslash ("C:\Tools\helper.dll,Start" gives
// "C:\Tools\helper.dll"). Nothing when no argument has one.
std::optional<std::string> first_path_argument(std::span<const std::string> arguments);

}  // namespace text

namespace paths {

// The key under which the usage report compares program paths: the path's
// text with every trailing separator ("\" or "/") removed, in lower case.
std::string compare_key(std::string_view path);

}  // namespace paths

namespace time {

// The Unix time in seconds of an RFC 3339 date and time, read as the records
// read their times (`DateTime::parse_rfc3339`); nothing when the text does not
// parse.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

}  // namespace time

}  // namespace app_lib
