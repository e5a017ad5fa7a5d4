/*
 * Builds JSON text by appending to a string the caller owns, one call per token. Values first pass
 * through before_value, which writes the comma and line break an array element needs; in an
 * object, key writes them instead and sets a flag so that the value after it adds nothing. levels_
 * holds one entry per open array or object, so begin and end calls must pair up. A parsed tree is
 * written by recursion through these same calls.
 */
#include "base/json/writer.h"

#include <charconv>
#include <cmath>

#include "base/json/number.h"
#include "base/json/plain_run.h"

namespace app_lib::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  // Room for the text as it stands and a little of what follows it, so that
  // a long string grows the output once rather than being copied again by
  // the next few characters written.
  if (out.capacity() - out.size() < text.size() + 2)
    out.reserve(out.size() + text.size() + text.size() / 16 + 64);
  out += '"';
  std::size_t start = 0;
  bool high = false;
  // Copies whole runs between bytes that need escaping: for a"b the loop stops at 1, appends a and
  // the escaped quote, and the append after the loop adds b. `high` is not read here, as non-ASCII
  // bytes go out unchanged.
  for (std::size_t i = detail::plain_run_end(text, 0, high); i < text.size();
       i = detail::plain_run_end(text, i + 1, high)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text, start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

void TextWriter::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value and a value inside an object get no separator here.
  if (levels_.empty() || !levels_.back().is_array) return;
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (indent_) newline(levels_.size());
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void TextWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  // The longest value has 20 digits, so the buffer always suffices; to_chars writes no terminator,
  // hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::signed_integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::floating(double v) {
  before_value();
  if (!std::isfinite(v)) {
    // Written directly, because null() would run before_value again and put a second comma into an
    // array.
    out_ += "null";
    return;
  }
  append_double(out_, v);
}

void TextWriter::string(std::string_view v) {
  before_value();
  append_escaped(out_, v);
}

void TextWriter::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({false, false});
}

void TextWriter::key(std::string_view k) {
  // Needs an open object, since back() on an empty levels_ is undefined.
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (indent_) newline(levels_.size());
  append_escaped(out_, k);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::end_object() {
  // Read before the pop discards it. The line break comes after the pop, so the brace lines up
  // with the parent level; an empty object stays {} even in pretty text.
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  if (indent_ && had_items) newline(levels_.size());
  out_ += '}';
}

void TextWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({true, false});
}

void TextWriter::end_array() {
  {
    const bool had_items = levels_.back().has_items;
    levels_.pop_back();
    if (indent_ && had_items) newline(levels_.size());
    out_ += ']';
  }
}

void TextWriter::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      null();
      break;
    case Value::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Value::value_t::number_unsigned:
      unsigned_integer(v.get<std::uint64_t>());
      break;
    case Value::value_t::number_integer:
      signed_integer(v.get<std::int64_t>());
      break;
    case Value::value_t::number_float:
      floating(v.get<double>());
      break;
    case Value::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    // JSON has no binary type, so the bytes become an array of numbers: 0x01 0xFF gives [1,255].
    case Value::value_t::binary:
      begin_array();
      for (auto b : v.get_binary()) unsigned_integer(b);
      end_array();
      break;
  }
}

std::string to_text(const Value& v) {
  std::string out;
  TextWriter(out).value(v);
  return out;
}

std::string to_pretty_text(const Value& v, int indent) {
  std::string out;
  TextWriter(out, indent).value(v);
  return out;
}

}  // namespace app_lib::json
