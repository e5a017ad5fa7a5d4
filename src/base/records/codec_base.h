// The JSON codec of the system's records: the conversion of each field type to
// and from JSON. Every record type declares one field table (see record.h);
// its text writer, value writer, text reader, value reader and buffered reader
// are all derived from that table through the `Json<T>` conversions here.
//
// Readers give the system's error texts ("missing field `x`", "invalid type:
// integer `5`, expected a string", ...); the text reader adds the line and
// column. A failed read never hands back a partly read record.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/error.h"
#include "base/json/reader.h"
#include "base/json/writer.h"

namespace app_lib::codec {

using json::Error;
using json::TextReader;
using json::TextWriter;
using json::Value;
template <class T>
using Result = std::expected<T, Error>;

// How a parsed value is being read: as a value the program holds (`Value`), or
// as the buffered content of a tagged enumeration (`Buffered`). They differ only
// in the wording of the error for an array with too many elements.
enum class Mode { Value, Buffered };

// The conversions of one field type. Each specialisation provides:
//   static void write(TextWriter&, const T&);
//   static Value to_value(const T&);
//   static Result<T> read(TextReader&);
//   static Result<T> from_value(const Value&, Mode);
template <class T, class Enable = void>
struct Json;

// Reads a value of type T from text into `out`: in place where the type's
// conversions have a `read_into`, else by assigning what `read` gives.
template <class T>
Result<void> read_in_place(TextReader& r, T& out) {
  if constexpr (requires { Json<T>::read_into(r, out); }) {
    return Json<T>::read_into(r, out);
  } else {
    auto v = Json<T>::read(r);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }
}

// A field type that reads as absent when its key is missing (optional values).
template <class T>
inline constexpr bool kAbsentWhenMissing = false;
template <class T>
inline constexpr bool kAbsentWhenMissing<std::optional<T>> = true;

namespace detail {
inline Error eof_value(const TextReader& r) {
  return r.error_at_peek("EOF while parsing a value");
}

inline std::string element_phrase(std::size_t n, std::string_view what) {
  return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s");
}

// The error for an array longer than what was read from it.
inline Error too_many(std::size_t size, std::size_t read, Mode mode) {
  if (mode == Mode::Value) return json::invalid_length(size, "fewer elements in array");
  return json::invalid_length(size, fmt::format("{} in sequence", element_phrase(read, "element")));
}
}  // namespace detail

// ---- booleans ---------------------------------------------------------------
template <>
struct Json<bool> {
  static void write(TextWriter& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
  static Result<bool> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c == 't' || c == 'f') {
      r.eat();
      if (auto ok = r.ident(c == 't' ? "rue" : "alse"); !ok) return std::unexpected(ok.error());
      return c == 't';
    }
    return std::unexpected(r.invalid_type_here("a boolean"));
  }
  static Result<bool> from_value(const Value& v, Mode) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(json::invalid_type(json::found::of(v), "a boolean"));
  }
};

// ---- integers ---------------------------------------------------------------
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}

template <class T>
struct Json<T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static constexpr std::string_view kName = integer_name<T>();

  static void write(TextWriter& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
  static Value to_value(T v) {
    if constexpr (std::is_signed_v<T>) {
      if (v >= 0) return Value(static_cast<std::uint64_t>(v));
      return Value(static_cast<std::int64_t>(v));
    } else {
      return Value(static_cast<std::uint64_t>(v));
    }
  }

  static Result<T> from_unsigned(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return std::unexpected(json::invalid_value(json::found::unsigned_integer(u), kName));
  }
  static Result<T> from_signed(std::int64_t i) {
    if constexpr (std::is_signed_v<T>) {
      if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          i <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(i);
      }
    } else {
      if (i >= 0 &&
          static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(i);
      }
    }
    return std::unexpected(json::invalid_value(json::found::signed_integer(i), kName));
  }

  static Result<T> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type_here(kName));
    auto n = r.number();
    if (!n) return std::unexpected(n.error());
    Result<T> out = std::unexpected(Error{});
    switch (n->kind) {
      case json::Number::Kind::Unsigned:
        out = from_unsigned(n->u);
        break;
      case json::Number::Kind::Signed:
        out = from_signed(n->i);
        break;
      case json::Number::Kind::Float:
        out = std::unexpected(json::invalid_type(json::found::floating(n->f), kName));
        break;
    }
    if (!out) return std::unexpected(r.place(out.error()));
    return out;
  }
  static Result<T> from_value(const Value& v, Mode) {
    if (v.is_number_unsigned()) return from_unsigned(v.get<std::uint64_t>());
    if (v.is_number_integer()) return from_signed(v.get<std::int64_t>());
    return std::unexpected(json::invalid_type(json::found::of(v), kName));
  }
};

// ---- doubles ----------------------------------------------------------------
template <>
struct Json<double> {
  static void write(TextWriter& w, double v) { w.floating(v); }
  static Value to_value(double v) {
    if (!std::isfinite(v)) return Value();
    return Value(v);
  }
  static Result<double> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type_here("f64"));
    auto n = r.number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
      case json::Number::Kind::Unsigned:
        return static_cast<double>(n->u);
      case json::Number::Kind::Signed:
        return static_cast<double>(n->i);
      case json::Number::Kind::Float:
        return n->f;
    }
    return 0.0;
  }
  static Result<double> from_value(const Value& v, Mode) {
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    return std::unexpected(json::invalid_type(json::found::of(v), "f64"));
  }
};

// ---- text -------------------------------------------------------------------
template <>
struct Json<std::string> {
  static void write(TextWriter& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
  static Result<std::string> read(TextReader& r) {
    std::string out;
    if (auto ok = read_into(r, out); !ok) return std::unexpected(ok.error());
    return out;
  }
  static Result<void> read_into(TextReader& r, std::string& out) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '"') return std::unexpected(r.invalid_type_here("a string"));
    r.eat();
    auto s = r.str();
    if (!s) return std::unexpected(s.error());
    out.assign(*s);
    return {};
  }
  static Result<std::string> from_value(const Value& v, Mode) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(json::invalid_type(json::found::of(v), "a string"));
  }
};

// ---- any JSON value ---------------------------------------------------------
template <>
struct Json<Value> {
  static void write(TextWriter& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
  static Result<Value> read(TextReader& r) { return r.value(); }
  static Result<Value> from_value(const Value& v, Mode) { return v; }
};

// ---- optional values: null or absent ------------------------------------------
template <class T>
struct Json<std::optional<T>> {
  static void write(TextWriter& w, const std::optional<T>& v) {
    if (v) {
      Json<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static Value to_value(const std::optional<T>& v) { return v ? Json<T>::to_value(*v) : Value(); }
  static Result<std::optional<T>> read(TextReader& r) {
    std::optional<T> out;
    if (auto ok = read_into(r, out); !ok) return std::unexpected(ok.error());
    return out;
  }
  static Result<void> read_into(TextReader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      out.reset();
      return r.ident("ull");
    }
    out.emplace();
    return read_in_place<T>(r, *out);
  }
  static Result<std::optional<T>> from_value(const Value& v, Mode mode) {
    if (v.is_null()) return std::optional<T>();
    auto inner = Json<T>::from_value(v, mode);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

// ---- lists ------------------------------------------------------------------
template <class T>
struct Json<std::vector<T>> {
  static void write(TextWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Json<T>::write(w, e);
    w.end_array();
  }
  static Value to_value(const std::vector<T>& v) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(Json<T>::to_value(e));
    return out;
  }
  static Result<std::vector<T>> read(TextReader& r) {
    std::vector<T> out;
    if (auto ok = read_into(r, out); !ok) return std::unexpected(ok.error());
    return out;
  }
  // A list that is the whole text gets room, once its first elements were
  // read, for as many elements as the rest of the text would hold were they
  // as long as those, but never for more than the text's own size in element
  // storage, so that a long list is not moved as it grows.
  static constexpr std::size_t kSample = 8;
  static void reserve_like_first(const TextReader& r, std::size_t first_start, std::vector<T>& out) {
    const std::size_t each = std::max<std::size_t>((r.offset() - first_start) / kSample, 1);
    const std::size_t rest = r.size() - r.offset();
    const std::size_t guess = kSample + rest / each + rest / each / 16;
    out.reserve(std::min(guess, kSample + rest / sizeof(T)));
  }

  // Each element is read where it will stay, at the end of the list.
  static Result<void> read_into(TextReader& r, std::vector<T>& out) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '[') return std::unexpected(r.invalid_type_here("a sequence"));
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    out.clear();
    bool first = true;
    std::size_t first_start = 0;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (out.size() == kSample && r.depth() == 1) reserve_like_first(r, first_start, out);
      if (out.empty()) first_start = r.offset();
      if constexpr (std::is_same_v<T, bool>) {
        auto e = Json<T>::read(r);
        if (!e) return std::unexpected(e.error());
        out.push_back(*e);
      } else {
        if (auto ok = read_in_place<T>(r, out.emplace_back()); !ok) return std::unexpected(ok.error());
      }
    }
    r.leave();
    return r.end_array();
  }
  static Result<std::vector<T>> from_value(const Value& v, Mode mode) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(json::found::of(v), "a sequence"));
    std::vector<T> out;
    // Room up front, but never more than 1 MiB of elements before they arrive.
    out.reserve(std::min<std::size_t>(v.size(), std::max<std::size_t>((1u << 20) / sizeof(T), 1)));
    for (const auto& e : v) {
      auto item = Json<T>::from_value(e, mode);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// ---- maps with text keys ------------------------------------------------------
template <class T>
struct Json<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static void write(TextWriter& w, const Map& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Json<T>::write(w, e);
    }
    w.end_object();
  }
  static Value to_value(const Map& v) {
    Value out = Value::object();
    for (const auto& [k, e] : v) out[k] = Json<T>::to_value(e);
    return out;
  }
  static Result<Map> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '{') return std::unexpected(r.invalid_type_here("a map"));
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    Map out;
    bool first = true;
    for (;;) {
      std::string_view key_view;
      auto more = r.next_key(first, key_view);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      std::string key(key_view);
      if (auto ok = r.colon(); !ok) return std::unexpected(ok.error());
      auto e = Json<T>::read(r);
      if (!e) return std::unexpected(e.error());
      // A map is an object of the data model: a key given again replaces
      // what it held.
      out.insert_or_assign(std::move(key), std::move(*e));
    }
    r.leave();
    if (auto ok = r.end_object(); !ok) return std::unexpected(ok.error());
    return out;
  }
  static Result<Map> from_value(const Value& v, Mode mode) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(json::found::of(v), "a map"));
    Map out;
    for (const auto& [k, e] : v.items()) {
      auto item = Json<T>::from_value(e, mode);
      if (!item) return std::unexpected(item.error());
      out.emplace(k, std::move(*item));
    }
    return out;
  }
};

// ---- pairs: a two-element array -------------------------------------------------
template <class A, class B>
struct Json<std::pair<A, B>> {
  using Pair = std::pair<A, B>;
  static constexpr std::string_view kExpected = "a tuple of size 2";
  static void write(TextWriter& w, const Pair& v) {
    w.begin_array();
    Json<A>::write(w, v.first);
    Json<B>::write(w, v.second);
    w.end_array();
  }
  static Value to_value(const Pair& v) {
    Value out = Value::array();
    out.push_back(Json<A>::to_value(v.first));
    out.push_back(Json<B>::to_value(v.second));
    return out;
  }
  static Result<Pair> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '[') return std::unexpected(r.invalid_type_here(kExpected));
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    auto body = [&]() -> Result<Pair> {
      bool first = true;
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(json::invalid_length(0, kExpected));
      auto a = Json<A>::read(r);
      if (!a) return std::unexpected(a.error());
      more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(json::invalid_length(1, kExpected));
      auto b = Json<B>::read(r);
      if (!b) return std::unexpected(b.error());
      return Pair(std::move(*a), std::move(*b));
    };
    auto out = body();
    r.leave();
    auto end = r.end_array();
    if (!out) return std::unexpected(r.place(out.error()));
    if (!end) return std::unexpected(end.error());
    return out;
  }
  static Result<Pair> from_value(const Value& v, Mode mode) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(json::found::of(v), kExpected));
    if (v.size() < 2) return std::unexpected(json::invalid_length(v.size(), kExpected));
    if (v.size() > 2) return std::unexpected(detail::too_many(v.size(), 2, mode));
    auto a = Json<A>::from_value(v[0], mode);
    if (!a) return std::unexpected(a.error());
    auto b = Json<B>::from_value(v[1], mode);
    if (!b) return std::unexpected(b.error());
    return Pair(std::move(*a), std::move(*b));
  }
};

// Whether a field value counts as empty, for fields written only when they are
// not: absent optionals, false, empty lists, maps and texts.
template <class T>
bool is_empty_field(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (kAbsentWhenMissing<T>) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    static_assert(sizeof(T) == 0, "this field type has no empty form");
    return false;
  }
}

}  // namespace app_lib::codec
