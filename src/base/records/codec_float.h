// 32-bit floating-point fields. A float is written with the shortest digits
// that read back to the same float (12.3, not the 12.300000190734863 of its
// double), in the layout the writer gives doubles; a float that is not finite
// is written as null. Readers take any JSON number.
#pragma once

#include <limits>

#include <charconv>
#include <cmath>

#include "base/records/codec_base.h"

namespace app_lib::codec {

// The double whose shortest text is the float's shortest text.
inline double float_as_written(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  char digits[32];
  auto written = std::to_chars(digits, digits + sizeof digits, v);
  double out = static_cast<double>(v);
  std::from_chars(digits, written.ptr, out);
  return out;
}

// A double as the nearest float; beyond the float range it becomes an
// infinity of its sign rather than a value the cast cannot represent.
inline float narrow_to_float(double d) {
  if (d > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  if (d < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

template <>
struct Json<float> {
  static void write(TextWriter& w, float v) { w.floating(float_as_written(v)); }
  static Value to_value(float v) {
    if (!std::isfinite(v)) return Value();
    return Value(float_as_written(v));
  }
  static Result<float> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type_here("f32"));
    auto n = r.number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
      case json::Number::Kind::Unsigned:
        return static_cast<float>(n->u);
      case json::Number::Kind::Signed:
        return static_cast<float>(n->i);
      case json::Number::Kind::Float:
        return narrow_to_float(n->f);
    }
    return 0.0f;
  }
  static Result<float> from_value(const Value& v, Mode) {
    if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
    if (v.is_number_float()) return narrow_to_float(v.get<double>());
    return std::unexpected(json::invalid_type(json::found::of(v), "f32"));
  }
};

}  // namespace app_lib::codec
