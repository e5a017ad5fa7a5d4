// The console's addresses: the queries the resolver sends and the answers it
// takes, over servers that answer from a script.
#include "engine/cutoff/resolve.h"

#include <gtest/gtest.h>

#include <map>

namespace app_lib::network_cutoff::resolve {
namespace cutoff_resolve_test {

using Bytes = std::vector<std::uint8_t>;

// Network byte order, high byte first: 0x1234 is appended as 12 34.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// An answer to `query` with these flags and answer records appended as given.
Bytes answer_to(std::span<const std::uint8_t> query, std::uint8_t rcode, std::uint16_t count,
                const Bytes& records) {
  // Copying the query repeats its id and question, which read_answer compares with what was asked.
  Bytes out(query.begin(), query.end());
  // 0x81 marks a response with recursion desired; the next byte is recursion available plus the
  // response code, so code 3 gives 0x83.
  out[2] = 0x81;
  out[3] = static_cast<std::uint8_t>(0x80 | rcode);
  // Bytes 6 and 7 hold the answer count. It is taken from the caller and not counted from
  // `records`, so the two must agree.
  out[6] = static_cast<std::uint8_t>(count >> 8);
  out[7] = static_cast<std::uint8_t>(count);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// Builds one answer record: name, type, class 1 (internet), a four-byte lifetime of 60 seconds,
// data length, data. The name is a pointer to offset 12, where the question starts right after the
// fixed header.
Bytes record(std::uint16_t type, const Bytes& data) {
  Bytes r = {0xC0, 12};  // the question's name
  put16(r, type);
  put16(r, 1);
  r.insert(r.end(), {0, 0, 0, 60});
  put16(r, static_cast<std::uint16_t>(data.size()));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// A query ends with two bytes of type and two of class, so the type starts four bytes from the
// end. This holds only while nothing follows the question.
std::uint16_t type_of(std::span<const std::uint8_t> query) {
  return static_cast<std::uint16_t>(query[query.size() - 4] << 8 | query[query.size() - 3]);
}

TEST(CutoffResolve, QueryBytes) {
  // Letter case is kept and the final dot adds no empty label. The flags 0x0100 ask for recursion,
  // and 28 is the AAAA type.
  const auto q = build_query(0xBEEF, "Api.Example.com.", kTypeAaaa);
  const Bytes expected = {0xBE, 0xEF, 0x01, 0x00, 0,   1,   0,   0, 0,   0,   0,   0, 3, 'A', 'p', 'i', 7,
                          'E',  'x',  'a',  'm',  'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 28,  0,   1};
  EXPECT_EQ(q, expected);
  // DNS allows 63 bytes in a label, so 70 are cut down. Index 12 is the first label's length byte.
  const auto long_label = build_query(1, std::string(70, 'a') + ".com", kTypeA);
  EXPECT_EQ(long_label[12], 63);
}

TEST(CutoffResolve, NamesWithPointers) {
  Bytes m(12, 0);
  // At 12 "api" and a pointer to 18, where "example" ends the name.
  m.insert(m.end(), {3, 'a', 'p', 'i', 0xC0, 18, 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0});
  auto name = read_name(m, 12);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->first, "api.example");
  // Reading goes on after the two pointer bytes at 16 and 17, not after the place they lead to.
  // Here that is also where the target begins; the target itself ends at 27.
  EXPECT_EQ(name->second, 18u);

  // The pointer leads to itself, so the reader must give up instead of following it forever.
  Bytes loop(12, 0);
  loop.insert(loop.end(), {0xC0, 12});
  EXPECT_FALSE(read_name(loop, 12));
  // 64 is over the label limit of 63 and lacks the two top bits that mark a pointer.
  Bytes bad_length(12, 0);
  bad_length.insert(bad_length.end(), {64, 'a'});
  EXPECT_FALSE(read_name(bad_length, 12));
  // The length promises five bytes and only two follow.
  Bytes past_end(12, 0);
  past_end.insert(past_end.end(), {5, 'a', 'b'});
  EXPECT_FALSE(read_name(past_end, 12));
}

TEST(CutoffResolve, AnswersTaken) {
  const auto q = build_query(7, "api.example.com", kTypeA);
  // Offset 16 of the query is "example.com", after the 12-byte header and the four bytes of "api",
  // so the alias reads other.example.com.
  Bytes cname = {'\x05', 'o', 't', 'h', 'e', 'r', 0xC0, 16};
  const auto chain = answer_to(q, 0, 2, [&] {
    Bytes r = record(5, cname);
    const auto a = record(kTypeA, {192, 0, 2, 1});
    r.insert(r.end(), a.begin(), a.end());
    return r;
  }());
  // The alias record is passed over and the address after it taken. Names compare without regard
  // to case or a final dot.
  EXPECT_EQ(read_answer(chain, 7, "API.example.com.").value(),
            std::vector{asio::ip::make_address("192.0.2.1")});
  // Another id, another name, an error code, a cut message and a bare query are each refused as a
  // whole, even where an address could be read.
  EXPECT_FALSE(read_answer(chain, 8, "api.example.com"));
  EXPECT_FALSE(read_answer(chain, 7, "www.example.com"));
  EXPECT_FALSE(read_answer(answer_to(q, 3, 0, {}), 7, "api.example.com"));
  auto truncated = chain;
  // The address record still announces four bytes but has three left.
  truncated.pop_back();
  EXPECT_FALSE(read_answer(truncated, 7, "api.example.com"));
  auto query_only = q;  // not an answer
  EXPECT_FALSE(read_answer(query_only, 7, "api.example.com"));
}

TEST(CutoffResolve, ServersInTurn) {
  const asio::ip::udp::endpoint first(asio::ip::make_address("192.0.2.53"), 53);
  const asio::ip::udp::endpoint second(asio::ip::make_address("198.51.100.53"), 53);
  std::map<std::string, int> asked;
  auto ask = [&](const asio::ip::udp::endpoint& server,
                 std::span<const std::uint8_t> query) -> std::optional<Bytes> {
    ++asked[server.address().to_string()];
    if (server == first) return answer_to(query, 3, 0, {});  // no such name here
    if (type_of(query) == kTypeA)
      return answer_to(query, 0, 2, [] {
        // Given in falling order on purpose: the result is expected sorted, IPv4 ahead of IPv6.
        Bytes r = record(kTypeA, {198, 51, 100, 7});
        const auto again = record(kTypeA, {192, 0, 2, 9});
        r.insert(r.end(), again.begin(), again.end());
        return r;
      }());
    return answer_to(query, 0, 2, [] {
      Bytes v6(16, 0);
      v6[0] = 0x20;
      v6[1] = 0x01;
      v6[15] = 1;
      Bytes r = record(kTypeAaaa, v6);
      // An address already given in the A answer; it must appear once in the result.
      const auto v4_again = record(kTypeA, {192, 0, 2, 9});
      r.insert(r.end(), v4_again.begin(), v4_again.end());
      return r;
    }());
  };
  AdapterDnsResolver resolver([&] { return std::vector{first, second, second, second, second}; }, ask);
  const auto found = resolver.resolve("api.example.com");
  EXPECT_EQ(found, (std::vector{asio::ip::make_address("192.0.2.9"), asio::ip::make_address("198.51.100.7"),
                                asio::ip::make_address("2001::1")}));
  // Each of the two servers gets one A and one AAAA query. The first one's "no such name" passes
  // the lookup on, and the repeated entries for the second add no queries.
  EXPECT_EQ(asked["192.0.2.53"], 2);
  EXPECT_EQ(asked["198.51.100.53"], 2);

  // A server that answers without addresses ends the lookup.
  asked.clear();
  // Response code 0 without records is still an answer, so the server listed next must not be
  // asked.
  AdapterDnsResolver empty(
      [&] {
        return std::vector{second, first};
      },
      [&](const asio::ip::udp::endpoint& server, std::span<const std::uint8_t> query) {
        ++asked[server.address().to_string()];
        return std::optional<Bytes>(answer_to(query, 0, 0, {}));
      });
  EXPECT_TRUE(empty.resolve("api.example.com").empty());
  // count() looks without inserting, unlike the subscript used above.
  EXPECT_EQ(asked.count("192.0.2.53"), 0u);

  // Nobody answering is nothing found.
  AdapterDnsResolver silent(
      [&] { return std::vector{first}; },
      [](const asio::ip::udp::endpoint&, std::span<const std::uint8_t>) { return std::optional<Bytes>(); });
  EXPECT_TRUE(silent.resolve("api.example.com").empty());
}

}  // namespace cutoff_resolve_test
}  // namespace app_lib::network_cutoff::resolve
