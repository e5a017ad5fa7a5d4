/*
 * Reads the question out of a raw DNS query, turns the query into an answer, and checks or
 * shortens answers that came from elsewhere. `read_question_into` finds `Question::end`, and the
 * writers and `answers_question` work from that offset without walking the name again, so a
 * `Question` must go with the very bytes it was read from. An `end` below the header size stands
 * for no question, and the in-place writers then return 0. The second half walks whole messages to
 * find the sender's UDP size and the place to cut a long answer.
 */
#include "engine/web_protection/dns_message.h"

#include <algorithm>

namespace app_lib::dns {

namespace dns_message_detail {

// Appends the UTF-8 of one label, invalid sequences as U+FFFD, ASCII lower-cased.
void append_label(std::string& out, std::span<const std::uint8_t> label) {
  std::size_t i = 0;
  const auto replacement = [&] { out.append("\xEF\xBF\xBD"); };
  while (i < label.size()) {
    const std::uint8_t b = label[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // The least code point that needs this many bytes. It turns away overlong forms: E0 80 80 has
    // the right shape but decodes to 0, below 0x800.
    std::uint32_t lowest = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, lowest = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, lowest = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, lowest = 0x10000;
    }
    // 0x80 to 0xC1 and 0xF5 to 0xFF cannot begin a UTF-8 sequence, so each such byte becomes one
    // replacement.
    if (len == 0) {
      replacement();
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits: for three bytes the mask is 0xFF >> 4 = 0x0F, so E2 82
    // AC gives 2, then 0x82, then 0x20AC.
    std::uint32_t cp = b & (0xFF >> (len + 1));
    std::size_t k = 1;
    for (; k < len && i + k < label.size(); ++k) {
      const std::uint8_t c = label[i + k];
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k < len || cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      replacement();
      // Skips just the bytes that belonged to the broken sequence. In C3 41 the loop stops with k
      // = 1, so one replacement is written and 41 is read afresh as "a".
      i += std::max<std::size_t>(k, 1);
      continue;
    }
    out.append(reinterpret_cast<const char*>(label.data() + i), len);
    i += len;
  }
}

// The null answer's record after the question: its size for the question's
// type (0 for a type that gets none).
std::size_t null_record_size(const Question& question) {
  // Twelve bytes go before the address: pointer 2, type 2, class 2, TTL 4 and data length 2. The
  // record is thus 16 bytes for A and 28 for AAAA.
  if (question.qtype == kTypeA) return 12 + 4;
  if (question.qtype == kTypeAaaa) return 12 + 16;
  return 0;
}

// The answer's header over the query's: QR and RA set, the query's RD kept,
// the code given, every count but the question's zero.
void set_answer_head(std::span<std::uint8_t> message, std::uint8_t code) {
  // Masking with 0x01 also clears opcode, AA and TC, so a query's 0x01 becomes 0x81.
  message[2] = static_cast<std::uint8_t>(0x80 | (message[2] & 0x01));
  message[3] = static_cast<std::uint8_t>(0x80 | (code & 0x0F));
  // Bytes 6 to 11 are the answer, authority and additional counts. Bytes 4 and 5 keep the question
  // count the query came with.
  std::fill(message.begin() + 6, message.begin() + 12, 0);
}

// A copy of the query's header and question with room for the null record.
Bytes copy_head(std::span<const std::uint8_t> query, const Question& question) {
  Bytes out;
  // Room for the record is taken now, so the later resize of an answer does not move the bytes.
  out.reserve(question.end + null_record_size(question));
  out.assign(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(question.end));
  return out;
}

std::uint8_t lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace dns_message_detail

bool read_question_into(std::span<const std::uint8_t> query, Question& q) {
  // Clearing keeps the string's capacity. A failure further down may leave some labels in `name`,
  // but `end` stays 0, and that is what marks the question as unread.
  q.name.clear();
  q.end = 0;
  q.qtype = 0;
  if (query.size() < kHeaderSize) return false;
  const unsigned flags = (query[2] << 8) | query[3];
  // The top five bits are QR and the opcode, so anything above 0x07FF is a response or not a
  // standard query: 0x0100 passes, 0x8180 does not.
  if (flags > 0x07FF) return false;
  if (((query[4] << 8) | query[5]) != 1) return false;
  std::size_t at = kHeaderSize;
  bool first = true;
  while (true) {
    if (at >= query.size()) return false;
    const std::uint8_t len = query[at];
    if (len == 0) break;
    // Also catches compression pointers, whose first byte is 0xC0 or more.
    if (len > 63) return false;
    const std::size_t next = at + 1 + len;
    if (next - kHeaderSize > 255 || next > query.size()) return false;
    if (!first) q.name.push_back('.');
    first = false;
    dns_message_detail::append_label(q.name, query.subspan(at + 1, len));
    at = next;
  }
  // `at` rests on the zero byte that ends the name; QTYPE and QCLASS follow, five bytes together.
  // For "a.com" the zero is at 18, QTYPE at 19 and `end` is 23.
  if (query.size() - at < 5) return false;
  q.qtype = static_cast<std::uint16_t>((query[at + 1] << 8) | query[at + 2]);
  q.end = at + 5;
  return true;
}

std::optional<Question> read_question(std::span<const std::uint8_t> query) {
  Question q;
  if (!read_question_into(query, q)) return std::nullopt;
  return q;
}

std::size_t write_code_answer(std::span<std::uint8_t> slot, const Question& question, std::uint8_t code) {
  if (question.end < kHeaderSize || question.end > slot.size()) return 0;
  dns_message_detail::set_answer_head(slot, code);
  return question.end;
}

std::size_t write_null_answer(std::span<std::uint8_t> slot, const Question& question) {
  // The size is tested with the record included before the header is touched, so a return of 0
  // leaves the query whole for a caller that wants to build the answer elsewhere.
  const std::size_t record = dns_message_detail::null_record_size(question);
  if (question.end < kHeaderSize || question.end + record > slot.size()) return 0;
  dns_message_detail::set_answer_head(slot, 0);
  if (record == 0) return question.end;
  // Must come after `set_answer_head`, which zeroes the counts.
  slot[7] = 1;
  const auto length = static_cast<std::uint8_t>(record - 12);
  // C0 0C is a pointer to offset 12, where the question's name begins. The TTL's low byte alone is
  // filled from `kNullTtl`, so that constant has to stay below 256.
  const std::uint8_t head[] = {0xC0,
                               0x0C,
                               static_cast<std::uint8_t>(question.qtype >> 8),
                               static_cast<std::uint8_t>(question.qtype & 0xFF),
                               0,
                               1,
                               0,
                               0,
                               0,
                               static_cast<std::uint8_t>(kNullTtl),
                               0,
                               length};
  auto out = slot.begin() + static_cast<std::ptrdiff_t>(question.end);
  out = std::copy(std::begin(head), std::end(head), out);
  std::fill_n(out, length, 0);
  return question.end + record;
}

Bytes answer_with_code(std::span<const std::uint8_t> query, const Question& question, std::uint8_t code) {
  Bytes out = dns_message_detail::copy_head(query, question);
  // The writer returns `question.end`, or 0 for a question that was not read, which leaves an
  // empty answer.
  out.resize(write_code_answer(out, question, code));
  return out;
}

Bytes null_answer(std::span<const std::uint8_t> query, const Question& question) {
  Bytes out = dns_message_detail::copy_head(query, question);
  // Grown to the full size first, as the writer works within the span it is given and returns 0
  // when the record does not fit.
  out.resize(question.end + dns_message_detail::null_record_size(question));
  out.resize(write_null_answer(out, question));
  return out;
}

Bytes build_dns_query(std::uint16_t id, std::string_view name) {
  Bytes out = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id & 0xFF), 0x01, 0x00, 0, 1, 0,
               0, 0, 0, 0, 0};
  std::size_t start = 0;
  // Writes each part as a length byte and its bytes: "a.com" becomes 01 61 03 63 6F 6D.
  while (true) {
    const std::size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.size() > 63) part = part.substr(0, 63);
    out.push_back(static_cast<std::uint8_t>(part.size()));
    out.insert(out.end(), part.begin(), part.end());
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The zero that ends the name, then type A and class IN.
  const std::uint8_t tail[] = {0, 0, 1, 0, 1};
  out.insert(out.end(), std::begin(tail), std::end(tail));
  return out;
}

bool answers_question(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> query,
                      const Question& question) {
  if (answer.size() < question.end) return false;
  // The question counts must agree. The message IDs in bytes 0 and 1 are not compared here.
  if (answer[4] != query[4] || answer[5] != query[5]) return false;
  for (std::size_t i = kHeaderSize; i < question.end; ++i) {
    if (dns_message_detail::lower(answer[i]) != dns_message_detail::lower(query[i])) return false;
  }
  return true;
}

namespace dns_message_detail {

inline std::uint16_t word_at(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

// Just past the name that begins at `at` (labels, ended by a zero byte or
// by a pointer); none when it runs past the message.
std::optional<std::size_t> past_name(std::span<const std::uint8_t> m, std::size_t at) {
  while (at < m.size()) {
    const std::uint8_t length = m[at];
    // A pointer ends the name where it stands and is not followed, so a pointer loop cannot hold
    // up the walk.
    if ((length & 0xC0) == 0xC0) return at + 2 <= m.size() ? std::optional(at + 2) : std::nullopt;
    if (length == 0) return at + 1;
    at += 1 + length;
  }
  return std::nullopt;
}

// Just past the message's questions; none when they run past its end.
std::optional<std::size_t> past_questions(std::span<const std::uint8_t> m) {
  std::size_t at = kHeaderSize;
  // Reads bytes 4 and 5 unchecked: callers make sure of a full header first.
  for (std::uint16_t n = word_at(m, 4); n > 0; --n) {
    const auto name_end = past_name(m, at);
    if (!name_end || *name_end + 4 > m.size()) return std::nullopt;
    at = *name_end + 4;
  }
  return at;
}

}  // namespace dns_message_detail

std::size_t udp_room(std::span<const std::uint8_t> query) {
  using dns_message_detail::word_at;
  if (query.size() < kHeaderSize) return kLeastUdpRoom;
  auto at = dns_message_detail::past_questions(query);
  if (!at) return kLeastUdpRoom;
  // Answer and authority records come before the additional ones. They are walked just to get past
  // them, and an OPT type counts from index `records` on.
  const std::size_t records = std::size_t{word_at(query, 6)} + word_at(query, 8);
  const std::size_t additional = word_at(query, 10);
  for (std::size_t n = 0; n < records + additional; ++n) {
    const auto name_end = dns_message_detail::past_name(query, *at);
    // Type 2, class 2, TTL 4 and data length 2 follow the name.
    if (!name_end || *name_end + 10 > query.size()) return kLeastUdpRoom;
    const std::uint16_t type = word_at(query, *name_end);
    // The OPT record's class is the largest UDP answer its sender takes.
    if (n >= records && type == kTypeOpt) return std::max<std::size_t>(kLeastUdpRoom, word_at(query, *name_end + 2));
    // A data length that leads past the end makes the next `past_name` return none, which gives
    // 512.
    at = *name_end + 10 + word_at(query, *name_end + 8);
  }
  return kLeastUdpRoom;
}

void fit_udp_answer(Bytes& answer, std::size_t room) {
  if (answer.size() <= room || answer.size() < kHeaderSize) return;
  // The header and question only, marked truncated: the asker asks again
  // over TCP for the whole answer.
  const auto questions_end = dns_message_detail::past_questions(answer);
  // When the questions cannot be walked or do not fit, the bare header stays, and its question
  // count is zeroed below to match.
  std::size_t keep = questions_end && *questions_end <= room ? *questions_end : kHeaderSize;
  answer.resize(keep);
  answer[2] |= 0x02;
  if (keep == kHeaderSize) answer[4] = answer[5] = 0;
  for (std::size_t i = 6; i < kHeaderSize; ++i) answer[i] = 0;
}

}  // namespace app_lib::dns
