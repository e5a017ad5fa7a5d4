/*
 * Turns what a person typed into a host and port, and supplies the site check with hosts file
 * lookups, a verdict on a connection test's answer and the reading of HTTP dates. `parse_address`
 * trims the text, assumes https when no scheme is given, splits off scheme, user part and port by
 * hand, then passes the host through `url_host` and `usable_server_name`; a failure in any of
 * these steps gives the same refusal. `hosts_entry_for` searches text of the kind
 * `read_hosts_file` returns. No function here keeps state between calls.
 */
#include "engine/site_check/address.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include <idn2.h>

#include "base/records/datetime.h"
#include "base/shared.h"
#include "platform/system/paths.h"

namespace app_lib::engine::site_check {

namespace address_detail {

// Covers Unicode's white space and not just ASCII's, so a no-break space (0xA0) or an ideographic
// space (0x3000) around pasted text is trimmed too.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text's characters, invalid UTF-8 replaced.
std::u32string characters(std::string_view text) {
  auto decoded = text::decode_utf8(text);
  if (decoded) return *decoded;
  auto lossy = text::decode_utf8(text::lossy_utf8(text));
  return lossy ? *lossy : std::u32string();
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) text::append_utf8(out, c);
  return out;
}

// Works on characters because the byte values 0x85 and 0xA0 also occur inside longer UTF-8
// sequences: "à" is C3 A0, and trimming by bytes would cut it in half.
std::string trim_white_space(std::string_view text) {
  std::u32string chars = characters(text);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  return encode(std::u32string_view(chars).substr(begin, end - begin));
}

// A run of white space makes a single break, so no empty words come out.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::u32string chars = characters(line);
  std::u32string word;
  for (char32_t c : chars) {
    if (is_white_space(c)) {
      if (!word.empty()) out.push_back(encode(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no white space after it to push it out in the loop.
  if (!word.empty()) out.push_back(encode(word));
  return out;
}

// One part of an IPv4 address as the URL standard reads it: decimal, "0x"
// hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // "31" and "0x1F" both give 31, and "037" does as well. A lone "0" stays decimal, since the
  // octal form needs a second character.
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  // Only "0x" with nothing behind it gets here, and it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = text::hex_digit_value(c);
    // The digit must also fit the base, so "08" is refused: it is octal by its leading zero, and 8
    // is no octal digit.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checked after each digit: the value stays below 2^32 before the next multiplication, so the
    // 64-bit number can't overflow however long the part is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return value;
}

// The text's "."-separated parts, empty ones included.
std::vector<std::string_view> dot_parts(std::string_view host) {
  // "a.b." gives "a", "b" and an empty part; an empty host gives one empty part. The list is
  // therefore never empty, and callers may use `back()` without a test.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = dot_parts(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  // "0x" alone is a number as well: `all_of` over no characters is true, which agrees with
  // `ipv4_number` reading it as zero.
  return std::all_of(last.begin() + 2, last.end(), [](char c) { return text::hex_digit_value(c) >= 0; });
}

// The URL standard's IPv4 parser; none on failure.
std::optional<std::string> ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts = dot_parts(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t rest = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * rest))) return std::nullopt;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return std::to_string((value >> 24) & 255) + "." + std::to_string((value >> 16) & 255) + "." +
         std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

// The host of a URL as the URL standard serialises it; none when it does not
// parse.
std::optional<std::string> url_host(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  if (raw.front() == '[') {
    if (raw.size() < 3 || raw.back() != ']') return std::nullopt;
    std::string inner(raw.substr(1, raw.size() - 2));
    // A zone such as "%eth0" belongs to one machine's interface, so it is refused before the
    // address parser could accept it.
    if (inner.find('%') != std::string::npos) return std::nullopt;
    asio::error_code error;
    auto v6 = asio::ip::make_address_v6(inner, error);
    if (error) return std::nullopt;
    // Written back from the parsed address, so different spellings of one IPv6 address come out
    // the same.
    return "[" + v6.to_string() + "]";
  }
  // Decoding comes before every other test, so that the tests below see the characters an escape
  // stands for.
  std::string decoded = text::percent_decode(raw);
  std::string ascii;
  const bool plain = std::all_of(decoded.begin(), decoded.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (plain) {
    ascii = text::ascii_lower(decoded);
  } else {
    // Invalid UTF-8 is refused here rather than repaired, since a replaced character would make it
    // a different host.
    if (!text::decode_utf8(decoded)) return std::nullopt;
    char* out = nullptr;
    // Turns an international name into its ASCII form: "bücher.de" becomes "xn--bcher-kva.de". The
    // nontransitional rules keep characters such as "ß" instead of mapping them to "ss".
    int rc = idn2_to_ascii_8z(decoded.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || out == nullptr) {
      if (out) idn2_free(out);
      return std::nullopt;
    }
    // Copied before the library's buffer is freed on the next line.
    ascii = text::ascii_lower(out);
    idn2_free(out);
  }
  if (ascii.empty()) return std::nullopt;
  for (char c : ascii) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Because this runs on the decoded text, "a%2Fb" is refused for its slash and can't pass as a
    // host.
    if (u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::nullopt;
  }
  if (ends_in_number(ascii)) return ipv4_host(ascii);
  return ascii;
}

}  // namespace address_detail

// Removes either character from both ends, in any mix and number; those inside the text stay.
std::string trim_two_chars(std::string_view text, char32_t a, char32_t b) {
  std::u32string chars = address_detail::characters(text);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && (chars[begin] == a || chars[begin] == b)) ++begin;
  while (end > begin && (chars[end - 1] == a || chars[end - 1] == b)) --end;
  return address_detail::encode(std::u32string_view(chars).substr(begin, end - begin));
}

std::optional<asio::ip::address> address_literal(std::string_view host) {
  std::string bare = trim_two_chars(host);
  // An address with a zone is treated as no address at all, the same rule `url_host` applies
  // within brackets.
  if (bare.empty() || bare.find('%') != std::string::npos) return std::nullopt;
  asio::error_code error;
  auto address = asio::ip::make_address(bare, error);
  if (error) return std::nullopt;
  return address;
}

// An address passes at once; anything else must keep to the DNS limits of 253 characters in all
// and 1 to 63 per label. Only ASCII passes, so an international name must already be in its "xn--"
// form. Underscores are let through.
bool usable_server_name(std::string_view host) {
  if (address_literal(host)) return true;
  std::string_view name = host;
  // One final dot only marks a full name and is ignored. A second one leaves an empty label, which
  // is refused.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto dot = name.find('.', start);
    std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A last label of digits only, as in "example.123", looks like a broken address and not like a
  // name. `last` can't be empty here, since empty labels have already been refused.
  return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<SiteAddress, std::string> parse_address(std::string_view typed) {
  const std::string trimmed = address_detail::trim_white_space(typed);
  if (trimmed.empty()) return std::unexpected(std::string(kNothingTyped));
  const auto refuse = [] { return std::unexpected(std::string(kNotAnAddress)); };
  if (trimmed.size() > kLongestAddress) return refuse();
  const std::string url = trimmed.find("://") != std::string::npos ? trimmed : "https://" + trimmed;

  const auto colon = url.find("://");
  const std::string scheme = text::ascii_lower(url.substr(0, colon));
  if (scheme.empty() || !((scheme[0] >= 'a' && scheme[0] <= 'z'))) return refuse();
  for (char c : scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return refuse();
  }
  if (scheme != "http" && scheme != "https") return refuse();
  std::string_view rest = std::string_view(url).substr(colon + 3);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  // Brackets are looked at before colons, because an IPv6 address has colons of its own that would
  // otherwise be taken for the start of a port.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return refuse();
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refuse();
      port_text = after.substr(1);
      has_port = true;
    }
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host_text = authority.substr(0, c);
    port_text = authority.substr(c + 1);
    has_port = true;
  }
  std::uint16_t port = 443;
  // A colon with nothing behind it, as in "example.com:", counts as no port.
  if (has_port && !port_text.empty()) {
    std::uint32_t value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return refuse();
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so a long row of digits is refused before the number can
      // overflow.
      if (value > 65535) return refuse();
    }
    const std::uint32_t scheme_default = scheme == "https" ? 443 : 80;
    if (value != scheme_default) port = static_cast<std::uint16_t>(value);
  }
  auto host = address_detail::url_host(host_text);
  if (!host) return refuse();
  // Final dots come off so that "example.com." and "example.com" give the same host. A host made
  // only of dots ends up empty and is refused below.
  std::string cleaned = *host;
  while (!cleaned.empty() && cleaned.back() == '.') cleaned.pop_back();
  cleaned = text::ascii_lower(cleaned);
  if (cleaned.empty()) return refuse();
  // Only the test sees the trimmed text; the host that is returned keeps its characters as they
  // are.
  if (!usable_server_name(trim_two_chars(cleaned))) return refuse();
  return SiteAddress{std::move(cleaned), port};
}

std::filesystem::path hosts_file_path() {
  auto root = platform::env("SystemRoot");
  // An unset, empty or non-UTF-8 value is passed over, and the path below is used instead.
  if (root && !root->empty() && text::decode_utf8(*root)) {
    return std::filesystem::path(*root) / "System32" / "drivers" / "etc" / "hosts";
  }
  // Without a Windows folder this host's own hosts file is the one its
  // resolver reads.
  return std::filesystem::path("/etc/hosts");
}

std::optional<std::string> read_hosts_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // The size is tested before the buffer is made, so an oversized file costs no memory.
  if (error || size > kHostsFileLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read sets the end and fail flags but not `bad`, so a file that shrank after its size
  // was taken is still accepted; the resize below keeps just the bytes that were read.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return text::lossy_utf8(bytes);
}

// The first matching line wins. `host` is compared without regard to ASCII case and should come
// without a final dot, since final dots are removed only from the file's names.
std::optional<asio::ip::address> hosts_entry_for(std::string_view text, std::string_view host) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    line = line.substr(0, line.find('#'));
    // The carriage return of a Windows line ending is white space to `words`, so it doesn't stick
    // to the last name.
    auto list = address_detail::words(line);
    if (!list.empty()) {
      asio::error_code error;
      auto address = asio::ip::make_address(list[0], error);
      // A line whose first word is no address is skipped, and the search goes on with the next
      // line.
      if (!error) {
        for (std::size_t i = 1; i < list.size(); ++i) {
          std::string_view name = list[i];
          while (!name.empty() && name.back() == '.') name.remove_suffix(1);
          if (name.size() == host.size() && text::equal_ignoring_ascii_case(name, host)) return address;
        }
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// A redirect, or 511 (network authentication required), means something between here and the test
// server answered in its place, as a sign-in page does. A 200 counts as the expected answer only
// when its body, trimmed, is exactly the test text.
ConnectAnswer judge_connect_answer(int status, std::string_view body) {
  switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
    case 511:
      return ConnectAnswer::Intercepted;
    case 200:
      return address_detail::trim_white_space(text::lossy_utf8(body)) == kConnectTestText
                 ? ConnectAnswer::Expected
                 : ConnectAnswer::Intercepted;
    default:
      return ConnectAnswer::Other;
  }
}

namespace address_detail {

// Takes digits off the front of `s` and stops at `max_digits`, leaving the rest: "20245" read with
// 4 and 4 gives 2024 and leaves "5". On failure the digits are already gone, so callers give up
// instead of trying another form.
bool read_number(std::string_view& s, int min_digits, int max_digits, int& value) {
  int count = 0;
  value = 0;
  while (count < max_digits && !s.empty() && s.front() >= '0' && s.front() <= '9') {
    value = value * 10 + (s.front() - '0');
    s.remove_prefix(1);
    ++count;
  }
  return count >= min_digits;
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

}  // namespace address_detail

// Reads dates such as "Sun, 06 Nov 1994 08:49:37 GMT" from left to right, with `s` holding what is
// still unread. The result is in UTC.
std::optional<std::int64_t> http_date_seconds(std::string_view text) {
  using namespace address_detail;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(c == '\t' || (u >= 0x20 && u <= 0x7E))) return std::nullopt;
  }
  std::string_view s = text::trim_ascii(text);
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The weekday may be missing. If there is one it must be a known short name, but it is not
  // compared with the date.
  if (auto comma = s.find(','); comma != std::string_view::npos) {
    std::string_view day = s.substr(0, comma);
    if (std::find_if(std::begin(kDays), std::end(kDays), [&](std::string_view d) {
          return text::equal_ignoring_ascii_case(d, day);
        }) == std::end(kDays))
      return std::nullopt;
    s.remove_prefix(comma + 1);
  }
  skip_blanks(s);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!read_number(s, 1, 2, day)) return std::nullopt;
  skip_blanks(s);
  if (s.size() < 3) return std::nullopt;
  std::string_view month_text = s.substr(0, 3);
  auto month_at = std::find_if(std::begin(kMonths), std::end(kMonths), [&](std::string_view m) {
    return text::equal_ignoring_ascii_case(m, month_text);
  });
  if (month_at == std::end(kMonths)) return std::nullopt;
  const unsigned month = static_cast<unsigned>(month_at - std::begin(kMonths)) + 1;
  s.remove_prefix(3);
  skip_blanks(s);
  if (!read_number(s, 4, 4, year)) return std::nullopt;
  skip_blanks(s);
  if (!read_number(s, 2, 2, hour) || s.empty() || s.front() != ':') return std::nullopt;
  s.remove_prefix(1);
  if (!read_number(s, 2, 2, minute)) return std::nullopt;
  // Seconds may be left out and then count as 0.
  if (!s.empty() && s.front() == ':') {
    s.remove_prefix(1);
    if (!read_number(s, 2, 2, second)) return std::nullopt;
  }
  skip_blanks(s);
  std::int64_t zone = 0;
  // The whole rest must be the zone, so anything after it refuses the date. Unlike the day and
  // month names, these are matched with their case.
  if (s == "GMT" || s == "UT" || s == "UTC" || s == "Z") {
    zone = 0;
  } else if (s.size() == 5 && (s[0] == '+' || s[0] == '-')) {
    std::string_view digits = s.substr(1);
    int hhmm = 0;
    if (!read_number(digits, 4, 4, hhmm) || !digits.empty()) return std::nullopt;
    // "+0130" reads as 130, giving 1 hour and 30 minutes, or 5400 seconds. The zone is subtracted
    // at the end, so 10:00 +0130 becomes 08:30 UTC.
    zone = (hhmm / 100) * 3600 + (hhmm % 100) * 60;
    if (s[0] == '-') zone = -zone;
  } else {
    return std::nullopt;
  }
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` is between 1 and 12 here because it comes from a found table entry, so the index is in
  // range. Second 60 is allowed for leap seconds.
  if (day < 1 || day > kMonthDays[month - 1] || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return DateTime::from_civil(year, month, static_cast<unsigned>(day), static_cast<unsigned>(hour),
                              static_cast<unsigned>(minute), static_cast<unsigned>(second))
             .seconds -
         zone;
}

}  // namespace app_lib::engine::site_check
