// DNS messages as the local filter reads and writes them: the one question of
// a standard query, the two answers the filter writes itself (a result code,
// or the null address for a stopped name) and the small query the self-test
// sends. All multi-byte fields are big-endian, as on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::dns {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint8_t kServFail = 2;
inline constexpr std::uint8_t kNxDomain = 3;
inline constexpr std::uint8_t kRefused = 5;
// The time to live of the null answer, in seconds.
inline constexpr std::uint32_t kNullTtl = 60;

// The one question of a standard query.
struct Question {
  std::string name;     // labels lower-cased (ASCII) and joined with "."; "" for the root
  std::size_t end = 0;  // just past QTYPE and QCLASS
  std::uint16_t qtype = 0;
  bool operator==(const Question&) const = default;
};

// The question of a standard query (QR clear, opcode 0, QDCOUNT 1), or none:
// a compression pointer, a label past the message's end or an encoded name
// over 255 bytes is not read.
std::optional<Question> read_question(std::span<const std::uint8_t> query);
// The same into `out`, its name's room kept from one question to the next;
// false when there is no question to read (`out` then holds no question).
bool read_question_into(std::span<const std::uint8_t> query, Question& out);

// The query's header and question with QR and RA set, the query's RD kept,
// the result code given and every other count zero; what followed the
// question is not copied.
Bytes answer_with_code(std::span<const std::uint8_t> query, const Question& question, std::uint8_t code);

// The null answer: NOERROR with one record 0.0.0.0 (A) or :: (AAAA), TTL 60,
// named by a pointer to the question; other types get the header and question.
Bytes null_answer(std::span<const std::uint8_t> query, const Question& question);

// The same two answers written over the query in its own buffer (`slot`
// begins with the query): the answer's length, or 0 when it would not fit in
// the slot (then nothing is written).
std::size_t write_code_answer(std::span<std::uint8_t> slot, const Question& question, std::uint8_t code);
std::size_t write_null_answer(std::span<std::uint8_t> slot, const Question& question);

// A recursion-desired query for the A record of `name`, class IN; each label
// cut to its first 63 bytes.
Bytes build_dns_query(std::uint16_t id, std::string_view name);

// Header fields of any message of at least 12 bytes.
inline std::uint16_t message_id(std::span<const std::uint8_t> m) {
  return static_cast<std::uint16_t>((m[0] << 8) | m[1]);
}
inline bool is_response(std::span<const std::uint8_t> m) { return (m[2] & 0x80) != 0; }
inline std::uint8_t result_code(std::span<const std::uint8_t> m) { return m[3] & 0x0F; }
inline std::uint16_t answer_count(std::span<const std::uint8_t> m) {
  return static_cast<std::uint16_t>((m[6] << 8) | m[7]);
}
inline void set_message_id(std::span<std::uint8_t> m, std::uint16_t id) {
  m[0] = static_cast<std::uint8_t>(id >> 8);
  m[1] = static_cast<std::uint8_t>(id & 0xFF);
}

inline constexpr std::uint16_t kTypeOpt = 41;
// The UDP answer every asker takes, when it offers no more.
inline constexpr std::size_t kLeastUdpRoom = 512;

// The largest UDP answer the query's sender takes: the size its EDNS record
// offers, 512 without one (or when the query cannot be read that far).
std::size_t udp_room(std::span<const std::uint8_t> query);
// An answer longer than `room` cut to its header and question with TC set
// and no records; one within it stays as it is.
void fit_udp_answer(Bytes& answer, std::size_t room);

// Whether an answer repeats the question of `query` (from offset 4 to the
// question's end, names compared without ASCII case): an answer to another
// question is not taken for this one.
bool answers_question(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> query,
                      const Question& question);

}  // namespace app_lib::dns
