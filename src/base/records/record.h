// Records, enumerations and the top-level read and write calls.
//
// A record is described once, by a field table:
//
//   struct UpdateReply { bool accepted; bool busy; std::optional<std::string> reason; };
//   template <> struct codec::RecordInfo<UpdateReply> {
//     static constexpr std::string_view name = "Reply";
//     static constexpr auto fields = std::tuple{
//         codec::field("accepted", &UpdateReply::accepted),
//         codec::field("busy", &UpdateReply::busy),
//         codec::field("reason", &UpdateReply::reason, codec::kOmitEmpty)};
//   };
//
// and everything else is derived: `to_text` writes the keys in declaration
// order, `to_value` builds a parsed value (keys then sorted), `from_text`,
// `from_value` and `from_buffered` read it back from an object (keys in any
// order, unknown keys skipped, a key given twice refused) or from an array of
// the field values in declaration order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <variant>

#include "base/records/codec_base.h"

namespace app_lib::codec {

// Field flags.
// Written only when not empty (absent, false, empty list or text); a missing key
// then reads as the empty value, so what was written always reads back.
inline constexpr unsigned kOmitEmpty = 1;
// A missing key (or a missing trailing element of the array form) takes the
// field's default instead of failing. Fields written only when not empty do the
// same.
inline constexpr unsigned kDefault = 2;

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;
  std::string_view key;
  M R::*member;
  unsigned flags = 0;
  M (*make_default)() = nullptr;  // the default when it is not the empty value

  M default_value() const { return make_default ? make_default() : M{}; }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned flags = 0,
                            M (*make_default)() = nullptr) {
  return Field<R, M>{key, member, flags, make_default};
}

// Specialised once per record: `name` (the type name errors show) and `fields`;
// `whole_sequence = true` where the array form must hold every element, the
// optional ones included.
template <class T>
struct RecordInfo;

template <class T>
inline constexpr bool kWholeSequence = requires { requires RecordInfo<T>::whole_sequence; };

// Whether a field of type M with these flags, in record T, takes its default
// when the array form ends before its element: with a default, or written
// only when not empty, unless the record's array form must be whole and the
// field is an optional value (lists, texts and flags still take theirs).
template <class T, class M>
constexpr bool defaults_past_the_end(unsigned flags) {
  if ((flags & kDefault) != 0) return true;
  if ((flags & kOmitEmpty) == 0) return false;
  return !(kWholeSequence<T> && kAbsentWhenMissing<M>);
}
// Specialised once per enumeration without data: `name` and `words`, an array
// of {value, word} pairs in declaration order.
template <class T>
struct EnumInfo;
// Specialised once per internally tagged enumeration, a type with a member
// `value` of type std::variant<Alternatives...> where every alternative is a
// record: `name`, `tag` (the tag key) and `words` (one per alternative).
template <class T>
struct TaggedInfo;
// Specialised once per externally tagged enumeration (same member `value`):
// `name` and `words`. An alternative of type Unit<N> is a variant without data.
template <class T>
struct ExternalInfo;

template <class T>
concept Record = requires {
  RecordInfo<T>::name;
  RecordInfo<T>::fields;
};
template <class T>
concept WordEnum = requires {
  EnumInfo<T>::words;
};
template <class T>
concept Tagged = requires {
  TaggedInfo<T>::tag;
};
template <class T>
concept External = requires {
  ExternalInfo<T>::words;
};

// A variant without data of an externally tagged enumeration; N tells several apart.
template <int N = 0>
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordInfo<T>::fields)>>;
}

// The phrase a record's readers use in errors: "struct Name" or, for the
// alternative of a tagged enumeration, "struct variant Enum::Name".
struct RecordNames {
  std::string expecting;
  std::string with_elements;  // "struct Name with 2 elements"
};

template <class T>
RecordNames record_names(std::string_view enclosing = {}) {
  std::string base = enclosing.empty() ? fmt::format("struct {}", RecordInfo<T>::name)
                                       : fmt::format("struct variant {}::{}", enclosing, RecordInfo<T>::name);
  std::string with = fmt::format("{} with {}", base, detail::element_phrase(field_count<T>(), "element"));
  return {std::move(base), std::move(with)};
}

// The keys of a record's field table, in declaration order.
template <Record T>
constexpr auto record_keys() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(RecordInfo<T>::fields).key...};
  }
  (std::make_index_sequence<field_count<T>()>{});
}

// The position of a key in a record's field table, or nothing for a key the
// record does not know. Keys match byte for byte. `hint` is looked at first:
// readers pass the field after the one read last, as writers put keys in
// declaration order.
namespace detail {
// Whether two keys are the same bytes. Keys are short: up to 16 bytes they are
// compared as two words of each, which may overlap, without a call.
inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const auto word = [](const char* p, auto width) {
    decltype(width) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8 && n <= 16) {
    return word(a.data(), std::uint64_t{}) == word(b.data(), std::uint64_t{}) &&
           word(a.data() + n - 8, std::uint64_t{}) == word(b.data() + n - 8, std::uint64_t{});
  }
  if (n >= 4 && n < 8) {
    return word(a.data(), std::uint32_t{}) == word(b.data(), std::uint32_t{}) &&
           word(a.data() + n - 4, std::uint32_t{}) == word(b.data() + n - 4, std::uint32_t{});
  }
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  return std::memcmp(a.data(), b.data(), n) == 0;
}
}  // namespace detail

template <Record T>
std::optional<std::size_t> match_record_key(std::string_view key, std::size_t hint = 0) {
  static constexpr auto keys = record_keys<T>();
  if (hint < keys.size() && detail::same_key(keys[hint], key)) return hint;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (detail::same_key(keys[i], key)) return i;
  }
  return std::nullopt;
}

// Appends the record's description, "struct Name", as reader errors name it.
template <Record T>
void describe_record(std::string& sink) {
  sink += "struct ";
  sink += RecordInfo<T>::name;
}

namespace detail {

template <class T>
struct RecordCodec {
  static constexpr auto& fields = RecordInfo<T>::fields;
  static constexpr std::size_t N = field_count<T>();
  using Indices = std::make_index_sequence<N>;

  template <std::size_t I>
  static bool omitted(const T& v) {
    constexpr auto& f = std::get<I>(fields);
    if constexpr ((f.flags & kOmitEmpty) != 0) {
      return is_empty_field(v.*(f.member));
    } else {
      return false;
    }
  }

  static void write_members(TextWriter& w, const T& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (omitted<I>(v)) return;
            const auto& f = std::get<I>(fields);
            w.key(f.key);
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            Json<M>::write(w, v.*(f.member));
          }(),
          ...);
    }
    (Indices{});
  }

  static void value_members(Value& obj, const T& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (omitted<I>(v)) return;
            const auto& f = std::get<I>(fields);
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            obj[std::string(f.key)] = Json<M>::to_value(v.*(f.member));
          }(),
          ...);
    }
    (Indices{});
  }

  // Fills the fields that did not occur, or names the first required one.
  static Result<void> fill_missing(T& out, const std::array<bool, N>& seen) {
    Result<void> res;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (!res || seen[I]) return;
            const auto& f = std::get<I>(fields);
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            if (kAbsentWhenMissing<M> || (f.flags & (kOmitEmpty | kDefault))) {
              out.*(f.member) = f.default_value();
            } else {
              res = std::unexpected(json::missing_field(f.key));
            }
          }(),
          ...);
    }
    (Indices{});
    return res;
  }

  template <class ReadOne>
  static Result<void> read_field(std::size_t index, T& out, ReadOne&& read_one) {
    Result<void> res;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (res = read_one(std::get<I>(fields), out), true) : false) || ...);
    }
    (Indices{});
    return res;
  }

  // Reads the field at position I from text straight into the record.
  template <std::size_t I>
  static Result<void> read_text_field(TextReader& r, T& out) {
    constexpr auto& f = std::get<I>(fields);
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    return codec::read_in_place<M>(r, out.*(f.member));
  }
  static constexpr auto kTextFieldReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Result<void> (*)(TextReader&, T&), sizeof...(I)>{&read_text_field<I>...};
  }
  (Indices{});

  static Result<void> read_object(TextReader& r, T& out) {
    std::array<bool, N> seen{};
    bool first = true;
    std::size_t next = 0;
    for (;;) {
      std::string_view key;
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto index = match_record_key<T>(key, next);
      if (!index) {
        if (auto ok = r.colon(); !ok) return std::unexpected(ok.error());
        if (auto ok = r.ignore_value(); !ok) return std::unexpected(ok.error());
        continue;
      }
      if (seen[*index]) return std::unexpected(json::duplicate_field(key));
      if (auto ok = r.colon(); !ok) return std::unexpected(ok.error());
      if constexpr (N > 0) {
        if (auto ok = kTextFieldReaders[*index](r, out); !ok) return std::unexpected(ok.error());
      }
      seen[*index] = true;
      next = *index + 1;
    }
    return fill_missing(out, seen);
  }

  static Result<void> read_array(TextReader& r, T& out, const RecordNames& names) {
    bool first = true;
    Result<void> res;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (!res) return;
            const auto& f = std::get<I>(fields);
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            auto more = r.next_element(first);
            if (!more) {
              res = std::unexpected(more.error());
              return;
            }
            if (!*more) {
              if (defaults_past_the_end<T, M>(f.flags)) {
                out.*(f.member) = f.default_value();
              } else {
                res = std::unexpected(json::invalid_length(I, names.with_elements));
              }
              return;
            }
            res = read_text_field<I>(r, out);
          }(),
          ...);
    }
    (Indices{});
    return res;
  }

  // Reads a record from text into `out`, which starts as a default record.
  static Result<void> read_into(TextReader& r, T& out, const RecordNames& names) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(eof_value(r));
    if (c != '{' && c != '[') return std::unexpected(r.invalid_type_here(names.expecting));
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    auto res = c == '{' ? read_object(r, out) : read_array(r, out, names);
    r.leave();
    // The closing bracket is looked for even after a failed read, so that an
    // error without a place of its own is placed after the record.
    auto end = c == '{' ? r.end_object() : r.end_array();
    if (!res) return std::unexpected(r.place(res.error()));
    return end;
  }

  static Result<T> read(TextReader& r, const RecordNames& names) {
    T out{};
    if (auto ok = read_into(r, out, names); !ok) return std::unexpected(ok.error());
    return out;
  }

  static Result<T> from_value(const Value& v, Mode mode, const RecordNames& names) {
    T out{};
    if (v.is_object()) {
      std::array<bool, N> seen{};
      for (const auto& [key, member] : v.items()) {
        auto index = match_record_key<T>(key);
        if (!index) continue;
        auto ok = read_field(*index, out, [&](const auto& f, T& o) -> Result<void> {
          using M = typename std::remove_cvref_t<decltype(f)>::member_type;
          auto item = Json<M>::from_value(member, mode);
          if (!item) return std::unexpected(item.error());
          o.*(f.member) = std::move(*item);
          return {};
        });
        if (!ok) return std::unexpected(ok.error());
        seen[*index] = true;
      }
      if (auto ok = fill_missing(out, seen); !ok) return std::unexpected(ok.error());
      return out;
    }
    if (v.is_array()) {
      Result<void> res;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
              if (!res) return;
              const auto& f = std::get<I>(fields);
              using M = typename std::remove_cvref_t<decltype(f)>::member_type;
              if (I >= v.size()) {
                if (defaults_past_the_end<T, M>(f.flags)) {
                  out.*(f.member) = f.default_value();
                } else {
                  res = std::unexpected(json::invalid_length(I, names.with_elements));
                }
                return;
              }
              auto item = Json<M>::from_value(v[I], mode);
              if (!item) {
                res = std::unexpected(item.error());
                return;
              }
              out.*(f.member) = std::move(*item);
            }(),
            ...);
      }
      (Indices{});
      if (!res) return std::unexpected(res.error());
      if (v.size() > N) return std::unexpected(too_many(v.size(), N, mode));
      return out;
    }
    return std::unexpected(json::invalid_type(json::found::of(v), names.expecting));
  }
};

// The writers of a record: its members in declaration order, as an object.
// Records with a reader of their own take these and add the reader.
template <class T>
struct RecordWriters {
  static void write(TextWriter& w, const T& v) {
    w.begin_object();
    detail::RecordCodec<T>::write_members(w, v);
    w.end_object();
  }
  static Value to_value(const T& v) {
    Value obj = Value::object();
    detail::RecordCodec<T>::value_members(obj, v);
    return obj;
  }
};

}  // namespace detail

template <Record T>
struct Json<T> : detail::RecordWriters<T> {
  static Result<T> read(TextReader& r) {
    static const RecordNames names = record_names<T>();
    return detail::RecordCodec<T>::read(r, names);
  }
  static Result<void> read_into(TextReader& r, T& out) {
    static const RecordNames names = record_names<T>();
    return detail::RecordCodec<T>::read_into(r, out, names);
  }
  static Result<T> from_value(const Value& v, Mode mode) {
    static const RecordNames names = record_names<T>();
    return detail::RecordCodec<T>::from_value(v, mode, names);
  }
};

// ---- enumerations without data: one word each --------------------------------
namespace detail {
template <class T>
std::span<const std::string_view> enum_words() {
  static const auto words = [] {
    std::vector<std::string_view> out;
    for (const auto& [value, word] : EnumInfo<T>::words) out.push_back(word);
    return out;
  }();
  return words;
}

// Reads a variant word from text: a string, or (when `allow_object`) the key
// of a one-key object, as the text reader of enumerations accepts.
inline Result<std::string> read_variant_word(TextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return std::unexpected(eof_value(r));
  if (c != '"') return std::unexpected(r.invalid_type_here("variant identifier"));
  r.eat();
  auto s = r.str();
  if (!s) return std::unexpected(s.error());
  return std::string(*s);
}

inline Result<void> read_unit(TextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return std::unexpected(eof_value(r));
  if (c == 'n') {
    r.eat();
    return r.ident("ull");
  }
  return std::unexpected(r.invalid_type_here("unit"));
}

// After the one member of an externally tagged object: the object must close.
inline Result<void> close_single_key_object(TextReader& r) {
  const int c = r.peek_ws();
  if (c == '}') {
    r.eat();
    return {};
  }
  if (c < 0) return std::unexpected(r.error_here("EOF while parsing an object"));
  return std::unexpected(r.error_here("expected value"));
}
}  // namespace detail

template <WordEnum T>
std::string_view word_of(T v) {
  for (const auto& [value, word] : EnumInfo<T>::words) {
    if (value == v) return word;
  }
  return {};
}

template <WordEnum T>
std::optional<T> enum_from_word(std::string_view w) {
  for (const auto& [value, word] : EnumInfo<T>::words) {
    if (word == w) return value;
  }
  return std::nullopt;
}

namespace detail {
inline std::string variant_index_phrase(std::size_t count) {
  return fmt::format("variant index 0 <= i < {}", count);
}
}  // namespace detail

// An enumeration without data may also declare in its EnumInfo:
//   static constexpr bool index_in_buffered = true;
//       the buffered reader (the content of a tagged request) also takes the
//       variant's index, an unsigned integer, in place of the word, and a
//       variant given as {"word": {}};
//   static constexpr T fallback = T::Unknown;
//       a word outside the table reads as this variant instead of failing, so
//       that words added by a newer peer do not make a whole record unreadable.
template <WordEnum T>
struct Json<T> {
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(EnumInfo<T>::words)>>;

  static constexpr bool takes_index() {
    if constexpr (requires { EnumInfo<T>::index_in_buffered; }) {
      return EnumInfo<T>::index_in_buffered;
    } else {
      return false;
    }
  }
  static constexpr bool extended() {
    return requires {
      EnumInfo<T>::index_in_buffered;
    }
    || requires {
      EnumInfo<T>::fallback;
    };
  }

  static void write(TextWriter& w, T v) { w.string(word_of(v)); }
  static Value to_value(T v) { return Value(std::string(word_of(v))); }

  static Result<T> word(std::string_view w) {
    if (auto v = enum_from_word<T>(w)) return *v;
    if constexpr (requires { EnumInfo<T>::fallback; }) {
      return EnumInfo<T>::fallback;
    } else {
      return std::unexpected(json::unknown_variant(w, detail::enum_words<T>()));
    }
  }

  static Result<T> index(std::uint64_t i) {
    if (i < kCount) return EnumInfo<T>::words[static_cast<std::size_t>(i)].first;
    return std::unexpected(
        json::invalid_value(json::found::unsigned_integer(i), detail::variant_index_phrase(kCount)));
  }

  static Result<T> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c == '"') {
      r.eat();
      auto s = r.str();
      if (!s) return std::unexpected(s.error());
      auto v = word(*s);
      if (!v) return std::unexpected(r.place(v.error()));
      return v;
    }
    if (c == '{') {
      if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
      r.eat();
      auto name = detail::read_variant_word(r);
      if (!name) return std::unexpected(name.error());
      auto v = word(*name);
      if (!v) return std::unexpected(r.place(v.error()));
      if (auto ok = r.colon(); !ok) return std::unexpected(ok.error());
      if (auto ok = detail::read_unit(r); !ok) return std::unexpected(ok.error());
      r.leave();
      if (auto ok = detail::close_single_key_object(r); !ok) return std::unexpected(ok.error());
      return v;
    }
    return std::unexpected(r.error_at_peek("expected value"));
  }

  static Result<T> from_value(const Value& v, Mode mode) {
    if (v.is_string()) return word(v.get_ref<const std::string&>());
    if (v.is_object()) {
      if (v.size() != 1)
        return std::unexpected(json::invalid_value(json::found::map(), "map with a single key"));
      auto it = v.begin();
      auto out = word(it.key());
      if (!out) return out;
      const Value& content = it.value();
      // Buffered content of an extended enumeration also gives a variant
      // without data as an empty map.
      const bool unit = content.is_null() ||
                        (extended() && mode == Mode::Buffered && content.is_object() && content.empty());
      if (!unit) return std::unexpected(json::invalid_type(json::found::of(content), "unit"));
      return out;
    }
    if (takes_index() && mode == Mode::Buffered && v.is_number_unsigned())
      return index(v.get<std::uint64_t>());
    return std::unexpected(json::invalid_type(json::found::of(v), "string or map"));
  }
};

// ---- objects taken whole, as buffered readers take them ------------------------

// Reads one JSON object from text (the reader stands at its "{") with each
// member's value parsed, as readers that look at the whole object first take
// it. `on_key` sees each key as it is read: it may refuse it on the spot (an
// error without a place is placed after the blanks that follow the key), read
// the member's colon and value itself and answer true, or answer false to
// have the value buffered. A key that comes twice at this level is refused
// (the error placed after the object) when `repeated` says so: given the key,
// it either answers whether the reading record has such a field (refused with
// the duplicate-field error), or, given the key and its earlier value, gives
// the error to refuse it with or none. Any other keeps its last value. Inside
// the members' values a repeated key is never a fault.
template <class OnKey, class Repeated>
Result<Value> read_buffered_object(TextReader& r, OnKey&& on_key, Repeated&& repeated) {
  if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
  r.eat();
  std::vector<std::pair<std::string, Value>> members;
  auto body = [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      std::string_view key_view;
      auto more = r.next_key(first, key_view);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      std::string key(key_view);
      auto own = on_key(std::string_view(key));
      if (!own) return std::unexpected(own.error());
      if (*own) continue;
      if (auto ok = r.colon(); !ok) return std::unexpected(ok.error());
      auto v = r.value();
      if (!v) return std::unexpected(v.error());
      members.emplace_back(std::move(key), std::move(*v));
    }
  };
  auto read = body();
  r.leave();
  auto end = r.end_object();
  if (!read) return std::unexpected(r.place(read.error()));
  if (!end) return std::unexpected(end.error());
  Value out = Value::object();
  for (auto& [key, v] : members) {
    auto [at, added] = out.emplace(key, Value());
    if (!added) {
      if constexpr (std::is_invocable_r_v<bool, Repeated&, std::string_view>) {
        if (repeated(std::string_view(key))) return std::unexpected(r.place(json::duplicate_field(key)));
      } else {
        std::optional<Error> refused = repeated(std::string_view(key), std::as_const(at.value()));
        if (refused) return std::unexpected(r.place(std::move(*refused)));
      }
    }
    at.value() = std::move(v);
  }
  return out;
}

// ---- internally tagged enumerations ------------------------------------------
template <Tagged T>
struct Json<T> {
  using Info = TaggedInfo<T>;
  using Variant = decltype(T::value);
  static constexpr std::size_t kCount = std::variant_size_v<Variant>;

  static std::string_view word(const T& v) { return Info::words[v.value.index()]; }

  static void write(TextWriter& w, const T& v) {
    w.begin_object();
    w.key(Info::tag);
    w.string(word(v));
    std::visit(
        [&](const auto& alt) {
          detail::RecordCodec<std::remove_cvref_t<decltype(alt)>>::write_members(w, alt);
        },
        v.value);
    w.end_object();
  }

  static Value to_value(const T& v) {
    Value obj = Value::object();
    std::visit(
        [&](const auto& alt) {
          detail::RecordCodec<std::remove_cvref_t<decltype(alt)>>::value_members(obj, alt);
        },
        v.value);
    obj[std::string(Info::tag)] = std::string(word(v));
    return obj;
  }

  static std::string expecting() { return fmt::format("internally tagged enum {}", Info::name); }

  // The tag: a word of the table or, when the TaggedInfo declares
  // `index_tag = true` (older writers of some stored records put it so), the
  // index of a variant.
  static Result<std::size_t> variant_index(const Value& tag) {
    if constexpr (requires { Info::index_tag; }) {
      if (Info::index_tag && tag.is_number_unsigned()) {
        const auto i = tag.get<std::uint64_t>();
        if (i < kCount) return static_cast<std::size_t>(i);
        return std::unexpected(
            json::invalid_value(json::found::unsigned_integer(i), detail::variant_index_phrase(kCount)));
      }
    }
    if (!tag.is_string())
      return std::unexpected(json::invalid_type(json::found::of(tag), "variant identifier"));
    const auto& w = tag.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kCount; ++i) {
      if (Info::words[i] == w) return i;
    }
    return std::unexpected(json::unknown_variant(w, std::span<const std::string_view>(Info::words)));
  }

  template <std::size_t I>
  static Result<T> read_alternative(const Value& rest) {
    using Alt = std::variant_alternative_t<I, Variant>;
    static const RecordNames names = record_names<Alt>(Info::name);
    auto alt = detail::RecordCodec<Alt>::from_value(rest, Mode::Buffered, names);
    if (!alt) return std::unexpected(alt.error());
    T out{};
    out.value.template emplace<I>(std::move(*alt));
    return out;
  }

  static Result<T> read_variant(std::size_t index, const Value& rest) {
    Result<T> out = std::unexpected(Error{});
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (out = read_alternative<I>(rest), true) : false) || ...);
    }
    (std::make_index_sequence<kCount>{});
    return out;
  }

  // The whole object is buffered, the tag looked up, and the alternative read
  // from the rest of the object.
  static Result<T> from_value(const Value& v, Mode) {
    if (v.is_object()) {
      auto tag = v.find(std::string(Info::tag));
      if (tag == v.end()) return std::unexpected(json::missing_field(Info::tag));
      auto index = variant_index(*tag);
      if (!index) return std::unexpected(index.error());
      Value rest = v;
      rest.erase(std::string(Info::tag));
      return read_variant(*index, rest);
    }
    if (v.is_array()) {
      if (v.empty()) return std::unexpected(json::missing_field(Info::tag));
      auto index = variant_index(v[0]);
      if (!index) return std::unexpected(index.error());
      Value rest = Value::array();
      for (std::size_t i = 1; i < v.size(); ++i) rest.push_back(v[i]);
      return read_variant(*index, rest);
    }
    return std::unexpected(json::invalid_type(json::found::of(v), expecting()));
  }

  // Whether the alternative at `index` has a field with this key.
  static bool alternative_knows(std::size_t index, std::string_view key) {
    bool known = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I
                  ? (known = match_record_key<std::variant_alternative_t<I, Variant>>(key).has_value(), true)
                  : false) ||
             ...);
    }
    (std::make_index_sequence<kCount>{});
    return known;
  }

  // The error the alternative at `index` gives for `value` as its field `key`;
  // none when it reads, or when the alternative has no such field.
  static std::optional<Error> alternative_field_error(std::size_t index, std::string_view key, const Value& value) {
    std::optional<Error> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (error = field_error<std::variant_alternative_t<I, Variant>>(key, value), true) : false) ||
             ...);
    }
    (std::make_index_sequence<kCount>{});
    return error;
  }
  template <class Alt>
  static std::optional<Error> field_error(std::string_view key, const Value& value) {
    auto found = match_record_key<Alt>(key);
    if (!found) return std::nullopt;
    Alt scratch{};
    auto read = detail::RecordCodec<Alt>::read_field(*found, scratch, [&](const auto& f, Alt&) -> Result<void> {
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      auto item = Json<M>::from_value(value, Mode::Buffered);
      if (!item) return std::unexpected(item.error());
      return {};
    });
    if (read) return std::nullopt;
    return read.error();
  }

  // The tag's value in text, looked up at once: a fault is placed at the tag.
  static Result<std::size_t> read_tag(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c == '[' || c == '{') return std::unexpected(r.invalid_type_here("variant identifier"));
    auto tag = r.value();
    if (!tag) return std::unexpected(tag.error());
    auto index = variant_index(*tag);
    if (!index) return std::unexpected(r.place(index.error()));
    return index;
  }

  // The array form: the first element is the tag, the others the fields.
  static Result<T> read_sequence(TextReader& r) {
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(json::missing_field(Info::tag));
    auto index = read_tag(r);
    if (!index) return std::unexpected(index.error());
    Value rest = Value::array();
    for (;;) {
      more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto v = r.value();
      if (!v) return std::unexpected(v.error());
      rest.push_back(std::move(*v));
    }
    return read_variant(*index, rest);
  }

  static Result<T> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '{' && c != '[') return std::unexpected(r.invalid_type_here(expecting()));
    if (c == '{') {
      // The tag is looked up where it stands; the other members are buffered,
      // and a repeated one is refused only when the alternative has such a
      // field.
      std::optional<std::size_t> index;
      auto rest = read_buffered_object(
          r,
          [&](std::string_view key) -> Result<bool> {
            if (key != Info::tag) return false;
            if (index) return std::unexpected(json::duplicate_field(Info::tag));
            if (auto ok = r.colon(); !ok) return std::unexpected(ok.error());
            auto tag = read_tag(r);
            if (!tag) return std::unexpected(tag.error());
            index = *tag;
            return true;
          },
          // A field that comes twice is refused as such, unless its first
          // value does not read as the field: that error comes first.
          [&](std::string_view key, const Value& earlier) -> std::optional<Error> {
            if (!index || !alternative_knows(*index, key)) return std::nullopt;
            if (auto wrong = alternative_field_error(*index, key, earlier)) return wrong;
            return json::duplicate_field(key);
          });
      if (!rest) return std::unexpected(rest.error());
      if (!index) return std::unexpected(r.place(json::missing_field(Info::tag)));
      auto out = read_variant(*index, *rest);
      if (!out) return std::unexpected(r.place(out.error()));
      return out;
    }
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    auto out = read_sequence(r);
    r.leave();
    // As for records: an error without a place is placed after the closing
    // bracket.
    auto end = r.end_array();
    if (!out) return std::unexpected(r.place(out.error()));
    if (!end) return std::unexpected(end.error());
    return out;
  }
};

// ---- externally tagged enumerations -------------------------------------------
template <class T>
inline constexpr bool kIsUnit = false;
template <int N>
inline constexpr bool kIsUnit<Unit<N>> = true;

template <External T>
struct Json<T> {
  using Info = ExternalInfo<T>;
  using Variant = decltype(T::value);
  static constexpr std::size_t kCount = std::variant_size_v<Variant>;

  static void write(TextWriter& w, const T& v) {
    const auto word = Info::words[v.value.index()];
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (kIsUnit<Alt>) {
            w.string(word);
          } else {
            w.begin_object();
            w.key(word);
            Json<Alt>::write(w, alt);
            w.end_object();
          }
        },
        v.value);
  }

  static Value to_value(const T& v) {
    const auto word = std::string(Info::words[v.value.index()]);
    return std::visit(
        [&](const auto& alt) -> Value {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (kIsUnit<Alt>) {
            return Value(word);
          } else {
            Value obj = Value::object();
            obj[word] = Json<Alt>::to_value(alt);
            return obj;
          }
        },
        v.value);
  }

  static Result<std::size_t> index_of(std::string_view w) {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (Info::words[i] == w) return i;
    }
    return std::unexpected(json::unknown_variant(w, std::span<const std::string_view>(Info::words)));
  }

  template <std::size_t I>
  static constexpr bool unit_at() {
    return kIsUnit<std::variant_alternative_t<I, Variant>>;
  }

  // Whether a record alternative is a struct variant of this enumeration (its
  // readers name it "struct variant Enum::Name") or a newtype variant that
  // holds a record of its own (named "struct Name"): struct variants unless
  // the ExternalInfo declares `newtype_variants = true`.
  static constexpr bool struct_variants() {
    if constexpr (requires { Info::newtype_variants; }) {
      return !Info::newtype_variants;
    } else {
      return true;
    }
  }

  template <class Alt>
  static constexpr bool is_struct_variant() {
    if constexpr (Record<Alt>) {
      return struct_variants();
    } else {
      return false;
    }
  }

  template <class Alt>
  static const RecordNames& alternative_names() {
    static const RecordNames names = record_names<Alt>(struct_variants() ? Info::name : std::string_view());
    return names;
  }

  static std::string content_kind(std::size_t index) {
    std::string out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I
                  ? (out = is_struct_variant<std::variant_alternative_t<I, Variant>>() ? "struct variant"
                                                                                       : "newtype variant",
                     true)
                  : false) ||
             ...);
    }
    (std::make_index_sequence<kCount>{});
    return out;
  }

  // The value of a variant without data, given by its word alone.
  static Result<T> unit_value(std::size_t index) {
    Result<T> out = std::unexpected(json::invalid_type("unit variant", content_kind(index)));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if constexpr (unit_at<I>()) {
              if (index == I) {
                T v{};
                v.value.template emplace<I>();
                out = std::move(v);
              }
            }
          }(),
          ...);
    }
    (std::make_index_sequence<kCount>{});
    return out;
  }

  template <class Reader>
  static Result<T> read_content(std::size_t index, Reader&& read_one) {
    Result<T> out = std::unexpected(Error{});
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (
                               out = [&]() -> Result<T> {
                                 using Alt = std::variant_alternative_t<I, Variant>;
                                 T v{};
                                 if constexpr (kIsUnit<Alt>) {
                                   auto ok = read_one(std::type_identity<Alt>{});
                                   if (!ok) return std::unexpected(ok.error());
                                   v.value.template emplace<I>();
                                 } else {
                                   auto alt = read_one(std::type_identity<Alt>{});
                                   if (!alt) return std::unexpected(alt.error());
                                   v.value.template emplace<I>(std::move(*alt));
                                 }
                                 return v;
                               }(),
                               true)
                         : false) ||
             ...);
    }
    (std::make_index_sequence<kCount>{});
    return out;
  }

  static Result<T> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c == '"') {
      r.eat();
      auto s = r.str();
      if (!s) return std::unexpected(s.error());
      auto index = index_of(*s);
      if (!index) return std::unexpected(r.place(index.error()));
      auto out = unit_value(*index);
      if (!out) return std::unexpected(r.place(out.error()));
      return out;
    }
    if (c == '{') {
      if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
      r.eat();
      auto name = detail::read_variant_word(r);
      if (!name) return std::unexpected(name.error());
      auto index = index_of(*name);
      if (!index) return std::unexpected(r.place(index.error()));
      if (auto ok = r.colon(); !ok) return std::unexpected(ok.error());
      auto out = read_content(*index, [&]<class Alt>(std::type_identity<Alt>) {
        if constexpr (kIsUnit<Alt>) {
          return detail::read_unit(r);
        } else if constexpr (Record<Alt>) {
          return detail::RecordCodec<Alt>::read(r, alternative_names<Alt>());
        } else {
          return Json<Alt>::read(r);
        }
      });
      if (!out) return std::unexpected(r.place(out.error()));
      r.leave();
      if (auto ok = detail::close_single_key_object(r); !ok) return std::unexpected(ok.error());
      return out;
    }
    return std::unexpected(r.error_at_peek("expected value"));
  }

  static Result<T> from_value(const Value& v, Mode mode) {
    if (v.is_string()) {
      auto index = index_of(v.get_ref<const std::string&>());
      if (!index) return std::unexpected(index.error());
      return unit_value(*index);
    }
    if (v.is_object()) {
      if (v.size() != 1)
        return std::unexpected(json::invalid_value(json::found::map(), "map with a single key"));
      auto it = v.begin();
      auto index = index_of(it.key());
      if (!index) return std::unexpected(index.error());
      const Value& content = it.value();
      return read_content(*index, [&]<class Alt>(std::type_identity<Alt>) {
        if constexpr (kIsUnit<Alt>) {
          if (!content.is_null()) {
            return Result<void>(std::unexpected(json::invalid_type(json::found::of(content), "unit")));
          }
          return Result<void>{};
        } else if constexpr (Record<Alt>) {
          return detail::RecordCodec<Alt>::from_value(content, mode, alternative_names<Alt>());
        } else {
          return Json<Alt>::from_value(content, mode);
        }
      });
    }
    return std::unexpected(json::invalid_type(json::found::of(v), "string or map"));
  }
};

// A two-way result: {"Ok": success} or {"Err": failure}.
template <class OkT, class ErrT>
struct Either {
  std::variant<OkT, ErrT> value;
  bool operator==(const Either&) const = default;
};
template <class OkT, class ErrT>
struct ExternalInfo<Either<OkT, ErrT>> {
  static constexpr std::string_view name = "Result";
  static constexpr bool newtype_variants = true;
  static constexpr std::array<std::string_view, 2> words{"Ok", "Err"};
};

// ---- top-level calls ---------------------------------------------------------

// Compact JSON text, keys in declaration order, appended to `out`.
template <class T>
void serialize(std::string& out, const T& v) {
  TextWriter w(out);
  Json<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v) {
  std::string out;
  serialize(out, v);
  return out;
}

// Pretty JSON text with the given indent unit, keys in declaration order.
template <class T>
std::string to_pretty_text(const T& v, int indent) {
  std::string out;
  TextWriter w(out, indent);
  Json<T>::write(w, v);
  return out;
}

// A parsed value; its objects come out with their keys in byte order.
template <class T>
Value to_value(const T& v) {
  return Json<T>::to_value(v);
}

// Puts one field into an object under construction; a key written twice keeps
// the second value.
template <class T>
void json_value_field(Value& object, std::string_view key, const T& v) {
  object[std::string(key)] = Json<T>::to_value(v);
}

template <class T>
Result<T> from_text(std::string_view text, json::Limits limits = {}) {
  TextReader r(text, limits);
  if (auto ok = r.check_size(); !ok) return std::unexpected(ok.error());
  auto v = Json<T>::read(r);
  if (!v) return std::unexpected(r.place(v.error()));
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return v;
}

template <class T>
Result<T> from_value(const Value& v) {
  return Json<T>::from_value(v, Mode::Value);
}

template <class T>
Result<T> from_buffered(const Value& v) {
  return Json<T>::from_value(v, Mode::Buffered);
}

// An optional record slot read from text: null (or nothing but "null") gives
// none; anything else must be one complete record.
template <class T>
Result<std::optional<T>> read_optional_record(TextReader& r) {
  return Json<std::optional<T>>::read(r);
}

// An optional record slot read from a parsed value: null gives none.
template <class T>
Result<std::optional<T>> optional_record_from_value(const Value& v) {
  return Json<std::optional<T>>::from_value(v, Mode::Value);
}

}  // namespace app_lib::codec
