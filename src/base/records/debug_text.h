// The developer-facing debug form of records, for log lines:
//   Moved { left_behind: 2, finished: true }
// A struct prints its name and its fields in braces; an enumeration variant
// without data prints its name alone; texts are quoted with escapes; absent
// optionals print None and present ones Some(...).
#pragma once

#include <cctype>

#include "base/error.h"
#include "base/json/number.h"
#include "base/records/datetime.h"
#include "base/records/record.h"

namespace app_lib::codec {

// The CamelCase name of a snake_case word: "not_reviewed" gives NotReviewed.
inline std::string camel_case(std::string_view word) {
  std::string out;
  bool upper = true;
  for (char c : word) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

template <class T>
void append_debug(std::string& out, const T& v);

template <class T>
struct TaggedOrExternalWord {
  static std::string_view word(const T& v) {
    if constexpr (Tagged<T>) {
      return TaggedInfo<T>::words[v.value.index()];
    } else {
      return ExternalInfo<T>::words[v.value.index()];
    }
  }
};

namespace detail {
template <Record T>
void append_record_debug(std::string& out, const T& v, std::string_view name) {
  out += name;
  constexpr std::size_t n = field_count<T>();
  if constexpr (n == 0) {
    return;
  } else {
    out += " { ";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!first) out += ", ";
                first = false;
                out += f.key;
                out += ": ";
                append_debug(out, v.*(f.member));
              }(),
              ...);
        },
        RecordInfo<T>::fields);
    out += " }";
  }
}
}  // namespace detail

// The debug form of a record whose member `secret` (a token or a code) must
// never reach a log: the record as it stands, that member shown as "(hidden)".
template <Record T, class Secret>
void append_debug_hiding(std::string& out, const T& v, Secret T::*secret) {
  T shown = v;
  shown.*secret = "(hidden)";
  detail::append_record_debug(out, shown, RecordInfo<T>::name);
}

template <class T>
void append_debug(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    out += debug_quote(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    out += json::format_double(v);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    out += v.to_rfc3339();
  } else if constexpr (std::is_same_v<T, Value>) {
    out += json::to_text(v);
  } else if constexpr (kAbsentWhenMissing<T>) {
    if (!v) {
      out += "None";
    } else {
      out += "Some(";
      append_debug(out, *v);
      out += ")";
    }
  } else if constexpr (WordEnum<T>) {
    if constexpr (requires { EnumInfo<T>::debug_names; }) {
      for (const auto& [value, name] : EnumInfo<T>::debug_names) {
        if (value == v) out += name;
      }
    } else {
      out += camel_case(word_of(v));
    }
  } else if constexpr (Record<T>) {
    detail::append_record_debug(out, v, RecordInfo<T>::name);
  } else if constexpr (Tagged<T> || External<T>) {
    std::visit([&](const auto& alt) {
      using Alt = std::remove_cvref_t<decltype(alt)>;
      if constexpr (Record<Alt>) {
        detail::append_record_debug(out, alt, RecordInfo<Alt>::name);
      } else if constexpr (kIsUnit<Alt>) {
        out += camel_case(TaggedOrExternalWord<T>::word(v));
      } else {
        out += camel_case(TaggedOrExternalWord<T>::word(v));
        out += "(";
        append_debug(out, alt);
        out += ")";
      }
    }, v.value);
  } else if constexpr (requires { v.begin(); v.end(); typename T::key_type; }) {
    out += "{";
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, k);
      out += ": ";
      append_debug(out, e);
    }
    out += "}";
  } else if constexpr (requires { v.begin(); v.end(); }) {
    out += "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, e);
    }
    out += "]";
  } else if constexpr (requires { v.first; v.second; }) {
    out += "(";
    append_debug(out, v.first);
    out += ", ";
    append_debug(out, v.second);
    out += ")";
  } else {
    static_assert(sizeof(T) == 0, "no debug form for this type");
  }
}

template <class T>
std::string debug_text(const T& v) {
  std::string out;
  append_debug(out, v);
  return out;
}

}  // namespace app_lib::codec
