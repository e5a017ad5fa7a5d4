// The strict JSON text reader. It is a pull reader: record readers drive it key
// by key, so a record is read straight from the text without an intermediate
// tree. Errors carry the system's texts with the line and column where they were
// found. Input size and the nesting depth of what is read are bounded; a value
// that is only skipped is checked for its syntax alone, at any depth.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/error.h"
#include "base/json/plain_run.h"

namespace app_lib::json {

struct Limits {
  std::size_t max_bytes = 64u << 20;  // texts larger than this are refused unread
  std::size_t max_depth = 128;        // arrays and objects nested deeper fail
};

// A JSON number as it was read: unsigned when it is a whole number of zero or
// more, signed when it is a whole number below zero, else a double.
struct Number {
  enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string describe() const;
  Value to_value() const;
};

template <class T>
using Result = std::expected<T, Error>;

class TextReader {
 public:
  explicit TextReader(std::string_view text, Limits limits = {}) : text_(text), limits_(limits) {}

  // Refuses a text over the size limit before anything is read.
  Result<void> check_size() const;

  // The next byte without skipping anything, or -1 at the end of the text.
  int peek() const { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : -1; }
  // Skips blanks, tabs, line feeds and carriage returns, then peeks.
  int peek_ws() {
    // Compact text, the usual case: the byte here is not white space.
    if (i_ < text_.size() && static_cast<unsigned char>(text_[i_]) > ' ')
      return static_cast<unsigned char>(text_[i_]);
    return peek_ws_slow();
  }
  void eat() { ++i_; }

  // An error placed after the last byte read, or at the byte peeked at.
  Error error_here(std::string message) const;
  Error error_at_peek(std::string message) const;
  // Gives an error that has no place yet the place after the last byte read.
  Error place(Error e) const;

  // Nesting: `enter` before taking "[" or "{", `leave` after its end.
  Result<void> enter();
  void leave() { ++depth_left_; }

  // After the first letter of a literal was taken: the rest must follow.
  Result<void> ident(std::string_view rest);
  // After the opening quotation mark was taken: the string's text. The view
  // stays valid until the next call of `str`. Text that is not valid UTF-8 is
  // refused once the whole string was read, placed after its closing quote.
  Result<std::string_view> str() {
    // The usual string: ASCII up to its closing quote, a view of the text.
    bool high = false;
    const std::size_t end = detail::plain_run_end(text_, i_, high);
    if (!high && end < text_.size() && text_[end] == '"') {
      const std::string_view out = text_.substr(i_, end - i_);
      i_ = end + 1;
      return out;
    }
    return str_slow(end, high);
  }
  // At "-" or a digit: a number.
  Result<Number> number();

  // The invalid-type error for the value that stands here, naming what was
  // expected; takes scalars as the error texts need them.
  Error invalid_type_here(std::string_view expected);

  // Skips one complete value of any kind. Only its syntax is checked: letters
  // of escapes and literals, the form of numbers and the brackets. Its depth,
  // the UTF-8 and surrogates of its strings, the range of its numbers and
  // repeated keys are not looked at; the skip takes no stack of calls.
  Result<void> ignore_value();
  // Reads one complete value into a parsed value; a key given twice in one
  // object keeps its last value.
  Result<Value> value();

  // Object steps. `next_key` gives false at the closing brace (not taken),
  // else the key (valid until the next string is read).
  Result<bool> next_key(bool& first, std::string_view& key) {
    int c = peek_ws();
    if (c == ',' && !first) {
      eat();
      c = peek_ws();
    } else if (c == '"' && first) {
      first = false;
    } else {
      return first_key(c, first, key);
    }
    return key_at(c, key);
  }
  Result<void> colon() {
    if (peek_ws() == ':') {
      eat();
      return {};
    }
    return std::unexpected(colon_error());
  }
  Result<void> end_object() {
    if (peek_ws() == '}') {
      eat();
      return {};
    }
    return std::unexpected(end_object_error());
  }
  // Array steps. `next_element` gives false at the closing bracket.
  Result<bool> next_element(bool& first) {
    const int c = peek_ws();
    if (c == ',' && !first) {
      eat();
      if (const int next = peek_ws(); next == ']' || next < 0) return std::unexpected(element_error(next));
      return true;
    }
    if (first && c >= 0 && c != ']') {
      first = false;
      return true;
    }
    return first_element(c);
  }
  Result<void> end_array();

  // After the top-level value: only white space may follow.
  Result<void> finish();

  std::size_t offset() const { return i_; }
  // The length of the whole text.
  std::size_t size() const { return text_.size(); }
  // How many arrays and objects being read enclose the place read.
  std::size_t depth() const { return limits_.max_depth - depth_left_; }

 private:
  void position_of(std::size_t index, std::size_t& line, std::size_t& column) const;
  Result<Value> value_at_depth();
  int peek_ws_slow();
  // The rest of `str` from `stop`, where its first plain run ended; `high`
  // says whether that run held a byte that is not ASCII.
  Result<std::string_view> str_slow(std::size_t stop, bool high);
  // The rarer turns of the object and array steps: `c` is the byte peeked.
  Result<bool> first_key(int c, bool& first, std::string_view& key);
  // At the byte `c` where a key must begin.
  Result<bool> key_at(int c, std::string_view& key) {
    if (c != '"') return std::unexpected(key_error(c));
    eat();
    auto s = str();
    if (!s) return std::unexpected(s.error());
    key = *s;
    return true;
  }
  Error key_error(int c) const;
  Error colon_error() const;
  Error end_object_error() const;
  Result<bool> first_element(int c);
  Error element_error(int c) const;
  Result<std::uint32_t> hex4();
  // The ends of a value that is only skipped.
  Result<void> skip_str();
  Result<void> skip_number();
  // The bytes up to the next quotation mark, backslash or control character;
  // `high` collects whether any of them is not ASCII.
  void scan_plain(bool& high);

  std::string_view text_;
  Limits limits_;
  std::size_t i_ = 0;
  std::size_t depth_left_ = limits_.max_depth;
  std::string scratch_;
  std::vector<char> open_;  // the brackets a skip is inside
};

// Reads a whole text as one parsed value (nothing may follow it).
Result<Value> parse(std::string_view text, Limits limits = {});

}  // namespace app_lib::json
