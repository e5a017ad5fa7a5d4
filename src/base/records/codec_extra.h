// The further reading rules for enumerations (a variant index in buffered
// content, an unknown-word fallback, a numeric tag) are part of the codec in
// record.h; see the notes above the enumeration codecs there. Headers that
// declare such enumerations include this one.
#pragma once

#include "base/records/record.h"

#include <optional>

namespace app_lib::codec {

// A member read leniently: its value must be well-formed JSON (a syntax error
// still fails the whole text), but a value that is not a T (null included)
// gives none and no error. Written as the T, or null when none.
template <class T>
struct Lenient {
  std::optional<T> value;

  Lenient() = default;
  Lenient(std::nullopt_t) {}                          // NOLINT: none, as an optional
  Lenient(T v) : value(std::move(v)) {}               // NOLINT: a value, as an optional
  bool has_value() const { return value.has_value(); }
  explicit operator bool() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  T& operator*() { return *value; }
  const T* operator->() const { return &*value; }
  bool operator==(const Lenient&) const = default;
};

template <class T>
inline constexpr bool kAbsentWhenMissing<Lenient<T>> = true;

template <class T>
struct Json<Lenient<T>> {
  static void write(TextWriter& w, const Lenient<T>& v) { Json<std::optional<T>>::write(w, v.value); }
  static Value to_value(const Lenient<T>& v) { return Json<std::optional<T>>::to_value(v.value); }
  static Result<Lenient<T>> read(TextReader& r) {
    auto parsed = r.value();
    if (!parsed) return std::unexpected(parsed.error());
    return taken(*parsed);
  }
  static Result<Lenient<T>> from_value(const Value& v, Mode) { return taken(v); }

 private:
  static Lenient<T> taken(const Value& v) {
    auto read = Json<T>::from_value(v, Mode::Value);
    if (!read) return Lenient<T>();
    return Lenient<T>(std::move(*read));
  }
};

}  // namespace app_lib::codec
