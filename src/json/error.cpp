#include "json/error.h"

#include <fmt/format.h>

#include "json/number.h"

namespace app_lib::json {

std::string Error::display() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace found {
std::string null() { return "null"; }
std::string boolean(bool v) { return fmt::format("boolean `{}`", v ? "true" : "false"); }
std::string unsigned_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string signed_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string floating(double v) { return fmt::format("floating point `{}`", format_double(v)); }
std::string string(std::string_view v) { return fmt::format("string \"{}\"", v); }

std::string of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return null();
    case Value::value_t::boolean: return boolean(v.get<bool>());
    case Value::value_t::number_unsigned: return unsigned_integer(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return signed_integer(v.get<std::int64_t>());
    case Value::value_t::number_float: return floating(v.get<double>());
    case Value::value_t::string: return string(v.get_ref<const std::string&>());
    case Value::value_t::array: return sequence();
    case Value::value_t::object: return map();
    case Value::value_t::binary: return bytes();
    case Value::value_t::discarded: return unit();
  }
  return unit();
}
}  // namespace found

Error missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }
Error duplicate_field(std::string_view key) { return {fmt::format("duplicate field `{}`", key)}; }
Error invalid_type(std::string_view what_found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", what_found, expected)};
}
Error invalid_value(std::string_view what_found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", what_found, expected)};
}
Error invalid_length(std::size_t count, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", count, expected)};
}

Error unknown_variant(std::string_view word, std::span<const std::string_view> accepted) {
  std::string text = fmt::format("unknown variant `{}`, ", word);
  if (accepted.empty()) {
    text += "there are no variants";
  } else if (accepted.size() == 1) {
    text += fmt::format("expected `{}`", accepted[0]);
  } else {
    text += "expected one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) text += ", ";
      text += fmt::format("`{}`", accepted[i]);
    }
  }
  return {std::move(text)};
}

Error custom(std::string message) { return {std::move(message)}; }

}  // namespace app_lib::json
