// JSON text writer: compact by default, or pretty with a given indent unit.
// Strings are escaped as the system writes them everywhere: quotation mark,
// backslash and control characters only; the slash, 0x7F and all non-ASCII
// characters are written as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/error.h"

namespace app_lib::json {

class TextWriter {
 public:
  // `indent` 0 writes compact text; otherwise each member or element stands on
  // its own line, indented by that many blanks per level.
  explicit TextWriter(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  // A double that is not finite is written as null.
  void floating(double v);
  void string(std::string_view v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // A parsed value, objects with their keys in ascending byte order.
  void value(const Value& v);

 private:
  void before_value();
  void newline(std::size_t depth);
  struct Level {
    bool is_array;
    bool has_items;
  };
  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

void append_escaped(std::string& out, std::string_view text);

// Compact text of a parsed value.
std::string to_text(const Value& v);
std::string to_pretty_text(const Value& v, int indent);

}  // namespace app_lib::json
