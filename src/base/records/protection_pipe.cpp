#include "base/records/protection_pipe.h"

#include <algorithm>
#include <optional>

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

// Room for a line beyond the usual 128 bytes: a backup piece's line, and
// the answer that reads a version back, are nearly all their base64 text,
// so room for that is made at once rather than by growing the line again
// and again while it is written.
std::size_t line_room(const Request& request) {
  if (const auto* piece = std::get_if<ops::BackupPiece>(&request.value))
    return piece->data.size() + piece->upload.size();
  return 0;
}
std::size_t line_room(const Reply& reply) {
  if (const auto* data = std::get_if<reply::Data>(&reply.value))
    if (data->data.is_string()) return data->data.get_ref<const std::string&>().size();
  return 0;
}

template <class T>
std::string encode_line(const T& message) {
  std::string line;
  line.reserve(128 + line_room(message));
  codec::serialize(line, message);
  line.push_back('\n');
  return line;
}

// Whether every byte is printable ASCII other than the quote and the
// backslash: a JSON string's text that needs no unescaping and no UTF-8
// check. The bytes are looked at a block at a time with no early exit
// inside a block, and the verdict is gathered in a byte, so that the
// compiler checks a whole vector of bytes at once without widening them:
// a piece's text is 170 KiB.
bool plain_printable(std::string_view text) {
  constexpr std::size_t kBlock = 4096;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += kBlock) {
    const std::size_t end = std::min(text.size(), at + kBlock);
    std::uint8_t bad = 0;
    for (std::size_t i = at; i < end; ++i) {
      const std::uint8_t c = bytes[i];
      // Below 0x20 or above 0x7e: outside the 0x5f bytes from 0x20 on.
      const std::uint8_t outside = static_cast<std::uint8_t>(c - 0x20) > 0x5e;
      bad |= static_cast<std::uint8_t>(outside | (c == '"') | (c == '\\'));
    }
    if (bad != 0) return false;
  }
  return true;
}

// A backup piece's line exactly as `encode_request_line` writes it (no
// blanks, no escapes, the fields in their order), read straight into the
// request: its base64 text is copied once, where the general reader would
// first hold it as a parsed value and then copy it again. Any other line,
// however slightly different, is left to the general reader, so that every
// line reads (or is refused) as it always has.
std::optional<Request> plain_piece_line(std::string_view text) {
  auto take = [&](std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
  };
  auto string_up_to_quote = [&](std::string& out) {
    const std::size_t end = text.find('"');
    if (end == std::string_view::npos || !plain_printable(text.substr(0, end))) return false;
    out.assign(text.substr(0, end));
    text.remove_prefix(end + 1);
    return true;
  };
  ops::BackupPiece piece;
  if (!take(R"({"op":"backup_piece","upload":")") || !string_up_to_quote(piece.upload) ||
      !take(R"(,"offset":)"))
    return std::nullopt;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // No leading zero, and few enough digits that the number cannot overflow.
  if (digits == 0 || digits > 19 || (digits > 1 && text[0] == '0')) return std::nullopt;
  for (std::size_t i = 0; i < digits; ++i) piece.offset = piece.offset * 10 + static_cast<unsigned>(text[i] - '0');
  text.remove_prefix(digits);
  if (!take(R"(,"data":")") || !string_up_to_quote(piece.data) || text != "}") return std::nullopt;
  return Request(std::move(piece));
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

std::expected<Request, std::string> decode_request_line(std::string_view bytes, std::size_t limit) {
  auto text = line_text(bytes, limit);
  if (!text) return std::unexpected(text.error());
  if (auto piece = plain_piece_line(*text)) return std::move(*piece);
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
