#include "base/records/protection_pipe.h"

#include <fmt/format.h>

#include "base/records/debug_text.h"

namespace app_lib::protection_service {
namespace {

// Whether each op carries no fields, by its position in the op list.
constexpr std::array<bool, kOpCount> kUnitOps = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool, kOpCount>{
      (codec::field_count<std::variant_alternative_t<I, decltype(Request::value)>>() == 0)...};
}
(std::make_index_sequence<kOpCount>{});

json::Limits line_limits(std::size_t limit) {
  return json::Limits{.max_bytes = limit, .max_depth = 128};
}

std::string over_limit(std::size_t size, std::size_t limit) {
  return fmt::format("message of {} bytes is over the {}-byte limit", size, limit);
}

std::string not_a_message(const json::Error& error) {
  return "not a message: " + error.display();
}

// The received bytes without their one line feed, or the size refusal.
std::expected<std::string_view, std::string> line_text(std::string_view bytes, std::size_t limit) {
  if (bytes.size() > limit) return std::unexpected(over_limit(bytes.size(), limit));
  if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
  return bytes;
}

// The array form of a unit op ignores the elements after its word, as the
// object form ignores further keys.
void drop_unit_elements(json::Value& value) {
  if (!value.is_array() || value.size() < 2 || !value[0].is_string()) return;
  const auto& word = value[0].get_ref<const std::string&>();
  for (std::size_t i = 0; i < kOpCount; ++i) {
    if (kOpWords[i] == word) {
      if (kUnitOps[i]) value.erase(value.begin() + 1, value.end());
      return;
    }
  }
}

template <class T>
std::string encode_line(const T& message) {
  std::string line;
  line.reserve(128);
  codec::serialize(line, message);
  line.push_back('\n');
  return line;
}

}  // namespace

std::string_view request_op_name(const Request& request) {
  return kOpWords[request.value.index()];
}

std::string encode_request_line(const Request& request) {
  return encode_line(request);
}
std::string encode_reply_line(const Reply& reply) {
  return encode_line(reply);
}

json::Value request_value(const Request& request) {
  return codec::to_value(request);
}

std::expected<Request, std::string> decode_request_line(std::string_view bytes, std::size_t limit) {
  auto text = line_text(bytes, limit);
  if (!text) return std::unexpected(text.error());
  json::TextReader reader(*text, line_limits(limit));
  if (reader.peek_ws() != '[') {
    // The object form (and every refusal of another value) is the record
    // reader's, which refuses a repeated "op" or field.
    auto request = codec::from_text<Request>(*text, line_limits(limit));
    if (!request) return std::unexpected(not_a_message(request.error()));
    return std::move(*request);
  }
  auto value = reader.value();
  if (!value) return std::unexpected(not_a_message(value.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(not_a_message(end.error()));
  drop_unit_elements(*value);
  auto request = codec::from_buffered<Request>(*value);
  if (!request) return std::unexpected(not_a_message(reader.place(request.error())));
  return std::move(*request);
}

std::expected<Reply, std::string> decode_reply_line(std::string_view bytes, std::size_t limit) {
  auto text = line_text(bytes, limit);
  if (!text) return std::unexpected(text.error());
  auto reply = codec::from_text<Reply>(*text, line_limits(limit));
  if (!reply) return std::unexpected(not_a_message(reply.error()));
  return std::move(*reply);
}

std::string reply_debug(const Reply& reply) {
  return codec::debug_text(reply);
}

}  // namespace app_lib::protection_service
