#include "base/json/number.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace app_lib::json {

void append_double(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // The shortest digits that read back to the same value, laid out the way the
  // system has always written them: plain decimals for exponents from -5 to 15,
  // otherwise digits with an exponent and no "+".
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(res.ptr - sci));
  bool negative = false;
  if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  auto e_pos = s.find('e');
  std::string digits;
  digits += s[0];
  if (e_pos > 1) digits.append(s.substr(2, e_pos - 2));
  int exp10 = 0;
  std::from_chars(s.data() + e_pos + 1 + (s[e_pos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits

  if (negative) out += '-';
  if (kk > 0 && kk <= 16) {
    if (length <= kk) {
      out += digits;
      out.append(static_cast<std::size_t>(kk - length), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(kk));
      out += '.';
      out.append(digits, static_cast<std::size_t>(kk));
    }
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

std::string format_double(double v) {
  std::string out;
  append_double(out, v);
  return out;
}

}  // namespace app_lib::json
