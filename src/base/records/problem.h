// A problem worth telling the maker's service about (a fault or a warning),
// and the list of them that each process keeps in "error-reports.json".
//
// A problem is built with `Problem::create` and its adders, which scrub every
// text and cut it to its field's length (src/error_report/problem.cpp), and is
// handed to `error_report::record_problem` (src/error_report/store.h).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/records/record.h"

namespace app_lib::error_report {

enum class ProblemLevel { Error, Warning };

// Field lengths in characters, and the most context entries a builder adds.
inline constexpr std::size_t kKindChars = 40;
inline constexpr std::size_t kMessageChars = 2000;
inline constexpr std::size_t kDetailChars = 8000;
inline constexpr std::size_t kScreenChars = 200;
inline constexpr std::size_t kContextTextChars = 200;
inline constexpr std::size_t kContextEntries = 20;

struct Problem {
  ProblemLevel level = ProblemLevel::Error;
  // ASCII letters, digits and "_", at most 40.
  std::string kind;
  std::string message;
  std::optional<std::string> detail;
  // The front-end screen the problem happened on.
  std::optional<std::string> screen;
  // The reference code shown to the person with the fault ("CV-" and six
  // upper-case hexadecimal digits).
  std::optional<std::string> reference;
  std::uint32_t count = 1;
  // The newest occurrence, RFC 3339 in UTC with whole seconds and "Z".
  std::string last_at;
  // Named facts: null, booleans, numbers and texts only.
  std::map<std::string, json::Value> context;
  // The version of the program that recorded the problem.
  std::optional<std::string> written_by;

  bool operator==(const Problem&) const = default;

  // A new problem of this level: the kind cleaned of every character but ASCII
  // letters, digits and "_" and cut to 40; the message scrubbed and cut to
  // 2000 characters; count 1, now as `last_at`, this program's version as
  // `written_by`, nothing else.
  static Problem create(ProblemLevel level, std::string_view kind, std::string_view message);

  // The adders take the problem and give it back. A context key must have 1 to
  // 40 bytes of "a"-"z", "0"-"9" and "_", and the context fewer than 20
  // entries (a key already there is replaced under the same rule); otherwise
  // the entry is not added.
  //
  // A text entry: scrubbed, cut to 200 characters.
  Problem with_text(std::string_view key, std::string_view text) &&;
  // A JSON value: a string as by `with_text`; null, booleans and numbers as
  // they are; arrays and objects are not added.
  Problem with_value(std::string_view key, const json::Value& value) &&;
  // Any value that converts to JSON, then as `with_value`; a value that does
  // not convert adds nothing.
  template <class T>
  Problem with_json(std::string_view key, const T& value) &&;
  Problem with_flag(std::string_view key, bool value) &&;
  Problem with_number(std::string_view key, std::uint32_t value) &&;
  // The entry "seconds" (the key rule's count limit only).
  Problem with_seconds(std::uint64_t seconds) &&;
  // When the text holds anything but white space: the detail, scrubbed and cut
  // to 8000 characters. A blank text changes nothing.
  Problem with_detail(std::string_view text) &&;
  // The screen, scrubbed and cut to 200 characters.
  Problem with_screen(std::string_view text) &&;

  // The same adders on a copy.
  Problem with_text(std::string_view key, std::string_view text) const& {
    return Problem(*this).with_text(key, text);
  }
  Problem with_value(std::string_view key, const json::Value& value) const& {
    return Problem(*this).with_value(key, value);
  }
  template <class T>
  Problem with_json(std::string_view key, const T& value) const& {
    return Problem(*this).with_json(key, value);
  }
  Problem with_flag(std::string_view key, bool value) const& { return Problem(*this).with_flag(key, value); }
  Problem with_number(std::string_view key, std::uint32_t value) const& {
    return Problem(*this).with_number(key, value);
  }
  Problem with_seconds(std::uint64_t seconds) const& { return Problem(*this).with_seconds(seconds); }
  Problem with_detail(std::string_view text) const& { return Problem(*this).with_detail(text); }
  Problem with_screen(std::string_view text) const& { return Problem(*this).with_screen(text); }
};

// The stored list: problems in the order they were first stored, at most 30,
// and the count of occurrences that did not fit.
struct Queue {
  std::vector<Problem> problems;
  std::uint64_t suppressed = 0;
  bool operator==(const Queue&) const = default;
};

// What the sender takes out of the store: the problems of one program version
// and the suppressed count, with that version (absent for problems that carry
// none).
struct ProblemBatch {
  Queue queue;
  std::optional<std::string> version;
  bool operator==(const ProblemBatch&) const = default;
};

template <class T>
Problem Problem::with_json(std::string_view key, const T& value) && {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::move(*this).with_value(key, json::Value(std::string(std::string_view(value))));
  } else if constexpr (requires { codec::Json<T>::to_value(value); }) {
    return std::move(*this).with_value(key, codec::to_value(value));
  } else {
    json::Value converted;
    try {
      converted = value;
    } catch (...) {
      return std::move(*this);
    }
    return std::move(*this).with_value(key, converted);
  }
}

}  // namespace app_lib::error_report

template <>
struct app_lib::codec::EnumInfo<app_lib::error_report::ProblemLevel> {
  using E = app_lib::error_report::ProblemLevel;
  static constexpr std::string_view name = "ProblemLevel";
  static constexpr std::array<std::pair<E, std::string_view>, 2> words{
      {{E::Error, "error"}, {E::Warning, "warning"}}};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::error_report::Problem> {
  using T = app_lib::error_report::Problem;
  static constexpr std::string_view name = "Problem";
  static constexpr auto fields = std::tuple{field("level", &T::level),
                                            field("kind", &T::kind),
                                            field("message", &T::message),
                                            field("detail", &T::detail, kOmitEmpty),
                                            field("screen", &T::screen, kOmitEmpty),
                                            field("reference", &T::reference, kOmitEmpty),
                                            field("count", &T::count),
                                            field("last_at", &T::last_at),
                                            field("context", &T::context, kOmitEmpty),
                                            field("written_by", &T::written_by, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::error_report::Queue> {
  using T = app_lib::error_report::Queue;
  static constexpr std::string_view name = "Queue";
  static constexpr auto fields =
      std::tuple{field("problems", &T::problems), field("suppressed", &T::suppressed)};
};
