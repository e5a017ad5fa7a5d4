// A UTC date-time as records carry it, written in RFC 3339 form with "Z":
// 2025-03-01T08:15:00Z, with a fraction of 3, 6 or 9 digits only when the
// sub-second part is not zero. A leap second is held as a nanosecond count of
// one second or more within second 59 and written as second 60.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/codec_base.h"

namespace app_lib {

struct DateTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 to 1,999,999,999 (leap second at :59)

  static DateTime now();
  static DateTime from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t);
  static DateTime from_unix(std::int64_t seconds, std::uint32_t nanos = 0) { return {seconds, nanos}; }
  // A civil UTC time; months and days from 1.
  static DateTime from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                             unsigned second, std::uint32_t nanos = 0);

  // RFC 3339 with "Z".
  std::string to_rfc3339() const;
  // RFC 3339 with the fraction as `to_rfc3339` writes it and the offset
  // written "+00:00", the form of the times that the program stores as text
  // (the database's, the backup and password records', the update outcome's).
  std::string to_rfc3339_offset() const;
  // Whole seconds and "Z".
  std::string to_rfc3339_seconds_z() const;

  // Reads an RFC 3339 date and time with any offset ("Z", "z" or +hh:mm; a blank
  // or lower-case "t" is accepted between date and time).
  static std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

  auto operator<=>(const DateTime&) const = default;
};

// An RFC 3339 date and time written again in RFC 3339 with its own offset
// ("+hh:mm"; "Z" and "-00:00" become "+00:00") and only the fraction digits
// needed (none, 3, 6 or 9); nothing when the text does not read.
std::optional<std::string> rfc3339_rewritten(std::string_view text);

namespace codec {
template <>
struct Json<DateTime> {
  static constexpr std::string_view kExpected = "a formatted date and time string or a unix timestamp";
  static void write(TextWriter& w, const DateTime& v) { w.string(v.to_rfc3339()); }
  static Value to_value(const DateTime& v) { return Value(v.to_rfc3339()); }
  static Result<DateTime> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(r.error_at_peek("EOF while parsing a value"));
    if (c != '"') return std::unexpected(r.invalid_type_here(kExpected));
    r.eat();
    auto s = r.str();
    if (!s) return std::unexpected(s.error());
    auto t = DateTime::parse_rfc3339(*s);
    if (!t) return std::unexpected(r.error_here(t.error()));
    return *t;
  }
  static Result<DateTime> from_value(const Value& v, Mode) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(json::found::of(v), kExpected));
    auto t = DateTime::parse_rfc3339(v.get_ref<const std::string&>());
    if (!t) return std::unexpected(json::custom(t.error()));
    return *t;
  }
};
}  // namespace codec

}  // namespace app_lib
