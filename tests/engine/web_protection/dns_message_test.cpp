#include "engine/web_protection/dns_message.h"

#include <gtest/gtest.h>

#include <string>

namespace dns_message_test {

using app_lib::dns::Bytes;
namespace dns = app_lib::dns;

// A query with the given header flags and counts, for a name written as
// length-prefixed labels, then QTYPE and class IN, then `tail`.
Bytes query_of(std::initializer_list<std::uint8_t> name, std::uint16_t qtype = 1, std::uint16_t flags = 0x0100,
               std::uint16_t qdcount = 1, Bytes tail = {}) {
  Bytes q = {0xAB, 0xCD, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags & 0xFF), 0,
             static_cast<std::uint8_t>(qdcount), 0, 0, 0, 0, 0, static_cast<std::uint8_t>(tail.empty() ? 0 : 1)};
  q.insert(q.end(), name.begin(), name.end());
  q.push_back(static_cast<std::uint8_t>(qtype >> 8));
  q.push_back(static_cast<std::uint8_t>(qtype & 0xFF));
  q.push_back(0);
  q.push_back(1);
  q.insert(q.end(), tail.begin(), tail.end());
  return q;
}

const std::initializer_list<std::uint8_t> kMixedCase = {3, 'W', 'w', 'W', 7, 'E', 'x', 'a', 'm', 'p', 'l', 'e', 3,
                                                        'C', 'o', 'M', 0};

TEST(DnsMessageTest, ReadsOneStandardQuestionAndRefusesTheRest) {
  const auto q = dns::read_question(query_of(kMixedCase));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "www.example.com");
  EXPECT_EQ(q->qtype, 1);
  EXPECT_EQ(q->end, 12u + 17u + 4u);

  struct Case {
    const char* what;
    Bytes query;
  };
  const Case refused[] = {
      {"two questions", query_of(kMixedCase, 1, 0x0100, 2)},
      {"a response", query_of(kMixedCase, 1, 0x8100)},
      {"opcode 1", query_of(kMixedCase, 1, 0x0900)},
      {"compression pointer", query_of({0xC0, 0x0C})},
      {"label past the end", Bytes{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'a', 'b'}},
      {"shorter than a header", Bytes{0, 1, 1}},
      {"no type after the name", Bytes{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 1}},
  };
  for (const auto& c : refused) EXPECT_FALSE(dns::read_question(c.query)) << c.what;

  // 256 bytes of encoded name is one too many.
  Bytes long_name;
  for (int i = 0; i < 4; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'a');
  }
  long_name.push_back(0);
  Bytes q2 = {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  q2.insert(q2.end(), long_name.begin(), long_name.end());
  q2.insert(q2.end(), {0, 1, 0, 1});
  EXPECT_FALSE(dns::read_question(q2));

  const auto root = dns::read_question(query_of({0}));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "");
}

TEST(DnsMessageTest, InvalidUtf8InALabelReadsAsReplacementCharacters) {
  const auto q = dns::read_question(query_of({2, 0xFF, 'A', 3, 'c', 'o', 'm', 0}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "\xEF\xBF\xBD" "a.com");
}

TEST(DnsMessageTest, NullAnswerRepeatsTheQuestionAndDropsWhatFollowed) {
  const Bytes opt = {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0};
  const Bytes query = query_of(kMixedCase, 1, 0x0100, 1, opt);
  const auto q = *dns::read_question(query);
  const Bytes a = dns::null_answer(query, q);
  ASSERT_EQ(a.size(), q.end + 16);
  EXPECT_EQ(a[0], 0xAB);
  EXPECT_EQ(a[2], 0x81);
  EXPECT_EQ(a[3], 0x80);
  EXPECT_EQ(dns::answer_count(a), 1);
  EXPECT_EQ(a[11], 0);  // ARCOUNT dropped with the OPT record
  EXPECT_TRUE(std::equal(query.begin() + 12, query.begin() + static_cast<long>(q.end), a.begin() + 12));
  const Bytes record = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(record.begin(), record.end(), a.end() - 16));

  const Bytes aaaa_query = query_of(kMixedCase, 28);
  const Bytes aaaa = dns::null_answer(aaaa_query, *dns::read_question(aaaa_query));
  EXPECT_EQ(aaaa.size(), aaaa_query.size() + 12 + 16);
  const Bytes mx_query = query_of(kMixedCase, 15);
  const Bytes mx = dns::null_answer(mx_query, *dns::read_question(mx_query));
  EXPECT_EQ(mx.size(), mx_query.size());
  EXPECT_EQ(dns::answer_count(mx), 0);
}

TEST(DnsMessageTest, CodeAnswerKeepsRdAndSetsTheCode) {
  const Bytes query = query_of(kMixedCase, 1, 0x0000);
  const Bytes a = dns::answer_with_code(query, *dns::read_question(query), dns::kRefused);
  EXPECT_EQ(a[2], 0x80);
  EXPECT_EQ(a[3], 0x85);
  EXPECT_EQ(a.size(), query.size());
}

TEST(DnsMessageTest, AnswersWrittenOverTheQueryEqualTheAnswersMadeApart) {
  const Bytes opt = {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0};
  const Bytes queries[] = {query_of(kMixedCase),         query_of(kMixedCase, 28),
                           query_of(kMixedCase, 15),     query_of(kMixedCase, 1, 0x0000, 1, opt),
                           query_of(kMixedCase, 28, 0x0100, 1, opt), query_of({0})};
  dns::Question q;
  for (const auto& query : queries) {
    ASSERT_TRUE(dns::read_question_into(query, q));
    EXPECT_EQ(q, *dns::read_question(query));
    const auto in_place = [&](auto write) {
      Bytes slot = query;
      slot.resize(4096, 0xEE);
      slot.resize(write(std::span<std::uint8_t>(slot)));
      return slot;
    };
    EXPECT_EQ(in_place([&](std::span<std::uint8_t> s) { return dns::write_null_answer(s, q); }),
              dns::null_answer(query, q));
    for (const std::uint8_t code : {dns::kRefused, dns::kNxDomain, dns::kServFail})
      EXPECT_EQ(in_place([&](std::span<std::uint8_t> s) { return dns::write_code_answer(s, q, code); }),
                dns::answer_with_code(query, q, code));
  }
  // The reused question holds no name of an earlier one once a read fails.
  EXPECT_FALSE(dns::read_question_into(query_of({0xC0, 0x0C}), q));
  EXPECT_EQ(q.name, "");
  ASSERT_TRUE(dns::read_question_into(query_of({1, 'a', 0}), q));
  EXPECT_EQ(q.name, "a");
}

TEST(DnsMessageTest, AnAnswerThatWouldNotFitItsBufferIsNotWritten) {
  // The question ends at the buffer's end: the code answer fits, the null
  // answer's record does not, and the query is left as it came.
  const Bytes query = query_of(kMixedCase, 28);
  const auto q = *dns::read_question(query);
  ASSERT_EQ(q.end, query.size());
  Bytes slot = query;
  EXPECT_EQ(dns::write_null_answer(slot, q), 0u);
  EXPECT_EQ(slot, query);
  slot.resize(q.end + 12 + 15);
  EXPECT_EQ(dns::write_null_answer(slot, q), 0u);
  slot.resize(q.end + 12 + 16);
  EXPECT_EQ(dns::write_null_answer(slot, q), slot.size());
  Bytes exact = query;
  EXPECT_EQ(dns::write_code_answer(exact, q, dns::kRefused), query.size());
  EXPECT_EQ(exact, dns::answer_with_code(query, q, dns::kRefused));
}

TEST(DnsMessageTest, BuildsTheSelfTestQuery) {
  const Bytes expected = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1};
  EXPECT_EQ(dns::build_dns_query(0x1234, "a.bc"), expected);
  const auto long_label = dns::build_dns_query(1, std::string(70, 'x') + ".com");
  EXPECT_EQ(long_label[12], 63);
}

// An EDNS record offering `size` bytes over UDP (root name, type OPT).
Bytes opt_record(std::uint16_t size) {
  return {0, 0, 41, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF), 0, 0, 0, 0, 0, 0};
}

TEST(DnsMessageTest, TheUdpRoomIsWhatTheQueryOffers) {
  const std::initializer_list<std::uint8_t> name = {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
  Bytes cut = query_of(name, 1, 0x0100, 1, opt_record(4096));
  cut.resize(cut.size() - 5);
  const struct {
    const char* what;
    Bytes query;
    std::size_t room;
  } cases[] = {
      {"no EDNS", query_of(name), 512},
      {"EDNS 4096", query_of(name, 1, 0x0100, 1, opt_record(4096)), 4096},
      {"EDNS 1232", query_of(name, 28, 0x0100, 1, opt_record(1232)), 1232},
      {"EDNS below 512", query_of(name, 1, 0x0100, 1, opt_record(256)), 512},
      {"a record cut short", cut, 512},
      {"a header only", Bytes(12, 0), 512},
      {"less than a header", Bytes(5, 0), 512},
  };
  for (const auto& c : cases) EXPECT_EQ(dns::udp_room(c.query), c.room) << c.what;
}

TEST(DnsMessageTest, AnAnswerPastTheRoomIsCutToItsQuestionWithTcSet) {
  const Bytes q = query_of(kMixedCase);
  // The question's answer with 40 address records (16 bytes each).
  Bytes whole = q;
  whole[2] = 0x81;
  whole[3] = 0x80;
  whole[7] = 40;
  for (int n = 0; n < 40; ++n) whole.insert(whole.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1});
  ASSERT_GT(whole.size(), 512u);

  Bytes fitting = whole;
  dns::fit_udp_answer(fitting, 1232);
  EXPECT_EQ(fitting, whole);

  Bytes cut = whole;
  dns::fit_udp_answer(cut, 512);
  ASSERT_EQ(cut.size(), q.size());
  EXPECT_EQ(dns::message_id(cut), 0xABCD);
  EXPECT_EQ(cut[2], 0x81 | 0x02);  // QR, RD and now TC
  EXPECT_EQ(dns::result_code(cut), 0);
  EXPECT_EQ(cut[5], 1);  // the question stays
  EXPECT_EQ(dns::answer_count(cut), 0);
  EXPECT_EQ(Bytes(cut.begin() + 12, cut.end()), Bytes(q.begin() + 12, q.end()));
  for (std::size_t i = 8; i < 12; ++i) EXPECT_EQ(cut[i], 0) << i;

  // A question that cannot be read: the header alone, with no question.
  Bytes unreadable(600, 0x3F);
  unreadable[4] = 0;
  unreadable[5] = 1;
  dns::fit_udp_answer(unreadable, 512);
  ASSERT_EQ(unreadable.size(), 12u);
  EXPECT_EQ(unreadable[2] & 0x02, 0x02);
  EXPECT_EQ(unreadable[5], 0);
}

}  // namespace dns_message_test
