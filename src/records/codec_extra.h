// Further reading rules for enumerations, on top of the codec of record.h.
//
// An enumeration without data may declare, in its EnumInfo:
//   static constexpr bool index_in_buffered = true;
//       the buffered reader (the content of a tagged request) also takes the
//       variant's index, an unsigned integer, in place of the word;
//   static constexpr T fallback = T::Unknown;
//       a word outside the table reads as this variant instead of failing, so
//       that words added by a newer peer do not make a whole record unreadable.
//
// An internally tagged enumeration may declare, in its TaggedInfo:
//   static constexpr bool index_tag = true;
//       the tag may also be the variant's index, an unsigned integer, as older
//       writers of some stored records put it.
#pragma once

#include <fmt/format.h>

#include "records/record.h"

namespace app_lib::codec {

template <class T>
concept ExtendedEnum = WordEnum<T> &&(
    requires { EnumInfo<T>::index_in_buffered; } || requires { EnumInfo<T>::fallback; });

template <class T>
concept IndexTagged = Tagged<T> && requires {
  TaggedInfo<T>::index_tag;
};

namespace detail {
inline std::string variant_index_phrase(std::size_t count) {
  return fmt::format("variant index 0 <= i < {}", count);
}
}  // namespace detail

template <ExtendedEnum T>
struct Json<T> {
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(EnumInfo<T>::words)>>;

  static constexpr bool takes_index() {
    if constexpr (requires { EnumInfo<T>::index_in_buffered; }) {
      return EnumInfo<T>::index_in_buffered;
    } else {
      return false;
    }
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
      // Buffered content also gives a variant without data as an empty map.
      const bool unit =
          content.is_null() || (mode == Mode::Buffered && content.is_object() && content.empty());
      if (!unit) return std::unexpected(json::invalid_type(json::found::of(content), "unit"));
      return out;
    }
    if (takes_index() && mode == Mode::Buffered && v.is_number_unsigned())
      return index(v.get<std::uint64_t>());
    return std::unexpected(json::invalid_type(json::found::of(v), "string or map"));
  }
};

template <IndexTagged T>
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

  // The tag: a word of the table, or the index of a variant.
  static Result<std::size_t> variant_index(const Value& tag) {
    if (tag.is_number_unsigned()) {
      const auto i = tag.get<std::uint64_t>();
      if (i < kCount) return static_cast<std::size_t>(i);
      return std::unexpected(
          json::invalid_value(json::found::unsigned_integer(i), detail::variant_index_phrase(kCount)));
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

  static Result<T> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '{' && c != '[') return std::unexpected(r.invalid_type_here(expecting()));
    auto buffered = r.value();
    if (!buffered) return std::unexpected(buffered.error());
    auto out = from_value(*buffered, Mode::Buffered);
    if (!out) return std::unexpected(r.place(out.error()));
    return out;
  }
};

}  // namespace app_lib::codec
