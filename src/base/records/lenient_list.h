// Reading a stored JSON array of records element by element.
//
// Stored lists (JSON state files, lists kept as JSON text in settings) must not
// lose every element because one element does not read, say one written by a
// newer release. These readers keep each element that reads and report each one
// that does not, with its place in the array, the reader's error text and the
// element's own JSON text, so that the owner can keep the good ones and set the
// bad text aside before it writes the list again.
//
// Only a text that is not a JSON array at all (damaged, cut short, another kind
// of value, text after the array) fails as a whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/records/record.h"

namespace app_lib::codec {

// One element that did not read.
struct BadElement {
  std::size_t index = 0;  // its place in the array, from 0
  std::string error;      // the reader's error text, placed in the whole text when read from text
  std::string text;       // the element's JSON text, as it stood
  bool operator==(const BadElement&) const = default;
};

template <class T>
struct LenientList {
  std::vector<T> items;         // the elements that read, in array order
  std::vector<BadElement> bad;  // the elements that did not, in array order
  bool complete() const { return bad.empty(); }
};

namespace detail {
// The place in `whole` of an error found in the part of it that starts at
// `start`: lines and columns counted as the text reader counts them.
inline Error place_in_whole(Error e, std::string_view whole, std::size_t start) {
  if (!e.has_position()) return e;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < start && k < whole.size(); ++k) {
    if (whole[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  if (e.line == 1) e.column += start - line_start;
  e.line += line - 1;
  return e;
}
}  // namespace detail

// Reads the elements of one JSON array from the reader's place, each as a
// record of type T by the text reader's rules. `whole` is the text the reader
// reads, used to place element errors and to hand back an element's text.
template <class T>
Result<LenientList<T>> read_lenient_elements(TextReader& r, std::string_view whole,
                                             json::Limits limits = {}) {
  const int c = r.peek_ws();
  if (c < 0) return std::unexpected(detail::eof_value(r));
  if (c != '[') return std::unexpected(r.invalid_type_here("a sequence"));
  if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
  r.eat();
  LenientList<T> out;
  bool first = true;
  for (std::size_t index = 0;; ++index) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::size_t start = r.offset();
    // A damaged element is damaged text: the array cannot be followed past it.
    if (auto ok = r.ignore_value(); !ok) return std::unexpected(ok.error());
    const std::string_view element = whole.substr(start, r.offset() - start);
    auto item = from_text<T>(element, limits);
    if (item) {
      out.items.push_back(std::move(*item));
    } else {
      out.bad.push_back(
          {index, detail::place_in_whole(item.error(), whole, start).display(), std::string(element)});
    }
  }
  r.leave();
  if (auto ok = r.end_array(); !ok) return std::unexpected(ok.error());
  return out;
}

// A whole text that holds one JSON array of T.
template <class T>
Result<LenientList<T>> read_lenient_list(std::string_view text, json::Limits limits = {}) {
  TextReader r(text, limits);
  if (auto ok = r.check_size(); !ok) return std::unexpected(ok.error());
  auto out = read_lenient_elements<T>(r, text, limits);
  if (!out) return std::unexpected(r.place(out.error()));
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return out;
}

// A parsed value that holds one JSON array of T, read by the value reader (or
// the buffered reader).
template <class T>
Result<LenientList<T>> lenient_list_from_value(const Value& v, Mode mode = Mode::Value) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(json::found::of(v), "a sequence"));
  LenientList<T> out;
  for (std::size_t index = 0; index < v.size(); ++index) {
    auto item = Json<T>::from_value(v[index], mode);
    if (item) {
      out.items.push_back(std::move(*item));
    } else {
      out.bad.push_back({index, item.error().display(), json::to_text(v[index])});
    }
  }
  return out;
}

}  // namespace app_lib::codec
