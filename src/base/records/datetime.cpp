/*
 * Converts between RFC 3339 text and an instant held as whole seconds since 1970 in UTC plus
 * nanoseconds. Text goes through one parser, which checks each field, builds the instant from the
 * civil date and then takes the offset off. Printing goes the other way through one split into
 * calendar fields that the text forms share. A leap second travels as second 59 with a billion
 * added to the nanoseconds, so both directions must keep that convention.
 */
#include "base/records/datetime.h"

#include <fmt/format.h>

namespace app_lib {

namespace {
// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // shifted year. For 2024-03-01 the era is 5, yoe 24, doy 0 and doe 8766, giving 730485 + 8766 -
  // 719468 = 19783.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to make the era round down
  // and keep yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gathered so far, so that dividing by 365 gives the year within the
  // 400-year era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds down where plain division rounds toward zero: -1 over 86400 gives -1, so the second
  // before 1970 falls on the day before, at 23:59:59.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanos;
};

Civil to_civil(const DateTime& t) {
  Civil c{};
  std::uint32_t nanos = t.nanos;
  bool leap = false;
  if (nanos >= 1'000'000'000u) {
    leap = true;
    nanos -= 1'000'000'000u;
  }
  const std::int64_t days = floor_div(t.seconds, 86400);
  const std::int64_t secs = t.seconds - days * 86400;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(secs / 3600);
  c.minute = static_cast<unsigned>(secs % 3600 / 60);
  // The leap second is stored as 59, so adding one prints 60.
  c.second = static_cast<unsigned>(secs % 60) + (leap ? 1 : 0);
  c.nanos = nanos;
  return c;
}

std::string year_text(std::int64_t year) {
  // Years outside 0 to 9999 carry a sign, as in "+12024" or "-0005"; the parser below takes
  // exactly four digits and refuses them.
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{}{:04}", year < 0 ? '-' : '+', year < 0 ? -year : year);
}

std::string date_and_time(const Civil& c) {
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(c.year), c.month, c.day, c.hour, c.minute,
                     c.second);
}
}  // namespace

DateTime DateTime::now() {
  return from_sys(std::chrono::system_clock::now());
}

DateTime DateTime::from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const auto ns = t.time_since_epoch().count();
  // Rounding down keeps the nanoseconds non-negative before 1970: -1 ns becomes second -1 with
  // 999999999 ns.
  const std::int64_t secs = floor_div(ns, 1'000'000'000);
  return {secs, static_cast<std::uint32_t>(ns - secs * 1'000'000'000)};
}

DateTime DateTime::from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                              unsigned second, std::uint32_t nanos) {
  // The fields are not checked here; the parser checks their ranges before it calls.
  const std::int64_t days = days_from_civil(year, month, day);
  std::int64_t secs = days * 86400 + hour * 3600 + minute * 60;
  if (second == 60) {
    secs += 59;
    nanos += 1'000'000'000u;
  } else {
    secs += second;
  }
  return {secs, nanos};
}

std::string DateTime::to_rfc3339() const {
  const Civil c = to_civil(*this);
  std::string out = date_and_time(c);
  // The fraction takes the shortest of three, six or nine digits that loses nothing: 500000000
  // prints ".500", 1500000 prints ".001500", and zero prints none.
  if (c.nanos != 0) {
    if (c.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", c.nanos / 1'000'000);
    } else if (c.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", c.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", c.nanos);
    }
  }
  out += 'Z';
  return out;
}

std::string DateTime::to_rfc3339_offset() const {
  std::string out = to_rfc3339();
  out.replace(out.size() - 1, 1, "+00:00");
  return out;
}

std::string DateTime::to_rfc3339_seconds_z() const {
  // The fraction is dropped, not rounded.
  return date_and_time(to_civil(*this)) + "Z";
}

namespace {
// Reads an RFC 3339 date and time; `offset_out` gets its offset from UTC in
// seconds.
std::expected<DateTime, std::string> parse_with_offset(std::string_view s, std::int64_t& offset_out);
}  // namespace

std::expected<DateTime, std::string> DateTime::parse_rfc3339(std::string_view s) {
  std::int64_t offset = 0;
  return parse_with_offset(s, offset);
}

std::optional<std::string> rfc3339_rewritten(std::string_view text) {
  std::int64_t offset = 0;
  auto t = parse_with_offset(text, offset);
  if (!t) return std::nullopt;
  // Adding the offset back makes the UTC printer show the local clock time.
  // "2024-01-01T01:00:00+02:00" is held as 23:00 UTC of the day before and prints as 01:00 again,
  // then gets "+02:00". A "Z" comes back as "+00:00".
  std::string out = DateTime::from_unix(t->seconds + offset, t->nanos).to_rfc3339();
  out.pop_back();  // the "Z"
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return out;
}

namespace {
std::expected<DateTime, std::string> parse_with_offset(std::string_view s, std::int64_t& offset_out) {
  // The texts are made only for a time that does not read: a record holding
  // many times reads each without an allocation for them.
  using Fault = std::unexpected<std::string>;
  const auto invalid = [] { return Fault("input contains invalid characters"); };
  const auto premature = [] { return Fault("premature end of input"); };
  const auto out_of_range = [] { return Fault("input is out of range"); };
  std::size_t i = 0;
  // Reads exactly `n` digits and moves the shared position `i`, so the calls below must follow the
  // order of the text.
  auto digits = [&](std::size_t n, unsigned& out) -> std::expected<void, std::string> {
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (i >= s.size()) return premature();
      const char c = s[i];
      if (c < '0' || c > '9') return invalid();
      out = out * 10 + static_cast<unsigned>(c - '0');
      ++i;
    }
    return {};
  };
  auto expect = [&](char want) -> std::expected<void, std::string> {
    if (i >= s.size()) return premature();
    if (s[i] != want) return invalid();
    ++i;
    return {};
  };
  unsigned year, month, day, hour, minute, second;
  if (auto r = digits(4, year); !r) return std::unexpected(r.error());
  if (auto r = expect('-'); !r) return std::unexpected(r.error());
  if (auto r = digits(2, month); !r) return std::unexpected(r.error());
  if (auto r = expect('-'); !r) return std::unexpected(r.error());
  if (auto r = digits(2, day); !r) return std::unexpected(r.error());
  if (i >= s.size()) return premature();
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return invalid();
  ++i;
  if (auto r = digits(2, hour); !r) return std::unexpected(r.error());
  if (auto r = expect(':'); !r) return std::unexpected(r.error());
  if (auto r = digits(2, minute); !r) return std::unexpected(r.error());
  if (auto r = expect(':'); !r) return std::unexpected(r.error());
  if (auto r = digits(2, second); !r) return std::unexpected(r.error());
  std::uint32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t count = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped, so a longer fraction is cut, not rounded.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[i] - '0');
      ++count;
      ++i;
    }
    if (count == 0) return i >= s.size() ? premature() : invalid();
    // Pads to nanoseconds: ".5" reads as 5 and becomes 500000000.
    for (std::size_t k = count; k < 9; ++k) nanos *= 10;
  }
  if (i >= s.size()) return premature();
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    unsigned oh, om;
    if (auto r = digits(2, oh); !r) return std::unexpected(r.error());
    // The colon is optional, so "+0530" reads like "+05:30".
    if (i < s.size() && s[i] == ':') ++i;
    if (auto r = digits(2, om); !r) return std::unexpected(r.error());
    if (oh > 23 || om > 59) return out_of_range();
    offset = sign * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return invalid();
  }
  if (i != s.size()) return std::unexpected(std::string("trailing input"));
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap_year = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before it indexes the table, whose February has 29 days; the next test
  // refuses the 29th outside leap years.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap_year) || hour > 23 || minute > 59 || second > 60) {
    return out_of_range();
  }
  DateTime t = DateTime::from_civil(static_cast<int>(year), month, day, hour, minute, second, nanos);
  // Local time minus offset is UTC. Offsets are whole minutes, so a leap second stays on second
  // 59.
  t.seconds -= offset;
  // Set only on success; a refused text leaves the caller's value as it was.
  offset_out = offset;
  return t;
}
}  // namespace

}  // namespace app_lib
